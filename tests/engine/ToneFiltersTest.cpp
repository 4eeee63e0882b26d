// Tests of the tone adjustment filters against their formulas computed on the CPU.

#include <cmath>
#include <memory>

#include "tests/engine/zavFilterTestUtil.h"
#include "source/filters/zavToneFilters.h"

using namespace ZAV;
using namespace zavtest;

namespace {

class ToneFilters : public GLTest {};

RGBA perChannel(RGBA c, const std::function<float(float)>& f) { return {f(c.r), f(c.g), f(c.b), c.a}; }

// With f = 1 / k the value is (f2 − c) ± √(f2² + 4fc), with the root's sign following k. For k = 1
// it is 2√c − c; for k = −1 it is 2 − c − √(4 − 4c), which maps 0 to 0 and 1 to 1 as the radicand
// reaches 0.
float brightness(float c, float k) {
    const float f = 1.0f / k, f2 = 1.0f - f;
    return (f2 - c) + std::sqrt(f2 * f2 + 4.0f * f * c) * (k >= 0 ? 1.0f : -1.0f);
}

// Piecewise cubic in which d shapes p < 0.5 and l shapes the rest; both pieces give 0.5 at p =
// 0.5, and the curve keeps 0 at 0 and 1 at 1. With d = l = 1 both pieces reduce to p.
float shadowHighlight(float p, float d, float l) {
    return p < 0.5f ? 4 * (d - 1) * p * p * p + 4 * (1 - d) * p * p + d * p
                    : 4 * (l - 1) * p * p * p + 8 * (1 - l) * p * p + (5 * l - 4) * p + 1 - l;
}

// 100 × 0.0078539755 ≈ 0.785, whose tangent is 1, so an input of 0 gives d or l = 1 and the
// identity curve.
float tanShadow(float x) { return std::tan(((x > 0 ? 0.68f * x : x) + 100.0f) * 0.0078539755f); }
float tanHighlight(float x) { return std::tan((100.0f - (x < 0 ? 0.68f * x : x)) * 0.0078539755f); }

// The white-balance multiplier written out from the formulas, in double precision.
std::array<double, 3> balanceOf(double kelvin, double tint) {
    // Kelvin is clamped to 1200..12000 and tint to 0.02..5, which the 17300 K and 0.01 cases rely
    // on.
    const double T = std::min(12000.0, std::max(1200.0, kelvin)) / 1000.0;
    const double g = std::min(5.0, std::max(0.02, tint));
    double x;
    // The x chromaticity comes from one of three cubics in 1/T, chosen by T (in thousands of
    // kelvin) below 4, below 7 or above; y follows from x, and then X and Z with Y = 1.
    if (T < 4)
        x = 0.27475 / (T * T * T) - 0.98598 / (T * T) + 1.17444 / T + 0.145986;
    else if (T < 7)
        x = -4.6070 / (T * T * T) + 2.9678 / (T * T) + 0.09911 / T + 0.244063;
    else
        x = -2.0064 / (T * T * T) + 1.9018 / (T * T) + 0.24748 / T + 0.237040;
    const double y = -3 * x * x + 2.87 * x - 0.275;
    const double X = x / y, Z = (1 - x - y) / y;
    // XYZ to linear RGB; green is then divided by the tint.
    double c[3] = {3.24074 * X - 1.53726 - 0.498571 * Z, -0.969258 * X + 1.87599 + 0.0415557 * Z,
                   0.0556352 * X - 0.203996 + 1.05707 * Z};
    c[1] /= g;
    const double m = std::max(std::max(c[0], c[1]), c[2]);
    // Inverts each channel against the largest, so that channel gets 1 and the others more than 1;
    // dividing by the multipliers' luma makes that luma 1, so a grey keeps its luma before gamut
    // mapping.
    for (double& v : c) v = m / v;
    const double lum = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
    return {c[0] / lum, c[1] / lum, c[2] / lum};
}

// Sorts the channels into hi, mid and lo and works on their offsets from luma, so luma is kept: if
// hi exceeds 1 the offsets are scaled so hi lands on 1, and if lo then falls below 0 they are
// scaled so lo lands on 0.
RGBA gamutMap(RGBA in) {
    float c[3] = {in.r, in.g, in.b};
    const float lum = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
    int hi, mid, lo;
    if (c[1] > c[2]) {
        if (c[0] > c[1]) hi = 0, mid = 1, lo = 2;
        else if (c[0] > c[2]) hi = 1, mid = 0, lo = 2;
        else hi = 1, mid = 2, lo = 0;
    } else {
        if (c[1] > c[0]) hi = 2, mid = 1, lo = 0;
        else if (c[2] > c[0]) hi = 2, mid = 0, lo = 1;
        else hi = 0, mid = 2, lo = 1;
    }
    float h[3] = {c[hi] - lum, c[mid] - lum, c[lo] - lum};
    // For (1.2, 0.5, 0.3), with luma 0.6865, hi is scaled to 1 and mid and lo become 0.573 and
    // 0.451, all inside 0..1.
    if (c[hi] > 1) {
        const float k = 1 - lum;
        h[1] = h[1] * k / h[0];
        h[2] = h[2] * k / h[0];
        h[0] = k;
    }
    float out[3];
    const float t = h[2] + lum;
    // t down to −0.00003 takes the plain branch, so lo may sit a hair below 0.
    if (t < -0.00003f) {
        out[hi] = lum - h[0] * lum / h[2];
        out[mid] = lum - h[1] * lum / h[2];
        out[lo] = 0;
    } else {
        out[hi] = lum + h[0];
        out[mid] = lum + h[1];
        out[lo] = t;
    }
    return {out[0], out[1], out[2], in.a};
}

// Maps the filter's temperature argument to kelvin: 1 gives 11900 K and −0.5 gives 3800 K, the
// values checked by the vector test.
RGBA whiteBalanced(RGBA c, double temperatureArg, double tint) {
    const auto b = balanceOf(temperatureArg * 5400 + 6500, tint);
    return gamutMap({static_cast<float>(c.r * b[0]), static_cast<float>(c.g * b[1]), static_cast<float>(c.b * b[2]), c.a});
}

// make returns a new filter that the loop takes ownership of; reference maps a source pixel and
// its x, y to the expected colour; tolerance is in bytes.
struct ToneCase {
    const char* name;
    std::function<ZAVImageFilterInterface*()> make;
    Reference reference;
    int tolerance;
};

TEST_F(ToneFilters, RenderTheirFormulas) {
    const auto identity = [](RGBA c, int, int) { return c; };
    // Contrast never set renders mid-grey, as (v − 0.5) × 0 + 0.5 would. The 12000 K case passes 1
    // + 100 / 5400 so that 6500 + 5400 × arg lands exactly on the clamp that argument 2 (17300 K)
    // hits.
    const ToneCase cases[] = {
        {"brightness 0.6", [] { auto* f = ZAVBrightnessFilter::create(); f->setIntensity(0.6f); return f; },
         [](RGBA c, int, int) { return perChannel(c, [](float v) { return brightness(v, 0.6f); }); }, 1},
        {"brightness -0.5", [] { auto* f = ZAVBrightnessFilter::create(); f->setIntensity(-0.5f); return f; },
         [](RGBA c, int, int) { return perChannel(c, [](float v) { return brightness(v, -0.5f); }); }, 1},
        {"brightness 0.04 draws nothing", [] { auto* f = ZAVBrightnessFilter::create(); f->setIntensity(0.04f); return f; },
         identity, 0},
        {"fast brightness 0.0005 is the identity",
         [] { auto* f = ZAVBrightnessFastFilter::create(); f->setIntensity(0.0005f); return f; }, identity, 1},
        {"contrast 1.5", [] { auto* f = ZAVContrastFilter::create(); f->setIntensity(1.5f); return f; },
         [](RGBA c, int, int) { return perChannel(c, [](float v) { return (v - 0.5f) * 1.5f + 0.5f; }); }, 1},
        {"contrast never set is mid-grey", [] { return ZAVContrastFilter::create(); },
         [](RGBA c, int, int) { return RGBA{0.5f, 0.5f, 0.5f, c.a}; }, 1},
        {"exposure 0.7", [] { auto* f = ZAVExposureFilter::create(); f->setIntensity(0.7f); return f; },
         [](RGBA c, int, int) { return perChannel(c, [](float v) { return v * std::exp2(0.7f); }); }, 1},
        {"exposure never set", [] { return ZAVExposureFilter::create(); }, identity, 1},
        {"shadows/highlights defaults premultiply only",
         [] { return ZAVShadowHighlightFilter::create(); },
         [](RGBA c, int, int) { return RGBA{c.r * c.a, c.g * c.a, c.b * c.a, c.a}; }, 1},
        {"shadows 50 highlights -30",
         [] { auto* f = ZAVShadowHighlightFilter::create(); f->setShadows(50); f->setHighlights(-30); return f; },
         [](RGBA c, int, int) {
             // Colour is premultiplied by alpha before the curve, matching the defaults case,
             // which only premultiplies.
             return perChannel(c, [&](float v) { return shadowHighlight(v * c.a, tanShadow(50), tanHighlight(-30)); });
         },
         1},
        {"shadows -40 highlights 60",
         [] { auto* f = ZAVShadowHighlightFilter::create(); f->setShadows(-40); f->setHighlights(60); return f; },
         [](RGBA c, int, int) {
             return perChannel(c, [&](float v) { return shadowHighlight(v * c.a, tanShadow(-40), tanHighlight(60)); });
         },
         1},
        {"colour levels defaults", [] { return ZAVColorLevelFilter::create(); }, identity, 1},
        {"colour levels 0.1 0.9 gamma 1.4",
         [] { auto* f = ZAVColorLevelFilter::create(); f->setLevel(0.1f, 0.9f); f->setGamma(1.4f); return f; },
         [](RGBA c, int, int) {
             // Maps 0.1..0.9 onto 0..1, clamps, then raises to 1.4: v = 0.5 gives 0.5^1.4 ≈ 0.379.
             return perChannel(c, [](float v) { return std::pow(std::clamp((v - 0.1f) / 0.8f, 0.0f, 1.0f), 1.4f); });
         },
         1},
        {"colour levels with equal points are a hard threshold",
         [] { auto* f = ZAVColorLevelFilter::create(); f->setLevel(0.5f, 0.5f); return f; },
         [](RGBA c, int, int) { return perChannel(c, [](float v) { return v > 0.5f ? 1.0f : 0.0f; }); }, 0},
        {"vignette with an empty range is a hard edge",
         [] { auto* f = ZAVVignetteFilter::create(); f->setVignette(0.3f, 0.0f); return f; },
         [](RGBA c, int x, int y) {
             // Distance of the pixel centre from (0.5, 0.5) in units of 16 pixels; the corner
             // pixel lies 0.663 away, beyond 0.3, so it turns black.
             const float d = std::hypot((x + 0.5f) / 16 - 0.5f, (y + 0.5f) / 16 - 0.5f);
             return d > 0.3f ? RGBA{0, 0, 0, c.a} : c;
         },
         0},
        {"white balance 1, tint 1",
         [] { auto* f = ZAVWhiteBalanceFilter::create(); f->setTemperature(1); return f; },
         [](RGBA c, int, int) { return whiteBalanced(c, 1, 1); }, 1},
        {"white balance -0.5, tint 1.3",
         [] { auto* f = ZAVWhiteBalanceFilter::create(); f->setTemperature(-0.5f); f->setTint(1.3f); return f; },
         [](RGBA c, int, int) { return whiteBalanced(c, -0.5, 1.3); }, 1},
        {"fast white balance -0.5, tint 1.3",
         [] { auto* f = ZAVWhiteBalanceFastFilter::create(); f->setTemperatureAndTint(-0.5f, 1.3f); return f; },
         [](RGBA c, int, int) { return whiteBalanced(c, -0.5, 1.3); }, 1},
        {"fast white balance 2 (clamped to 12000 K), tint 0.8",
         [] { auto* f = ZAVWhiteBalanceFastFilter::create(); f->setTemperatureAndTint(2, 0.8f); return f; },
         [](RGBA c, int, int) { return whiteBalanced(c, 1.0 + 100.0 / 5400.0, 0.8); }, 1},
        {"vignette centre 0.5 0.5, 0.2 0.8",
         [] { auto* f = ZAVVignetteFilter::create(); f->setVignette(0.2f, 0.8f); return f; },
         [](RGBA c, int x, int y) {
             const float d = std::hypot((x + 0.5f) / 16 - 0.5f, (y + 0.5f) / 16 - 0.5f);
             // At the corner, p = (0.663 − 0.2) / 0.8 ≈ 0.579, so the colour is scaled by 0.421
             // and alpha is kept.
             const float p = std::clamp((d - 0.2f) / 0.8f, 0.0f, 1.0f);
             return RGBA{c.r * (1 - p), c.g * (1 - p), c.b * (1 - p), c.a};
         },
         1},
        {"vignette centre 0.3 0.6, 0.1 0.3",
         [] { auto* f = ZAVVignetteFilter::create(); f->setVignette(0.1f, 0.3f); f->setVignetteCenter(0.3f, 0.6f); return f; },
         [](RGBA c, int x, int y) {
             // Same falloff, measured from the moved centre (0.3, 0.6).
             const float d = std::hypot((x + 0.5f) / 16 - 0.3f, (y + 0.5f) / 16 - 0.6f);
             const float p = std::clamp((d - 0.1f) / 0.3f, 0.0f, 1.0f);
             return RGBA{c.r * (1 - p), c.g * (1 - p), c.b * (1 - p), c.a};
         },
         1},
    };
    // A fresh filter per case; a null filter stops the whole test because ASSERT returns.
    for (const ToneCase& c : cases) {
        std::unique_ptr<ZAVImageFilterInterface> f(c.make());
        ASSERT_TRUE(f) << c.name;
        EXPECT_TRUE(filterMatches(f.get(), c.reference, c.tolerance)) << c.name;
    }
}

// The CPU-curve variants: the table entry at int(channel * 255) per channel.
TEST_F(ToneFilters, FastCurvesMatchTheirShaderTwins) {
    struct FastCase {
        const char* name;
        std::function<ZAVFastAdjustRGBFilter*()> make;
        std::function<float(float)> curve;
    };
    const FastCase cases[] = {
        {"brightness 1", [] { auto* f = ZAVBrightnessFastFilter::create(); f->setIntensity(1); return f; },
         [](float t) { return brightness(t, 1); }},
        {"brightness -0.5", [] { auto* f = ZAVBrightnessFastFilter::create(); f->setIntensity(-0.5f); return f; },
         [](float t) { return brightness(t, -0.5f); }},
        {"brightness -1 (radicand reaches 0)",
         [] { auto* f = ZAVBrightnessFastFilter::create(); f->setIntensity(-1); return f; },
         [](float t) { return brightness(t, -1); }},
        {"shadows 50 highlights -30",
         [] { auto* f = ZAVShadowHighlightFastFilter::create(); f->setShadowsAndHighlights(50, -30); return f; },
         [](float t) { return shadowHighlight(t, tanShadow(50), tanHighlight(-30)); }},
        {"shadows 0 highlights 0",
         [] { auto* f = ZAVShadowHighlightFastFilter::create(); f->setShadowsAndHighlights(0, 0); return f; },
         [](float t) { return t; }},
    };
    for (const FastCase& c : cases) {
        std::unique_ptr<ZAVFastAdjustRGBFilter> f(c.make());
        ASSERT_TRUE(f) << c.name;
        // The filter's precomputed table: its 256 entries are compared with the shader formula at
        // i / 255 within 4e-3, after a NaN check, which the brightness −1 case needs as its
        // radicand reaches 0.
        const auto& table = f->curve();
        ASSERT_EQ(table.size(), 256u);
        for (int i = 0; i < 256; ++i) {
            ASSERT_FALSE(std::isnan(table[i])) << c.name << " entry " << i;
            ASSERT_NEAR(table[i], c.curve(i / 255.0f), 4e-3f) << c.name << " entry " << i;
        }
        // Rendering looks the entry up at int(level * 255): the level's own entry, or the one
        // below it where the GPU's level / 255 * 255 falls a hair short of the integer.
        const Pixels in = fixtureImage(16, 16);
        const Pixels out = runFilterOn(f.get(), in, 16, 16);
        int bad = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            // Every fourth byte is alpha and must pass through unchanged.
            if (i % 4 == 3) {
                if (out[i] != in[i]) ++bad;
                continue;
            }
            const int level = in[i];
            const int own = toByte(table[level]);
            const int below = toByte(table[std::max(level - 1, 0)]);
            // A channel is counted bad only if it is more than one byte from both its own entry
            // and the entry below.
            if (std::abs(out[i] - own) > 1 && std::abs(out[i] - below) > 1) ++bad;
        }
        EXPECT_EQ(bad, 0) << c.name;
    }
    std::unique_ptr<ZAVBrightnessFastFilter> b(ZAVBrightnessFastFilter::create());
    b->setIntensity(1);
    // For intensity 1 the curve is 2√c − c; entry 64 is c ≈ 0.251, giving 1.002 − 0.251 ≈ 0.751.
    EXPECT_NEAR(b->curve()[64], 2 * std::sqrt(64 / 255.0f) - 64 / 255.0f, 1e-3f);
}

TEST_F(ToneFilters, WhiteBalanceVectorAndSetterEdges) {
    struct VectorCase {
        float kelvin, tint;
        std::array<float, 3> expected;
        float tolerance;
    };
    // 6500 K comes out near 1 on all channels; 11900 K and 3800 K are the filter-argument values 1
    // and −0.5; 17300 K and tint 0.01 must equal their clamped 12000 K and 0.02 results.
    const VectorCase cases[] = {
        {6500, 1, {1.0002f, 0.9997f, 1.0013f}, 5e-4f},
        {11900, 1, {1.236f, 0.952f, 0.627f}, 2e-3f},
        {3800, 1, {0.630f, 0.987f, 2.034f}, 2e-3f},
        {17300, 1, {static_cast<float>(balanceOf(12000, 1)[0]), static_cast<float>(balanceOf(12000, 1)[1]),
                    static_cast<float>(balanceOf(12000, 1)[2])}, 1e-4f},
        {5000, 0.01f, {static_cast<float>(balanceOf(5000, 0.02)[0]), static_cast<float>(balanceOf(5000, 0.02)[1]),
                       static_cast<float>(balanceOf(5000, 0.02)[2])}, 1e-3f},
    };
    for (const VectorCase& c : cases) {
        float v[3];
        // zavWhiteBalanceVector takes kelvin directly, not the argument that whiteBalanced maps.
        zavWhiteBalanceVector(c.kelvin, c.tint, v);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], c.expected[i], c.tolerance) << c.kelvin << " K component " << i;
    }
    std::unique_ptr<ZAVBrightnessFilter> b(ZAVBrightnessFilter::create());
    b->setIntensity(0.04f);
    // An intensity of 0.04 reads back as 0, matching the brightness 0.04 case that renders the
    // source unchanged, while −0.05 is kept.
    EXPECT_EQ(b->intensity(), 0.0f);
    b->setIntensity(-0.05f);
    EXPECT_EQ(b->intensity(), -0.05f);
    // Shadows scale positive values by 0.68 before the tangent, highlights negative ones.
    EXPECT_FLOAT_EQ(zavShadowsTangent(10), std::tan((6.8f + 100) * 0.0078539755f));
    EXPECT_FLOAT_EQ(zavShadowsTangent(-10), std::tan(90 * 0.0078539755f));
    EXPECT_FLOAT_EQ(zavHighlightsTangent(-10), std::tan((100 + 6.8f) * 0.0078539755f));
    EXPECT_FLOAT_EQ(zavHighlightsTangent(10), std::tan(90 * 0.0078539755f));
}

}  // namespace
