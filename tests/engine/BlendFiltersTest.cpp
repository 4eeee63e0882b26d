// Tests of the blend filters: every blend mode's pixels against its formula computed on the CPU.

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "source/filters/zavBlendFilters.h"
#include "source/filters/zavBlendModes.h"
#include "tests/engine/zavFilterRunner.h"

using namespace ZAV;
using namespace zavtest;

namespace {

class Blend : public GLTest {};

struct V3 {
    float r, g, b;
};
// Applies f channel by channel to two colours; the helpers below build every reference blend from
// it.
V3 op(V3 a, V3 b, const std::function<float(float, float)>& f) { return {f(a.r, b.r), f(a.g, b.g), f(a.b, b.b)}; }
// Linear interpolation: t = 0 gives a, t = 1 gives b.
V3 mixv(V3 a, V3 b, float t) { return op(a, b, [t](float x, float y) { return x * (1 - t) + y * t; }); }
// Perceived brightness from the usual 0.299 / 0.587 / 0.114 weights. The two modes that pick a
// whole colour by comparing lumas flip at equal luma, which is why the cases avoid it.
float luma(V3 c) { return c.r * 0.299f + c.g * 0.587f + c.b * 0.114f; }
V3 addS(V3 c, float s) { return {c.r + s, c.g + s, c.b + s}; }

// RGB to HSL with hue scaled to [0, 1), packed as {hue, saturation, lightness} in the r, g and b
// slots. Example: pure red (1, 0, 0) gives l = 0.5, d = 1, s = 1 / (2 − 1) = 1 and hue 0. Grey
// (max equals min) returns hue and saturation 0.
V3 toHSL(V3 c) {
    const float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
    const float l = (mx + mn) / 2;
    if (mx == mn) return {0, 0, l};
    const float d = mx - mn;
    const float s = l < 0.5f ? d / (mx + mn) : d / (2 - mx - mn);
    float h = mx == c.r ? (c.g - c.b) / d : mx == c.g ? 2 + (c.b - c.r) / d : 4 + (c.r - c.g) / d;
    h *= 60;
    if (h < 0) h += 360;
    return {h / 360, s, l};
}
// Wraps t once into [0, 1], then follows the piecewise HSL ramp: it rises from p to q over the
// first sixth, holds at q until one half, falls back to p by two thirds, and stays at p after
// that.
float hueChannel(float p, float q, float t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0f / 6) return p + (q - p) * 6 * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
    return p;
}
// Zero saturation returns grey at the given lightness. Otherwise red and blue are read at hue
// offsets of +0.333 and −0.333 around green.
V3 fromHSL(V3 hsl) {
    if (hsl.g <= 0) return {hsl.b, hsl.b, hsl.b};
    const float q = hsl.b < 0.5f ? hsl.b * (1 + hsl.g) : hsl.b + hsl.g - hsl.g * hsl.b;
    const float p = 2 * hsl.b - q;
    return {hueChannel(p, q, hsl.r + 0.333f), hueChannel(p, q, hsl.r), hueChannel(p, q, hsl.r - 0.333f)};
}

// The blend formulas on the CPU (every mode but dissolve, which is checked by proportion).
V3 blendRef(int mode, V3 s1, V3 s2, float a) {
    // Most modes compute the blended colour channel by channel and then mix it with the source by
    // strength a. For example, multiply (3) on a red channel of 200/255 ≈ 0.784 with 30/255 ≈
    // 0.118 gives ≈ 0.092, which at a = 1 is byte 23 or 24.
    auto ch = [&](const std::function<float(float, float)>& f) { return mixv(s1, op(s1, s2, f), a); };
    switch (mode) {
        case 0: return mixv(s1, s2, a);
        case 2: return ch([](float x, float y) { return std::min(x, y); });
        case 3: return ch([](float x, float y) { return x * y; });
        // The 0.001 added to the divisor keeps y = 0 finite.
        case 4: return ch([](float x, float y) { return 1 - std::min((1 - x) / (y + 0.001f), 1.0f); });
        case 5: return ch([](float x, float y) { return std::max(x + y - 1, 0.0f); });
        // Modes 6 and 11 take a whole colour (the darker or the lighter by luma), not a
        // per-channel result.
        case 6: return mixv(s1, luma(s1) < luma(s2) ? s1 : s2, a);
        case 7: return ch([](float x, float y) { return std::max(x, y); });
        case 8: return ch([](float x, float y) { return x + y - x * y; });
        case 9: return ch([](float x, float y) { return std::min(x / (1 - y), 1.0f); });
        case 10: return ch([](float x, float y) { return std::min(x + y, 1.0f); });
        case 11: return mixv(s1, luma(s1) > luma(s2) ? s1 : s2, a);
        case 12: return ch([](float x, float y) { return x < 0.5f ? 2 * x * y : 2 * (x + y) - 2 * x * y - 1; });
        case 13:
            return ch([](float x, float y) {
                return y < 0.5f ? (2 * y - 1) * (x - x * x) + x : (2 * y - 1) * (std::sqrt(x) - x) + x;
            });
        case 14: return ch([](float x, float y) { return y < 0.5f ? 2 * x * y : 2 * (x + y) - 2 * x * y - 1; });
        case 15:
            return ch([](float x, float y) {
                return std::clamp(y < 0.5f ? 1 - (1 - x) / (2 * y) : x / (1 - y) * 0.5f, 0.0f, 1.0f);
            });
        case 16: return ch([](float x, float y) { return std::clamp(x + 2 * y - 1, 0.0f, 1.0f); });
        case 17: return ch([](float x, float y) { return 2 * y <= x ? 2 * y : std::max(2 * y - 1, x); });
        // Mode 18 is a hard threshold at x + y = 1, which is why no case has a channel sum of
        // exactly 255.
        case 18: return ch([](float x, float y) { return y >= 1 - x ? 1.0f : 0.0f; });
        case 19: return ch([](float x, float y) { return std::fabs(x - y); });
        case 20: return ch([](float x, float y) { return x + y - 2 * x * y; });
        case 21: return ch([](float x, float y) { return std::max(x - y, 0.0f); });
        case 22: return ch([](float x, float y) { return std::min(x / y, 1.0f); });
        case 23: {
            const V3 h1 = toHSL(s1), h2 = toHSL(s2);
            return mixv(s1, fromHSL({h2.r, h1.g, h1.b}), a);
        }
        case 24: {
            const V3 h1 = toHSL(s1), h2 = toHSL(s2);
            return mixv(s1, fromHSL({h1.r, h2.g, h1.b}), a);
        }
        case 25: return mixv(s1, addS(s2, luma(s1) - luma(s2)), a);
        case 26: return mixv(s1, addS(s1, luma(s2) - luma(s1)), a);
        // Modes 27 to 29 do not go through mixv. 27 adds a × s2 to the source, 28 fades the source
        // by 1 − a and adds s2, and 29 moves the source toward its own luma and ignores s2. None
        // of them clamps here.
        case 27: return {s1.r + s2.r * a, s1.g + s2.g * a, s1.b + s2.b * a};
        case 28: return {s1.r * (1 - a) + s2.r, s1.g * (1 - a) + s2.g, s1.b * (1 - a) + s2.b};
        case 29: {
            const float l = luma(s1);
            return {s1.r * (1 - a) + l * a, s1.g * (1 - a) + l * a, s1.b * (1 - a) + l * a};
        }
    }
    // Any mode without a reference, including 1, fails the current test and returns the source
    // unchanged so the caller can continue.
    ADD_FAILURE() << "no reference for mode " << mode;
    return s1;
}

// Converts bytes to 0..1 and drops alpha, because the formulas work on colour only and the filters
// keep the source alpha separately.
V3 unit(std::array<int, 4> c) { return {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f}; }

// Cases away from the modes' discontinuities (no channel sum of exactly 255, no equal luma).
struct BlendCase {
    std::array<int, 4> src;
    // The effective strength is intensity × colour alpha / 255. In the fourth case that is 0.8 ×
    // 128 / 255 ≈ 0.40.
    std::array<int, 4> colour;  // blend colour; its alpha scales the strength
    float intensity;
};
const BlendCase kCases[] = {
    {{200, 100, 50, 255}, {30, 180, 240, 255}, 1.0f},
    {{20, 220, 140, 255}, {240, 60, 100, 255}, 0.6f},
    {{90, 40, 200, 100}, {150, 30, 10, 255}, 1.0f},   // source alpha kept
    {{180, 180, 60, 255}, {80, 200, 120, 128}, 0.8f},  // half-transparent colour
    {{70, 130, 210, 255}, {220, 120, 90, 255}, 0.0f},  // intensity 0
};

// One case per mode, each in its own process.
class BlendMode : public GLTest, public ::testing::WithParamInterface<int> {};
// Dissolve is checked by its proportion instead.
class BlendModeFormula : public BlendMode {};

// The test name joins the mode number and the mode's name, so each instance names its mode.
std::string modeName(const ::testing::TestParamInfo<int>& info) {
    return std::to_string(info.param) + "_" + zavBlendModeName(info.param);
}

// Every mode from 0 up to kZAVBlendModeCount − 1 except 1, which has no per-pixel formula.
std::vector<int> modesWithFormula() {
    std::vector<int> modes;
    for (int m = 0; m < kZAVBlendModeCount; ++m)
        if (m != 1) modes.push_back(m);
    return modes;
}

TEST_P(BlendModeFormula, ConstantColourMatchesTheFormula) {
    const int mode = GetParam();
    const int n = 16;
    ZAVPixblendFilter f;
    ASSERT_TRUE(f.initWithMode(mode));
    for (const BlendCase& c : kCases) {
        // A uniform source and a uniform colour make the expected output one colour. It is built
        // from the reference with the source alpha kept and compared with a tolerance of 2 per
        // channel.
        FilterRunner runner(solidImage(n, n, c.src[0], c.src[1], c.src[2], c.src[3]), n, n);
        f.setBlendColor(c.colour[0] / 255.0f, c.colour[1] / 255.0f, c.colour[2] / 255.0f, c.colour[3] / 255.0f);
        f.setIntensity(c.intensity);
        const Pixels out = runner.run(&f);
        const V3 e = blendRef(mode, unit(c.src), unit(c.colour), c.intensity * c.colour[3] / 255.0f);
        const Pixels expected = solidImage(n, n, unitByte(e.r), unitByte(e.g), unitByte(e.b), c.src[3]);
        EXPECT_TRUE(imagesNear(out, expected, n, n, 2))
            << "mode " << mode << " (" << zavBlendModeName(mode) << ") intensity " << c.intensity;
    }
}

// Every class with the mode, each set up so that its blend colour is the same
// constant over the whole image: the results must all follow the formula.
TEST_P(BlendModeFormula, EveryClassFollowsTheFormula) {
    const int mode = GetParam();
    const int n = 16;
    const std::array<int, 4> src = {180, 90, 40, 230};
    const std::array<int, 4> colour = {60, 200, 150, 255};
    const float intensity = 0.7f;
    FilterRunner runner(solidImage(n, n, src[0], src[1], src[2], src[3]), n, n);
    // A texture filled with the one colour makes every texture-based class sample that same colour
    // however it maps coordinates. The texture is passed as not owned, so the test deletes it at
    // the end.
    GLuint tex = uploadRGBA(solidImage(8, 4, colour[0], colour[1], colour[2]), 8, 4);
    const float c[3] = {colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f};
    struct Row {
        const char* name;
        std::function<ZAVBlendInterface*()> make;
        bool self;
    };
    // When initWithMode fails, each maker still returns the filter, and the mode check below
    // catches the failure. The self row blends the image with itself, so its reference uses the
    // source as both colours.
    const Row rows[] = {
        {"texture", [&] { auto* f = new ZAVBlendWithResourceFilter; if (f->initWithMode(mode)) { f->setBlendTexture(tex, true, false); f->setTexSize(8, 4); } return f; }, false},
        {"plain", [&] { auto* f = new ZAVBlendFilter; if (f->initWithMode(mode)) f->setBlendTexture(tex, true, false); return f; }, false},
        {"kept aspect", [&] { auto* f = new ZAVBlendKeepRatioFilter; if (f->initWithMode(mode)) { f->setBlendTexture(tex, true, false); f->setTexSize(8, 4); } return f; }, false},
        {"tile", [&] { auto* f = new ZAVBlendTileFilter; if (f->initWithMode(mode)) { f->setBlendTexture(tex, true, false); f->setTexSize(8, 4); } return f; }, false},
        {"colour", [&] { auto* f = new ZAVPixblendFilter; if (f->initWithMode(mode)) f->setBlendColor(c[0], c[1], c[2], 1); return f; }, false},
        // Ramp 1 everywhere (the start lies below every distance).
        {"vignette", [&] { auto* f = new ZAVBlendVignetteFilter; if (f->initWithMode(mode)) { f->setBlendColor(c[0], c[1], c[2], 1); f->setVignette(-1, 0.5f); } return f; }, false},
        {"vignette 2", [&] { auto* f = new ZAVBlendVignette2Filter; if (f->initWithMode(mode)) { f->setBlendColor(c[0], c[1], c[2], 1); f->setVignette(-1, 0.5f); } return f; }, false},
        // Ramp 0 everywhere (the start lies beyond every distance): the colour is kept whole.
        {"vignette no alpha", [&] { auto* f = new ZAVBlendVignetteNoAlphaFilter; if (f->initWithMode(mode)) { f->setBlendColor(c[0], c[1], c[2], 1); f->setVignette(2, 1); } return f; }, false},
        {"vignette 2 no alpha", [&] { auto* f = new ZAVBlendVignette2NoAlphaFilter; if (f->initWithMode(mode)) { f->setBlendColor(c[0], c[1], c[2], 1); f->setVignette(2, 1); } return f; }, false},
        {"self", [&] { auto* f = new ZAVBlendWithSelfFilter; f->initWithMode(mode); return f; }, true},
    };
    for (const Row& row : rows) {
        // The unique_ptr owns each filter created with new, so it is released at the end of its
        // loop turn.
        std::unique_ptr<ZAVBlendInterface> f(row.make());
        ASSERT_EQ(f->mode(), mode) << row.name;
        f->setIntensity(intensity);
        const V3 e = blendRef(mode, unit(src), row.self ? unit(src) : unit(colour), intensity);
        const Pixels expected = solidImage(n, n, unitByte(e.r), unitByte(e.g), unitByte(e.b), src[3]);
        EXPECT_TRUE(imagesNear(runner.run(f.get()), expected, n, n, 2)) << row.name << ", mode " << mode;
    }
    glDeleteTextures(1, &tex);
}

TEST_P(BlendMode, TextureTexelAlphaScalesTheBlendAndImageAlphaIsKept) {
    const int mode = GetParam();
    const int n = 16;
    // Left half of the texture opaque red, right half transparent green.
    GLuint tex = uploadRGBA(makeImage(n, n, [](int x, int) {
                                // The left half is opaque red and the right half is transparent
                                // green, so the texel alpha gives strength 1 on the left and 0 on
                                // the right for every mode.
                                return x < 8 ? std::array<int, 4>{255, 0, 0, 255} : std::array<int, 4>{0, 255, 0, 0};
                            }),
                            n, n);
    FilterRunner runner(solidImage(n, n, 20, 40, 60, 200), n, n);
    ZAVBlendWithResourceFilter f;
    ASSERT_TRUE(f.initWithMode(mode));
    f.setBlendTexture(tex, true, false);
    f.setTexSize(n, n);
    f.setIntensity(1.0f);
    const Pixels out = runner.run(&f);
    // Dissolve at strength 1 takes the blend colour everywhere and at 0 nowhere, as mix does.
    const int ref = mode == 1 ? 0 : mode;
    const V3 left = blendRef(ref, unit({20, 40, 60, 200}), {1, 0, 0}, 1.0f);
    const V3 right = blendRef(ref, unit({20, 40, 60, 200}), {0, 1, 0}, 0.0f);
    const Pixels expected = makeImage(n, n, [&](int x, int) {
        const V3 e = x < 8 ? left : right;
        return std::array<int, 4>{unitByte(e.r), unitByte(e.g), unitByte(e.b), 200};
    });
    EXPECT_TRUE(imagesNear(out, expected, n, n, 2)) << "mode " << mode;
    // The texture was passed as not owned, so it must still exist after the filter has run and
    // been destroyed.
    EXPECT_TRUE(glIsTexture(tex));
    glDeleteTextures(1, &tex);
}

// BlendMode covers every mode including dissolve; BlendModeFormula runs only the modes that
// blendRef can compute.
INSTANTIATE_TEST_SUITE_P(AllModes, BlendMode, ::testing::Range(0, kZAVBlendModeCount), modeName);
INSTANTIATE_TEST_SUITE_P(FormulaModes, BlendModeFormula, ::testing::ValuesIn(modesWithFormula()), modeName);

// Names and abbreviations must resolve silently. A name that is not in the table, such as the
// capitalised "Multiply", returns 0 and logs a message. The last loop checks that every mode's own
// name maps back to its number.
TEST_F(Blend, NamesAndAbbreviations) {
    const struct {
        const char* name;
        int mode;
    } table[] = {{"mix", 0},     {"dsv", 1},        {"dissolve", 1}, {"mp", 3},      {"multiply", 3},
                 {"ol", 12},     {"overlay", 12},   {"vvl", 15},     {"hue", 23},    {"sat", 24},
                 {"cl", 25},     {"lum", 26},       {"add", 27},     {"addrev", 28}, {"colorbw", 29},
                 {"div", 22},    {"dif", 19},       {"hm", 18}};
    LogCapture log;
    for (const auto& t : table) EXPECT_EQ(zavGetBlendModeByName(t.name), t.mode) << t.name;
    EXPECT_TRUE(log.text().empty());
    EXPECT_EQ(zavGetBlendModeByName("Multiply"), 0);
    EXPECT_TRUE(log.contains("Invalid mode name: Multiply"));
    for (int m = 0; m < kZAVBlendModeCount; ++m) EXPECT_EQ(zavGetBlendModeByName(zavBlendModeName(m)), m);
}

TEST_F(Blend, ModesOutsideTheTableAreRefusedSilently) {
    // Every blend class must refuse modes just past the last one, negative modes and huge ones
    // without writing any log, while still accepting mode 29 and the name "sr", which gives mode
    // 8.
    const std::function<ZAVBlendInterface*()> makers[] = {
        [] { return new ZAVBlendFilter; },        [] { return new ZAVBlendWithResourceFilter; },
        [] { return new ZAVBlendKeepRatioFilter; }, [] { return new ZAVBlendTileFilter; },
        [] { return new ZAVPixblendFilter; },     [] { return new ZAVBlendWithSelfFilter; },
        [] { return new ZAVBlendVignetteFilter; }, [] { return new ZAVBlendVignette2Filter; },
        [] { return new ZAVBlendVignetteNoAlphaFilter; }, [] { return new ZAVBlendVignette2NoAlphaFilter; },
    };
    LogCapture log;
    for (const auto& make : makers) {
        for (int mode : {30, -1, -1000, 1 << 30}) {
            std::unique_ptr<ZAVBlendInterface> f(make());
            EXPECT_FALSE(f->initWithMode(mode)) << mode;
        }
        std::unique_ptr<ZAVBlendInterface> ok(make());
        EXPECT_TRUE(ok->initWithMode(29));
        std::unique_ptr<ZAVBlendInterface> byName(make());
        EXPECT_TRUE(zavInitBlendByModeName("sr", byName.get()));
        EXPECT_EQ(byName->mode(), 8);
    }
    EXPECT_TRUE(log.text().empty()) << log.text();
}

TEST_F(Blend, DissolveTakesTheBlendColourInProportion) {
    const int n = 64;
    // Every image pixel differs and none is pure blue, so each output pixel can be classed exactly
    // as taken (blue) or kept (the image).
    FilterRunner runner(makeImage(n, n, [](int x, int y) { return std::array<int, 4>{x * 4, y * 4, 90, 255}; }), n, n);
    for (float a : {0.0f, 0.3f, 0.5f, 1.0f}) {
        ZAVPixblendFilter f;
        ASSERT_TRUE(f.initWithModeName("dissolve"));
        f.setBlendColor(0, 0, 1, 1);  // pure blue marks the blend colour
        f.setIntensity(a);
        const Pixels out = runner.run(&f);
        int taken = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const auto p = px(out, n, x, y);
                const bool blue = p == std::array<int, 4>{0, 0, 255, 255};
                const bool image = p == std::array<int, 4>{x * 4, y * 4, 90, 255};
                ASSERT_TRUE(blue || image) << x << "," << y;
                taken += blue;
            }
        // Dissolve picks pixels rather than mixing them. Over 64 × 64 = 4096 pixels, the share
        // that is blue must be within 0.05 of the intensity.
        EXPECT_NEAR(taken / double(n * n), a, 0.05) << a;
    }
}

TEST_F(Blend, KeepRatioCropsTheTextureCentre) {
    // A 32x8 texture (4:1) over a 16x16 image: the middle quarter of its width,
    // texture columns 12..19, fills the image; each texel column covers two pixels.
    const int tw = 32, th = 8, n = 16;
    GLuint tex = uploadRGBA(makeImage(tw, th, [](int x, int y) { return std::array<int, 4>{x * 8, y * 32, 0, 255}; }),
                            tw, th);
    ZAVBlendKeepRatioFilter f;
    ASSERT_TRUE(f.initWithModeName("mix"));
    f.setBlendTexture(tex, true);
    f.setTexSize(tw, th);
    f.setIntensity(1.0f);
    FilterRunner runner(solidImage(n, n, 0, 0, 255), n, n);
    const Pixels out = runner.run(&f);
    const Pixels expected = makeImage(n, n, [&](int x, int y) {
        // The 4:1 texture over a square image keeps the middle quarter of its width: u' = u × 0.25
        // + 0.375. Pixel 0 gives (0.5 / 16 × 0.25 + 0.375) × 32 ≈ 12.25, so column 12. Pixel 15
        // gives ≈ 19.75, so column 19.
        const int tx = int(((x + 0.5f) / n * 0.25f + 0.375f) * tw);
        const int ty = int((y + 0.5f) / n * th);
        return std::array<int, 4>{tx * 8, ty * 32, 0, 255};
    });
    EXPECT_TRUE(imagesNear(out, expected, n, n, 1));
    // A wide image over a square texture keeps the texture's middle rows instead.
    f.setTexSize(tw, tw);
    FilterRunner wide(solidImage(32, 8, 0, 0, 255), 32, 8);
    const Pixels outWide = wide.run(&f);
    // Texture rows are read in the middle quarter: v in [0.375, 0.625] of an 8-row texture, rows 3..4.
    for (int y = 0; y < 8; ++y) {
        // Row 0 gives (0.0625 × 0.25 + 0.375) × 8 = 3.125, so texture row 3. Row 7 gives 4.875, so
        // row 4. Green holds row × 32.
        const int ty = int(((y + 0.5f) / 8 * 0.25f + 0.375f) * th);
        EXPECT_EQ(px(outWide, 32, 5, y)[1], ty * 32) << y;
    }
}

TEST_F(Blend, TileRepeatsPerCanvasPixel) {
    // A 4x4 texture with one red marker texel at (0,0), the rest green.
    const int t = 4, n = 32;
    GLuint tex = uploadRGBA(makeImage(t, t, [](int x, int y) {
                                return x == 0 && y == 0 ? std::array<int, 4>{255, 0, 0, 255}
                                                        : std::array<int, 4>{0, 255, 0, 255};
                            }),
                            t, t);
    ZAVBlendTileFilter f;
    ASSERT_TRUE(f.initWithModeName("mix"));
    f.setBlendTexture(tex, true);
    f.setTexSize(t, t);
    f.setIntensity(1.0f);
    FilterRunner runner(solidImage(n, n, 0, 0, 255), n, n);
    const struct {
        int canvas;
        int pixelsPerTexel;
    } table[] = {{0, 1}, {16, 2}, {8, 4}};
    for (const auto& c : table) {
        f.setTileCanvasSize(c.canvas, c.canvas);
        const Pixels out = runner.run(&f);
        const int period = t * c.pixelsPerTexel;
        const Pixels expected = makeImage(n, n, [&](int x, int y) {
            const bool marker = x % period < c.pixelsPerTexel && y % period < c.pixelsPerTexel;
            return marker ? std::array<int, 4>{255, 0, 0, 255} : std::array<int, 4>{0, 255, 0, 255};
        });
        // The tolerance is 0, because tiling must hit exact texels with no filtering between them.
        EXPECT_TRUE(imagesNear(out, expected, n, n, 0)) << "canvas " << c.canvas;
    }
}

TEST_F(Blend, VignetteVariantsFollowTheirRamps) {
    const int n = 32;
    const float start = 0.1f, range = 0.3f, cx = 0.4f, cy = 0.6f;
    const V3 image = {0.8f, 0.6f, 0.2f};
    const V3 colour = {0.1f, 0.3f, 0.9f};
    const float ca = 0.75f, intensity = 0.8f;
    const struct {
        std::function<ZAVBlendVignetteFilter*()> make;
        bool smooth, noAlpha;
    } table[] = {{[] { return new ZAVBlendVignetteFilter; }, false, false},
                 {[] { return new ZAVBlendVignette2Filter; }, true, false},
                 {[] { return new ZAVBlendVignetteNoAlphaFilter; }, false, true},
                 {[] { return new ZAVBlendVignette2NoAlphaFilter; }, true, true}};
    FilterRunner runner(solidImage(n, n, unitByte(image.r), unitByte(image.g), unitByte(image.b)), n, n);
    for (const auto& c : table) {
        std::unique_ptr<ZAVBlendVignetteFilter> f(c.make());
        ASSERT_TRUE(zavInitBlendByModeName("mp", f.get()));
        f->setVignette(start, range);
        f->setVignetteCenter(cx, cy);
        f->setBlendColor(colour.r, colour.g, colour.b, ca);
        f->setIntensity(intensity);
        const Pixels out = runner.run(f.get());
        // The source is rounded through bytes exactly as it was uploaded, so the reference starts
        // from the same values as the filter.
        const V3 s1 = unit({unitByte(image.r), unitByte(image.g), unitByte(image.b), 255});
        const Pixels expected = makeImage(n, n, [&](int x, int y) {
            const float u = (x + 0.5f) / n, v = (y + 0.5f) / n;
            // The ramp is p = clamp((distance from centre − start) / range, 0, 1), measured in
            // 0..1 texture units, and the smooth variants reshape it with p²(3 − 2p). The alpha
            // variants scale the strength by p. The no-alpha variants keep the strength at
            // intensity × colour alpha and darken the colour by 1 − p.
            float p = std::clamp((std::hypot(u - cx, v - cy) - start) / range, 0.0f, 1.0f);
            if (c.smooth) p = p * p * (3 - 2 * p);
            const V3 e = c.noAlpha ? blendRef(3, s1, {colour.r * (1 - p), colour.g * (1 - p), colour.b * (1 - p)},
                                              intensity * ca)
                                   : blendRef(3, s1, colour, intensity * ca * p);
            return std::array<int, 4>{unitByte(e.r), unitByte(e.g), unitByte(e.b), 255};
        });
        EXPECT_TRUE(imagesNear(out, expected, n, n, 2)) << "smooth " << c.smooth << " noAlpha " << c.noAlpha;
    }
}

TEST_F(Blend, SelfBlendAndZeroRangeVignette) {
    const int n = 16;
    FilterRunner runner(solidImage(n, n, 200, 100, 50), n, n);
    ZAVBlendWithSelfFilter self;
    ASSERT_TRUE(self.initWithModeName("multiply"));
    self.setIntensity(0.5f);
    // Self-blending multiplies the image by itself: 200/255 squared ≈ 0.615 on red, mixed halfway
    // with the original.
    const V3 e = blendRef(3, unit({200, 100, 50, 255}), unit({200, 100, 50, 255}), 0.5f);
    EXPECT_TRUE(imagesNear(runner.run(&self), solidImage(n, n, unitByte(e.r), unitByte(e.g), unitByte(e.b)), n, n, 1));

    // A range of 0 is a hard edge at the start radius, not a division by zero.
    ZAVBlendVignetteFilter v;
    ASSERT_TRUE(v.initWithModeName("mix"));
    // The start radius is 0.25 with range 0. A mix at full strength with opaque black then leaves
    // pixels inside the radius as the image and turns pixels beyond it black.
    v.setVignette(0.25f, 0.0f);
    v.setBlendColor(0, 0, 0, 1);
    v.setIntensity(1.0f);
    const Pixels out = runner.run(&v);
    EXPECT_EQ(px(out, n, 8, 8), (std::array<int, 4>{200, 100, 50, 255}));  // inside: image
    EXPECT_EQ(px(out, n, 0, 0), (std::array<int, 4>{0, 0, 0, 255}));       // outside: colour
}

// Passing false as the third argument marks a texture as borrowed; with two arguments the filter
// owns it. Setting the same texture again keeps it. Replacing an owned texture deletes it, while a
// borrowed one is never deleted, neither on replacement nor when the filter is destroyed.
TEST_F(Blend, BlendTextureOwnership) {
    GLuint owned = uploadRGBA(solidImage(2, 2, 1, 2, 3), 2, 2);
    GLuint borrowed = uploadRGBA(solidImage(2, 2, 1, 2, 3), 2, 2);
    GLuint second = uploadRGBA(solidImage(2, 2, 1, 2, 3), 2, 2);
    {
        ZAVBlendFilter f;
        ASSERT_TRUE(f.initWithMode(3));
        f.setBlendTexture(owned, true);
        f.setBlendTexture(owned, true);  // the same texture: kept
        EXPECT_TRUE(glIsTexture(owned));
        f.setBlendTexture(borrowed, true, false);  // replaces and deletes the owned one
        EXPECT_FALSE(glIsTexture(owned));
        f.setBlendTexture(second, true);  // the borrowed one is never deleted
        EXPECT_TRUE(glIsTexture(borrowed));
        // Replacing the owned second texture with the borrowed one deletes the second.
        f.setBlendTexture(borrowed, true, false);
        EXPECT_FALSE(glIsTexture(second));
    }
    EXPECT_TRUE(glIsTexture(borrowed));  // not deleted with the filter either
    // The borrowed texture stays the test's own, so the test deletes it here.
    glDeleteTextures(1, &borrowed);
}

}  // namespace
