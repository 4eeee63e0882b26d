// Tests of the lomo, colour-scale and colour-multiply filters against their formulas computed on the CPU.

#include <cmath>
#include <memory>

#include "tests/engine/zavFilterTestUtil.h"
#include "source/filters/zavLomoFilters.h"

using namespace ZAV;
using namespace zavtest;

namespace {

// A histogram with the same counts in all three channels.
void fillHistogram(ZAVColorHistogram h, std::initializer_list<std::pair<int, uint32_t>> levels) {
    // All 256 levels are cleared first, because h is reused across cases and old counts would
    // otherwise remain.
    for (int i = 0; i < 256; ++i) h[i][0] = h[i][1] = h[i][2] = 0;
    // The same count goes into all three channels, so each channel gives the same levels.
    for (const auto& [level, count] : levels) h[level][0] = h[level][1] = h[level][2] = count;
}

TEST(AutoColorScale, LevelsFromSyntheticHistograms) {
    // low and high are the fractions cut from each end; dark and range are the expected outputs.
    struct Case {
        const char* name;
        std::initializer_list<std::pair<int, uint32_t>> levels;
        float low, high;
        float dark, range;
    };
    const Case cases[] = {
        // 1000 pixels: 10% at 10, 80% at 128, 10% at 240.
        {"1% clips stop at the outer levels", {{10, 100}, {128, 800}, {240, 100}}, 0.01f, 0.01f, 10 / 255.0f,
         230 / 255.0f},
        // 15% cuts past both outer levels: dark = light = 128; the search widens until
        // lo = 0.09 (below the 10% at level 10) while hi = 0.21 still cuts to 128.
        {"a narrow cut widens step by step", {{10, 100}, {128, 800}, {240, 100}}, 0.15f, 0.15f, 10 / 255.0f,
         118 / 255.0f},
        {"a flat grey image ends at (0, 1)", {{128, 1000}}, 0.01f, 0.01f, 0.0f, 1.0f},
        {"low 0 and high 0.99 stop at once", {{10, 100}, {128, 800}, {240, 100}}, 0.0f, 0.99f, 0.0f, 1.0f},
        {"fractions above 1 still end", {{10, 100}, {128, 800}, {240, 100}}, 50.0f, 3e30f, 0.0f, 1.0f},
        {"a spread histogram", {{20, 10}, {30, 10}, {200, 10}, {210, 10}}, 0.1f, 0.1f, 20 / 255.0f, 190 / 255.0f},
    };
    // One histogram buffer is refilled for every case.
    ZAVColorHistogram h;
    for (const Case& c : cases) {
        fillHistogram(h, c.levels);
        // The total pixel count is the sum of the listed counts, e.g. 100 + 800 + 100 = 1000.
        uint64_t count = 0;
        for (const auto& l : c.levels) count += l.second;
        // Outputs start at -1, so a call that never writes them fails both checks.
        float dark = -1, range = -1;
        zavAutoColorScaleFromHistogram(h, count, c.low, c.high, dark, range);
        EXPECT_NEAR(dark, c.dark, 1e-6f) << c.name;
        EXPECT_NEAR(range, c.range, 1e-6f) << c.name;
    }
    // Level points alone: the first level whose running sum exceeds the cut.
    fillHistogram(h, {{0, 5}, {50, 5}, {255, 5}});
    float dark = 0, light = 0;
    zavComputeLevelPoints(h, 15, 0.33f, 0.34f, dark, light);  // tLow 14, tHigh 15
    EXPECT_FLOAT_EQ(dark, 0.0f);
    EXPECT_FLOAT_EQ(light, 50 / 255.0f);
    zavComputeLevelPoints(h, 15, 1.0f, 1.0f, dark, light);  // nothing exceeds the whole
    EXPECT_FLOAT_EQ(dark, 0.0f);
    EXPECT_FLOAT_EQ(light, 0.0f);
}

// Filters run on a live GL context, unlike the histogram test above, which needs none.
class LomoFilters : public GLTest {};

// Three pixels in a row rotate the levels 10, 128 and 240 through the channels,
// so every channel's histogram is a third at each level.
Pixels rotatedLevels(int w, int h) {
    // Red gets level k, green k + 1 and blue k + 2 (mod 3); e.g. pixel index 4 has k = 1 and
    // becomes (128, 240, 10).
    return makeImage(w, h, [&](int x, int y) {
        static const int kLevels[3] = {10, 128, 240};
        const int k = (y * w + x) % 3;
        return std::array<int, 4>{kLevels[k], kLevels[(k + 1) % 3], kLevels[(k + 2) % 3], 255};
    });
}

// Mixes the colour with its luma: s = 0 gives grey, s = 1 leaves the colour as it is, and s above
// 1 pushes it away from grey.
RGBA saturate(RGBA c, float s) {
    const float lum = lumaOf(c);
    return {lum * (1 - s) + s * c.r, lum * (1 - s) + s * c.g, lum * (1 - s) + s * c.b, c.a};
}

// The distance is taken from the pixel centre to the image centre in normalised coordinates; p is
// 0 up to start and 1 from start + range onward, and the falloff is 1 - p or 1 - p².
float vignetteAlpha(int x, int y, int w, int h, float start, float range, bool linear) {
    // Worked case: the corner pixel of a 24x24 image gives d ≈ 0.678, so with start 0.1 and range
    // 0.5, p clamps to 1 and alpha is 0.
    const float d = std::hypot((x + 0.5f) / w - 0.5f, (y + 0.5f) / h - 0.5f);
    const float p = std::clamp((d - start) / range, 0.0f, 1.0f);
    return linear ? 1 - p : 1 - p * p;
}

// Each case pairs a filter factory with a per-pixel CPU reference and a tolerance in 8-bit steps.
TEST_F(LomoFilters, RenderTheirFormulas) {
    const int w = 24, h = 24;
    struct Case {
        const char* name;
        std::function<ZAVImageFilterInterfaceAbstract*()> make;
        Reference reference;
        int tolerance;
        bool rotated;  // the rotated-levels image instead of the fixture
    };
    // Smooth curve for the curve classes: neighbouring entries differ by at most 2/255.
    static const ZAVCurvePoint kCurve[] = {{0, 0.1f}, {0.5f, 0.6f}, {1, 0.9f}};
    // Starts from the identity table, generates one 256-entry curve from kCurve and merges it into
    // channels 0, 1 and 2.
    auto curveTable = [] {
        ZAVCurveTable t = zavIdentityCurve();
        ZAVCurveChannel c(256);
        zavGenCurve(c.data(), kCurve, 3, 1, 0);
        for (int k = 0; k < 3; ++k) zavMergeCurve(t, c, k);
        return t;
    };
    // Built once and read by both curve references.
    static const ZAVCurveTable kTable = curveTable();
    // These match the 1% clips on the rotated image, whose levels are 10, 128 and 240: dark is
    // 10/255 and range is (240 - 10)/255.
    const float dark = 10 / 255.0f, range = 230 / 255.0f;
    const Case cases[] = {
        {"lomo, no automatic scale",
         [] { auto* f = ZAVLomoFilter::create(); f->setVignette(0.1f, 0.5f); f->setSaturation(1.3f); f->setIntensity(0.7f); return f; },
         [&](RGBA c, int x, int y) {
             // Saturate first, then scale by the quadratic vignette, then mix with the source at
             // intensity 0.7.
             const RGBA s = saturate(c, 1.3f);
             const float a = vignetteAlpha(x, y, w, h, 0.1f, 0.5f, false);
             // m is mix(src, v * a, 0.7), i.e. 30% source and 70% filtered.
             auto m = [&](float src, float v) { return src + (v * a - src) * 0.7f; };
             return RGBA{m(c.r, s.r), m(c.g, s.g), m(c.b, s.b), c.a};
         },
         1, false},
        {"lomo with an empty vignette range: a hard edge",
         [] { auto* f = ZAVLomoFilter::create(); f->setVignette(0.35f, 0.0f); return f; },
         [&](RGBA c, int x, int y) {
             // With range 0, pixels past distance 0.35 turn black and all the others keep their
             // colour; vignetteAlpha is not used here.
             const float d = std::hypot((x + 0.5f) / w - 0.5f, (y + 0.5f) / h - 0.5f);
             return d > 0.35f ? RGBA{0, 0, 0, c.a} : c;
         },
         1, false},
        {"linear lomo with the automatic scale",
         [] { auto* f = ZAVLomoLinearFilter::create(); f->setVignette(0.2f, 0.4f); f->setColorScale(0.01f, 0.01f); f->setSaturation(0.8f); return f; },
         [&](RGBA c, int x, int y) {
             const RGBA s = saturate(c, 0.8f * range);  // the saturation is scaled by the range
             const float a = vignetteAlpha(x, y, w, h, 0.2f, 0.4f, true);
             // Stretches 10..240 to 0..1, then applies the linear vignette.
             auto f = [&](float v) { return (v - dark) / range * a; };
             return RGBA{f(s.r), f(s.g), f(s.b), c.a};
         },
         1, true},
        {"curve lomo (texture) with the automatic scale",
         [] {
             auto* f = ZAVLomoWithCurveTexFilter::create();
             f->setVignette(0.3f, 0.5f); f->setColorScale(0.01f, 0.01f); f->setSaturation(1.0f);
             f->pushPoints(kCurve, 3); f->flush();
             return f;
         },
         [&](RGBA c, int x, int y) {
             const RGBA s = saturate(c, 1.0f * range);
             const float a = vignetteAlpha(x, y, w, h, 0.3f, 0.5f, false);
             auto f = [&](float v) {
                 // Clamped before indexing; t * 256 can reach 256 at t = 1, which min(255, ...)
                 // keeps in the table.
                 const float t = std::clamp((v - dark) / range * a, 0.0f, 1.0f);
                 // floor(x * 255) / 255 brings the table value down to an 8-bit step.
                 return std::floor(kTable[std::min(255, static_cast<int>(t * 256))][0] * 255) / 255;  // nearest texel
             };
             return RGBA{f(s.r), f(s.g), f(s.b), c.a};
         },
         3, true},
        {"linear curve lomo (uniform array)",
         [] {
             auto* f = ZAVLomoWithCurveLinearFilter::create();
             f->setVignette(0.3f, 0.5f); f->setSaturation(0.5f);
             f->pushPoints(kCurve, 3); f->flush();
             return f;
         },
         [&](RGBA c, int x, int y) {
             const RGBA s = saturate(c, 0.5f);
             const float a = vignetteAlpha(x, y, w, h, 0.3f, 0.5f, true);
             // Here the index is v * a * 255 truncated; the clamp caps it at 255 without a min.
             auto f = [&](float v) { return kTable[static_cast<int>(std::clamp(v * a, 0.0f, 1.0f) * 255)][0]; };
             return RGBA{f(s.r), f(s.g), f(s.b), c.a};
         },
         3, false},
        {"colour scale with the automatic scale",
         [] { auto* f = ZAVColorScaleFilter::create(); f->setColorScale(0.01f, 0.01f); f->setSaturation(1.2f); return f; },
         [&](RGBA c, int, int) {
             // The automatic scale stretches the saturated colour by the same dark and range as
             // the lomo cases.
             const RGBA s = saturate(c, 1.2f * range);
             return RGBA{(s.r - dark) / range, (s.g - dark) / range, (s.b - dark) / range, c.a};
         },
         1, true},
        {"colour scale with a negative saturation keeps the uniform (0: grey)",
         [] { auto* f = ZAVColorScaleFilter::create(); f->setColorScale(0.01f, 0.01f); f->setSaturation(-1.0f); return f; },
         [&](RGBA c, int, int) {
             // Only the luma survives, stretched by the automatic scale, so the output is grey.
             const float l = (lumaOf(c) - dark) / range;
             return RGBA{l, l, l, c.a};
         },
         1, true},
    };
    for (const Case& c : cases) {
        // The unique_ptr owns the filter returned by the factory for the whole case.
        std::unique_ptr<ZAVImageFilterInterfaceAbstract> f(c.make());
        ASSERT_TRUE(f) << c.name;
        const Pixels in = c.rotated ? rotatedLevels(w, h) : fixtureImage(w, h);
        // Twice: the read-back buffer is reused and the result must not change.
        for (int run = 0; run < 2; ++run) {
            // runFilterOn renders in and reads the result back to bytes; the second run must match
            // the same reference.
            const Pixels out = runFilterOn(f.get(), in, w, h);
            EXPECT_TRUE(imagesNear(out, referenceImage(in, w, h, c.reference), w, h, c.tolerance))
                << c.name << " run " << run;
        }
    }
}

TEST_F(LomoFilters, ColorMulModes) {
    LogCapture log;
    ZAVColorMulFilter bad;
    // Mode 3 is rejected with false and the exact message checked below.
    EXPECT_FALSE(bad.initWithMode(3));
    EXPECT_TRUE(log.contains("ZAVColorMulFilter - Invalid mode name: 3\n\n"));

    ZAVColorMulFilter flt;
    ASSERT_TRUE(flt.initWithMode(ZAVColorMulFilter::kFloat));
    // The reference maps a positive channel v to 1 - 0.5v; white gives 0.5, about 128 in bytes.
    flt.setFLT(-0.5f);
    EXPECT_TRUE(filterMatches(&flt, [](RGBA c, int, int) {
        auto f = [](float v) { return v > 0 ? 1 - 0.5f * v : 0.0f; };  // negative products gain 1.0
        return RGBA{f(c.r), f(c.g), f(c.b), c.a};
    }, 1));
    const Pixels white = runFilterOn(&flt, solidImage(4, 4, 255, 255, 255), 4, 4);
    EXPECT_NEAR(white[0], 128, 1);  // 1.0 * -0.5 + 1.0

    ZAVColorMulFilter mat;
    ASSERT_TRUE(mat.initWithMode(ZAVColorMulFilter::kMat3));
    // Each row of three values makes one output channel: red = 0.2r + 0.3g + 0.5b, green = r, blue
    // = 0.5g + 0.5b.
    const float m[9] = {0.2f, 0.3f, 0.5f, 1, 0, 0, 0, 0.5f, 0.5f};
    mat.setMAT(m);
    EXPECT_TRUE(filterMatches(&mat, [](RGBA c, int, int) {
        return RGBA{0.2f * c.r + 0.3f * c.g + 0.5f * c.b, c.r, 0.5f * c.g + 0.5f * c.b, c.a};
    }, 1));
}

}  // namespace
