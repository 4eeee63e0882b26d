// Tests of the colour adjustment filters and the lookup table against their formulas computed on the CPU.

#include <cmath>
#include <memory>

#include "source/filters/zavColorFilters.h"
#include "tests/engine/zavFilterTestUtil.h"

using namespace ZAV;
using namespace zavtest;

namespace {

// Checks the colour filters against CPU versions of their formulas. Each helper redoes one
// shader's maths on an RGBA in [0, 1]: YIQ hue rotation, HSL and HSV adjustments, colour balance,
// monochrome mixing and selective colour. Each case pairs a filter factory with such a reference,
// and filterMatches compares them within a byte tolerance. A second test builds 512x512 lookup
// tables with lookupImage. It checks that the lookup filter reads the cell for each source colour
// and picks the blue tile without interpolation, and that the table texture is gone once the
// filter is destroyed.
class ColorFilters : public GLTest {};

// Stays in [0, 1) for negative input too: fract(-0.2) = 0.8.
float fract(float x) { return x - std::floor(x); }

// Converts to YIQ, turns the I-Q chroma vector by -adjust radians while keeping its length, and
// converts back. Grey pixels (chroma 0) skip atan2 and keep their colour, and an adjust of 2 pi
// returns the input up to rounding.
RGBA hueRotated(RGBA c, float adjust) {
    const float Y = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
    float I = 0.595716f * c.r - 0.274453f * c.g - 0.321263f * c.b;
    float Q = 0.211456f * c.r - 0.522591f * c.g + 0.31135f * c.b;
    const float chroma = std::hypot(I, Q);
    if (chroma > 0) {
        const float hue = std::atan2(Q, I) - adjust;
        I = chroma * std::cos(hue);
        Q = chroma * std::sin(hue);
    }
    return {Y + 0.9563f * I + 0.6210f * Q, Y - 0.2721f * I - 0.6474f * Q, Y - 1.1070f * I + 1.7046f * Q, c.a};
}

// HSL reference: finds H from the largest channel in 60-degree sextants, moves the hue by dh, and
// scales S and L by 1 + ds and 1 + dl.
RGBA hslAdjusted(RGBA c, float dh, float ds, float dl) {
    const float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
    float h = 0, S = 0, L = (mx + mn) / 2;
    if (mx != mn) {
        const float d = mx - mn;
        S = L <= 0.5f ? d / (mx + mn) : d / (2 - mx - mn);
        // Pure red (1, 0, 0) gives H = 0, which becomes 360 and so h = 1; pure green gives 2 * 60
        // = 120, so h = 1/3.
        float H = c.r == mx ? (c.g - c.b) / d : c.g == mx ? 2 + (c.b - c.r) / d : 4 + (c.r - c.g) / d;
        H *= 60;
        if (H <= 0) H += 360;
        h = H / 360;
    }
    h += dh;
    S *= 1 + ds;
    L *= 1 + dl;
    // Each channel reads ch at h + 0.333, h or h - 0.333, wrapped by fract. ch rises from p to q
    // on [0, 1/6], holds q up to 1/2, falls back by 2/3 and is p after that.
    const float q = L < 0.5f ? L * (1 + S) : L + S - L * S, p = 2 * L - q;
    auto ch = [&](float t) {
        if (t <= 1.0f / 6) return p + (q - p) * 6 * t;
        if (t <= 0.5f) return q;
        if (t <= 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
        return p;
    };
    return {ch(fract(h + 0.333f)), ch(fract(h)), ch(fract(h - 0.333f)), c.a};
}

// HSV reference: saturation is scaled by 1 + an offset interpolated between the two colours that
// bound the pixel's hue sextant, while V and the position x within the sextant are kept. The
// offsets come in the order red, green, blue, magenta, yellow, cyan. Greys (d == 0) come back
// unchanged.
RGBA hsvAdjusted(RGBA c, float R, float G, float B, float M, float Yw, float C) {
    const float r = c.r, g = c.g, b = c.b;
    const float V = std::max({r, g, b}), d = V - std::min({r, g, b});
    if (d == 0) return c;
    const float S = d / V;
    float x, off;
    int sext;
    // With red largest and g >= b the hue lies between red and yellow. For example (1, 0.5, 0)
    // gives d = 1 and x = 0.5, so off is the mean of R and Yw, and case 0 rebuilds green as V * (1
    // - s + s * x).
    if (r == V) {
        if (g >= b) x = (g - b) / d, off = R + (Yw - R) * x, sext = 0;
        else x = (r - b) / d, off = M + (R - M) * x, sext = 1;
    } else if (g == V) {
        if (r > b) x = (g - r) / d, off = Yw + (G - Yw) * x, sext = 2;
        else x = (b - r) / d, off = G + (C - G) * x, sext = 3;
    } else {
        if (g > r) x = (b - g) / d, off = C + (B - C) * x, sext = 4;
        else x = (r - g) / d, off = B + (M - B) * x, sext = 5;
    }
    // The clamp turns offsets at or below -1 into grey and keeps saturation at or below 1.
    const float s = std::clamp(S * (1 + off), 0.0f, 1.0f);
    switch (sext) {
        case 0: return {V, V * (1 - s + s * x), V * (1 - s), c.a};
        case 1: return {V, V * (1 - s), V * (1 - s * x), c.a};
        case 2: return {V * (1 - s * x), V, V * (1 - s), c.a};
        case 3: return {V * (1 - s), V, V * (1 - s + s * x), c.a};
        case 4: return {V * (1 - s), V * (1 - s * x), V, c.a};
        default: return {V * (1 - s + s * x), V * (1 - s), V, c.a};
    }
}

// Colour balance: the weight w is largest (0.7) for lightness between about 0.458 and 0.542. It
// falls to 0 at or below 0.208 and at or above 0.792, so the shifts leave near-black and
// near-white pixels alone.
RGBA colorBalanced(RGBA c, float rs, float gs, float bs) {
    const float L = (std::max({c.r, c.g, c.b}) + std::min({c.r, c.g, c.b})) / 2;
    const float w = std::clamp((L - 0.333f) / 0.25f + 0.5f, 0.0f, 1.0f) *
                    std::clamp((L + 0.333f - 1) / -0.25f + 0.5f, 0.0f, 1.0f) * 0.7f;
    // The shifted channels are clamped and converted to HSL, but only the hue and saturation of
    // the shifted colour are kept; the original lightness L is used to rebuild the pixel.
    const float n[3] = {std::clamp(c.r + w * rs, 0.0f, 1.0f), std::clamp(c.g + w * gs, 0.0f, 1.0f),
                        std::clamp(c.b + w * bs, 0.0f, 1.0f)};
    const float mx = std::max({n[0], n[1], n[2]}), mn = std::min({n[0], n[1], n[2]}), d = mx - mn;
    const float nl = (mx + mn) / 2;
    float H = 0, S = 0;
    if (d != 0) {
        S = nl < 0.5f ? d / (mx + mn) : d / (2 - mx - mn);
        float D[3];
        for (int i = 0; i < 3; ++i) D[i] = ((mx - n[i]) / 6 + d / 2) / d;
        H = n[0] == mx ? D[2] - D[1] : n[1] == mx ? 1.0f / 3 + D[0] - D[2] : 2.0f / 3 + D[1] - D[0];
        // Wraps the hue back into [0, 1].
        if (H < 0) H += 1;
        if (H > 1) H -= 1;
    }
    // If the shifted colour is grey, the result is grey at the original lightness.
    if (S == 0) return {L, L, L, c.a};
    const float f2 = L < 0.5f ? L * (1 + S) : L + S - S * L, f1 = 2 * L - f2;
    auto ch = [&](float u) {
        if (u < 0) u += 1;
        if (u > 1) u -= 1;
        if (6 * u < 1) return f1 + (f2 - f1) * 6 * u;
        if (2 * u < 1) return f2;
        if (3 * u < 2) return f1 + (f2 - f1) * (2.0f / 3 - u) * 6;
        return f1;
    };
    return {ch(H + 1.0f / 3), ch(H), ch(H - 1.0f / 3), c.a};
}

// grey = mn + wmax * (mx - mid) + wmin * (mid - mn). wmax comes from w[0..2] by the largest
// channel, and wmin from w[3..5] by the smallest; on ties red wins, then green. For (0.8, 0.5,
// 0.2) with kMono: 0.4 * 0.3 + 0.5 * 0.3 + 0.2 = 0.47.
RGBA monochrome(RGBA c, const float w[6]) {
    const float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
    const float mid = c.r + c.g + c.b - mx - mn;
    const float wmax = c.r == mx ? w[0] : c.g == mx ? w[1] : w[2];
    const float wmin = c.r == mn ? w[3] : c.g == mn ? w[4] : w[5];
    const float grey = wmax * (mx - mid) + wmin * (mid - mn) + mn;
    return {grey, grey, grey, 1};
}

using Vec4 = std::array<float, 4>;
// Each range holds four offsets and starts at zero. With all zeros every factor becomes 1, tf is
// 1, and selective returns the input, which is what the defaults case expects.
struct SelectiveRanges {
    Vec4 red{}, yellow{}, green{}, cyan{}, blue{}, magenta{}, white{}, gray{}, black{};
};

Vec4 mix4(const Vec4& a, const Vec4& b, float t) {
    Vec4 o;
    for (int i = 0; i < 4; ++i) o[i] = a[i] + (b[i] - a[i]) * t;
    return o;
}

RGBA selective(RGBA px, const SelectiveRanges& raw) {
    auto plus1 = [](Vec4 v) {
        for (float& f : v) f += 1;
        return v;
    };
    const SelectiveRanges u{plus1(raw.red),  plus1(raw.yellow),  plus1(raw.green), plus1(raw.cyan), plus1(raw.blue),
                            plus1(raw.magenta), plus1(raw.white), plus1(raw.gray), plus1(raw.black)};
    const float c[3] = {px.r, px.g, px.b};
    float t[3];
    Vec4 first, second;
    // Sorts the channels into max t[0], mid t[1] and min t[2], and picks the two ranges that bound
    // the hue: r > g > b selects red and yellow. Ties fall into the else branches.
    if (c[0] > c[1]) {
        if (c[1] > c[2]) t[0] = c[0], t[1] = c[1], t[2] = c[2], first = u.red, second = u.yellow;
        else if (c[2] > c[0]) t[0] = c[2], t[1] = c[0], t[2] = c[1], first = u.blue, second = u.magenta;
        else t[0] = c[0], t[1] = c[2], t[2] = c[1], first = u.red, second = u.magenta;
    } else {
        if (c[0] > c[2]) t[0] = c[1], t[1] = c[0], t[2] = c[2], first = u.green, second = u.yellow;
        else if (c[2] > c[1]) t[0] = c[2], t[1] = c[1], t[2] = c[0], first = u.blue, second = u.cyan;
        else t[0] = c[1], t[1] = c[2], t[2] = c[0], first = u.green, second = u.cyan;
    }
    // d is the chroma plus 0.0001, so a grey pixel does not divide by zero; s / d places the pixel
    // between the two ranges.
    const float d = t[0] - t[2] + 0.0001f, s = t[1] - t[2];
    const Vec4 f1 = mix4(first, second, s / d);
    // v runs from -1 to 1 with the largest channel and blends the gray range toward white or
    // toward black.
    const float v = 2 * t[0] - 1;
    const Vec4 f0 = v > 0 ? mix4(u.gray, u.white, v) : mix4(u.gray, u.black, -v);
    // The weight of the colour ranges grows with chroma: d = 0 gives 0, d = 0.5 gives 0.875, and d
    // = 1 gives 1.
    const float k = 1 - (1 - d) * (1 - d) * (1 - d);
    const Vec4 fac = mix4(f0, f1, k);
    float out[3];
    for (int i = 0; i < 3; ++i) {
        // The channel factor times the fourth component, capped at 2. For tf <= 1, tf1 and tf2 are
        // 0 and the output is 1 - tf * (1 - c), so tf = 0.5 takes c = 0.2 to 0.6.
        const float tf = std::min(fac[i] * fac[3], 2.0f);
        const float tf1 = std::clamp(tf - 1, 0.0f, 0.5f), tf2 = std::max(tf - 1.5f, 0.0f);
        float w = 1 - c[i];
        w = w * (tf - w * (w * (tf1 - tf2) + 2 * tf2));
        out[i] = 1 - w;
    }
    return {out[0], out[1], out[2], px.a};
}

struct ColorCase {
    const char* name;
    std::function<ZAVImageFilterInterface*()> make;
    Reference reference;
    int tolerance;
};

TEST_F(ColorFilters, RenderTheirFormulas) {
    const auto identity = [](RGBA c, int, int) { return c; };
    // These are static so the capture-less reference lambdas can use them; the kSel values must
    // match the setter calls in the selective colour case.
    static const float kMono[6] = {0.4f, 0.6f, 0.2f, 0.8f, -0.2f, 0.5f};
    static SelectiveRanges kSel;
    kSel.red = {0.1f, -0.2f, 0.3f, 0.0f};
    kSel.blue = {-0.1f, 0.0f, 0.2f, 0.1f};
    kSel.white = {0.0f, 0.0f, -0.3f, 0.0f};
    kSel.black = {0.2f, 0.0f, 0.0f, 0.1f};
    kSel.cyan = {0.0f, 0.3f, 0.0f, -0.2f};
    const ColorCase cases[] = {
        {"hue 1.2 rad", [] { auto* f = ZAVHueAdjustFilter::create(); f->setHue(1.2f); return f; },
         [](RGBA c, int, int) { return hueRotated(c, 1.2f); }, 1},
        {"hue 2 pi is the identity", [] { auto* f = ZAVHueAdjustFilter::create(); f->setHue(6.2831853f); return f; },
         identity, 1},
        {"saturation 0 is (max + min) / 2 grey",
         [] { auto* f = ZAVSaturationFilter::create(); f->setIntensity(0); return f; },
         [](RGBA c, int, int) {
             const float l = (std::max({c.r, c.g, c.b}) + std::min({c.r, c.g, c.b})) / 2;
             return RGBA{l, l, l, c.a};
         },
         1},
        {"saturation 1.6",
         [] { auto* f = ZAVSaturationFilter::create(); f->setIntensity(1.6f); return f; },
         [](RGBA c, int, int) {
             const float l = (std::max({c.r, c.g, c.b}) + std::min({c.r, c.g, c.b})) / 2;
             return RGBA{l + (c.r - l) * 1.6f, l + (c.g - l) * 1.6f, l + (c.b - l) * 1.6f, c.a};
         },
         1},
        {"hsl 0.1 0.5 -0.2",
         [] { auto* f = ZAVSaturationHSLFilter::create(); f->setHue(0.1f); f->setSaturation(0.5f); f->setLuminance(-0.2f); return f; },
         [](RGBA c, int, int) { return hslAdjusted(c, 0.1f, 0.5f, -0.2f); }, 2},  // hue segments slope 6 (q - p)
        {"hsl saturation -1 is grey",
         [] { auto* f = ZAVSaturationHSLFilter::create(); f->setSaturation(-1); return f; },
         [](RGBA c, int, int) { return hslAdjusted(c, 0, -1, 0); }, 1},
        {"hsv all zero", [] { return ZAVSaturationHSVFilter::create(); }, identity, 1},
        {"hsv six offsets",
         [] { auto* f = ZAVSaturationHSVFilter::create(); f->setAdjustColors(0.5f, -0.3f, 0.2f, -0.6f, 0.9f, 0.1f); return f; },
         [](RGBA c, int, int) { return hsvAdjusted(c, 0.5f, -0.3f, 0.2f, -0.6f, 0.9f, 0.1f); }, 1},
        {"colour balance 0.4 -0.2 0.1",
         [] { auto* f = ZAVColorBalanceFilter::create(); f->setRedShift(0.4f); f->setGreenShift(-0.2f); f->setBlueShift(0.1f); return f; },
         [](RGBA c, int, int) { return colorBalanced(c, 0.4f, -0.2f, 0.1f); }, 2},
        {"monochrome mix",
         [] {
             auto* f = ZAVMonochromeFilter::create();
             f->setRed(kMono[0]); f->setGreen(kMono[1]); f->setBlue(kMono[2]);
             f->setCyan(kMono[3]); f->setMagenta(kMono[4]); f->setYellow(kMono[5]);
             return f;
         },
         [](RGBA c, int, int) { return monochrome(c, kMono); }, 1},
        {"selective colour defaults", [] { return ZAVSelectiveColorFilter::create(); }, identity, 1},
        {"selective colour ranges",
         [] {
             auto* f = ZAVSelectiveColorFilter::create();
             f->setRed(0.1f, -0.2f, 0.3f, 0.0f); f->setBlue(-0.1f, 0.0f, 0.2f, 0.1f); f->setWhite(0, 0, -0.3f, 0);
             f->setBlack(0.2f, 0, 0, 0.1f); f->setCyan(0, 0.3f, 0, -0.2f);
             return f;
         },
         [](RGBA c, int, int) { return selective(c, kSel); }, 1},
    };
    for (const ColorCase& c : cases) {
        std::unique_ptr<ZAVImageFilterInterface> f(c.make());
        ASSERT_TRUE(f) << c.name;
        EXPECT_TRUE(filterMatches(f.get(), c.reference, c.tolerance)) << c.name;
    }
}

// A 512x512 lookup image of 8x8 tiles of 64x64; tile (tx, ty) holds blue level
// ty * 8 + tx, and within a tile red runs along x and green along y.
Pixels lookupImage(const std::function<std::array<int, 3>(int, int, int)>& map) {
    // r, g and b are cell indices from 0 to 63, and map turns each index triple into output bytes;
    // alpha is always 255.
    return makeImage(512, 512, [&](int x, int y) {
        const int r = x % 64, g = y % 64, b = (y / 64) * 8 + x / 64;
        const auto o = map(r, g, b);
        return std::array<int, 4>{o[0], o[1], o[2], 255};
    });
}

TEST_F(ColorFilters, LookupTableAtTileCentres) {
    // A table that shows which cell was read: (r, g, b) index -> (4r, 4g, 4b) swapped to (b, r, g).
    const Pixels table = lookupImage([](int r, int g, int b) { return std::array<int, 3>{b * 4, r * 4, g * 4}; });
    std::unique_ptr<ZAVLookupFilter> f(ZAVLookupFilter::create());
    ASSERT_TRUE(f);
    // With GL_LINEAR filtering, reading at cell centres keeps neighbouring cells from blending in.
    f->setLookupTexture(uploadRGBA(table, 512, 512, GL_LINEAR));
    // Source levels on the table's grid: r, g, b = k * 255 / 63 rounded, so each sample is a cell centre.
    const int w = 16, h = 16;
    Pixels in = makeImage(w, h, [](int x, int y) {
        const int i = y * 16 + x;
        // The multipliers spread the indices over the grid, and alpha 77 on every third pixel
        // checks that alpha passes through unchanged.
        const int r = (i * 5) % 64, g = (i * 11 + 3) % 64, b = (i * 7 + 1) % 64;
        auto lv = [](int k) { return static_cast<int>(std::lround(k * 255.0 / 63.0)); };
        return std::array<int, 4>{lv(r), lv(g), lv(b), (i % 3) ? 255 : 77};
    });
    const Pixels out = runFilterOn(f.get(), in, w, h);
    const Pixels expected = makeImage(w, h, [](int x, int y) {
        const int i = y * 16 + x;
        const int r = (i * 5) % 64, g = (i * 11 + 3) % 64, b = (i * 7 + 1) % 64;
        // Blue picks its tile by floor(level / 255 * 63): no interpolation between tiles.
        const int bTile = static_cast<int>(std::floor(std::lround(b * 255.0 / 63.0) / 255.0f * 63.0f));
        return std::array<int, 4>{bTile * 4, r * 4, g * 4, (i % 3) ? 255 : 77};
    });
    EXPECT_TRUE(imagesNear(out, expected, w, h, 2));

    // The identity table maps every colour to itself within the 64 blue levels.
    const Pixels ident = lookupImage([](int r, int g, int b) {
        auto lv = [](int k) { return static_cast<int>(std::lround(k * 255.0 / 63.0)); };
        return std::array<int, 3>{lv(r), lv(g), lv(b)};
    });
    std::unique_ptr<ZAVLookupFilter> id(ZAVLookupFilter::create());
    const GLuint first = uploadRGBA(ident, 512, 512, GL_LINEAR);
    id->setLookupTexture(first);
    const Pixels fixture = fixtureImage(w, h);
    const Pixels mapped = runFilterOn(id.get(), fixture, w, h);
    Pixels expectIdent = fixture;
    for (size_t i = 0; i < expectIdent.size(); i += 4) {
        // Only blue is quantised to the 64 tile levels: byte 100 gives floor(24.7) = 24, and 24 *
        // 255 / 63 rounds to 97.
        const int b = static_cast<int>(std::floor(fixture[i + 2] / 255.0 * 63.0));
        expectIdent[i + 2] = static_cast<uint8_t>(std::lround(b * 255.0 / 63.0));
    }
    EXPECT_TRUE(imagesNear(mapped, expectIdent, w, h, 3));
    // Destroying the filter must delete the texture passed to setLookupTexture.
    id.reset();
    EXPECT_FALSE(glIsTexture(first)) << "the filter owns its table";
}

}  // namespace
