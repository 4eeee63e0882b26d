// Tests of the stylize filters against reference computations on the CPU.

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "tests/engine/zavFilterRunner.h"
#include "source/filters/zavStylizeFilters.h"

using namespace ZAV;
using namespace zavtest;

namespace {

class Stylize : public GLTest {};

using PixelRGBA = std::array<int, 4>;

// Point sampling with clamp to edge.
PixelRGBA at(const Pixels& p, int w, int h, int x, int y) {
    // Clamping repeats the border texel: on a 24-wide image a neighbour at x = -1 reads column 0.
    return px(p, w, std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1));
}
// Luma in 0..1 that ignores alpha, so equal colours with different alpha compare equal; that is
// what creates the ties in tieImage.
float lum(const PixelRGBA& c) { return (c[0] * 0.299f + c[1] * 0.587f + c[2] * 0.114f) / 255.0f; }

// The nine neighbours in the fold order: row below, same row, row above (y grows upwards in GL).
const int kOrder[9][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {0, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// Starts from the first neighbour in kOrder and replaces it only on a strict luma improvement, so
// among equal lumas the earliest in fold order wins and its alpha is returned.
Pixels extremeRef(const Pixels& img, int w, int h, bool maximum) {
    return makeImage(w, h, [&](int x, int y) {
        PixelRGBA v = at(img, w, h, x + kOrder[0][0], y + kOrder[0][1]);
        for (int k = 1; k < 9; ++k) {
            const PixelRGBA s = at(img, w, h, x + kOrder[k][0], y + kOrder[k][1]);
            if (maximum ? lum(s) > lum(v) : lum(s) < lum(v)) v = s;
        }
        return v;
    });
}

// Distinct lumas, plus pairs of equal colour that differ only in alpha (ties).
Pixels tieImage(int w, int h) {
    // Entries 0 and 1, and entries 2 and 3, share RGB and differ only in alpha. At x = 1, y = 2
    // the index is (7 + 6 + 2) % 8 = 7, the black entry.
    const PixelRGBA palette[] = {{200, 200, 200, 255}, {200, 200, 200, 100}, {40, 40, 40, 255}, {40, 40, 40, 60},
                            {250, 10, 10, 255},   {10, 180, 30, 255},   {120, 120, 250, 255}, {0, 0, 0, 255}};
    return makeImage(w, h, [&](int x, int y) { return palette[(x * 7 + y * 3 + (x * y) % 5) % 8]; });
}

// Tolerance 0: the filters copy one source pixel whole, so picking a different tie shows up as an
// alpha difference.
TEST_F(Stylize, MinAndMaxKeepTheFirstOnTies) {
    const int w = 24, h = 16;
    const Pixels img = tieImage(w, h);
    FilterRunner runner(img, w, h);
    const struct {
        bool maximum, packed;
    } table[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : table) {
        // Held through a ZAVMinValueFilter3x3 pointer so one loop body drives either class.
        std::unique_ptr<ZAVMinValueFilter3x3> f(c.maximum ? new ZAVMaxValueFilter3x3 : new ZAVMinValueFilter3x3);
        ASSERT_TRUE(c.packed ? f->initPacked() : f->init());
        EXPECT_TRUE(imagesNear(runner.run(f.get()), extremeRef(img, w, h, c.maximum), w, h, 0))
            << "max " << c.maximum << " packed " << c.packed;
    }
}

Pixels gradientImage(int w, int h) {
    return makeImage(w, h, [](int x, int y) {
        // Each channel grows at its own, partly quadratic rate; at x = 3, y = 2 the pixel is (133,
        // 85, 59, 255).
        return PixelRGBA{(x * 37 + y * 11) % 256, (x * x * 3 + y * 29) % 256, (y * y * 5 + x * 13) % 256, 255};
    });
}

TEST_F(Stylize, SobelMatchesReference) {
    const int w = 20, h = 16;
    const Pixels img = gradientImage(w, h);
    FilterRunner runner(img, w, h);
    for (float intensity : {1.0f, 0.4f}) {
        ZAVEdgeSobelFilter f;
        ASSERT_TRUE(f.init());
        f.setStride(1.0f);
        f.setIntensity(intensity);
        const Pixels expected = makeImage(w, h, [&](int x, int y) {
            PixelRGBA out{0, 0, 0, 255};
            for (int k = 0; k < 3; ++k) {
                auto c = [&](int dx, int dy) { return at(img, w, h, x + dx, y + dy)[k] / 255.0f; };
                // hh differences the row above (dy = +1) against the row below, vv the right
                // column against the left, per channel with a one-pixel stride.
                const float hh = -c(-1, -1) - 2 * c(0, -1) - c(1, -1) + c(-1, 1) + 2 * c(0, 1) + c(1, 1);
                const float vv = -c(-1, -1) + c(1, -1) - 2 * c(-1, 0) + 2 * c(1, 0) - c(-1, 1) + c(1, 1);
                const float s = c(0, 0);
                // Moves from the source towards the gradient magnitude by intensity: s = 0.5 and
                // magnitude 1.0 give 0.5 + 0.5 × 0.4 = 0.7 at intensity 0.4.
                out[k] = unitByte(s + (std::sqrt(hh * hh + vv * vv) - s) * intensity);
            }
            return out;
        });
        EXPECT_TRUE(imagesNear(runner.run(&f), expected, w, h, 2)) << intensity;
    }
}

TEST_F(Stylize, EmbossMatchesReference) {
    const int w = 20, h = 16;
    const Pixels img = gradientImage(w, h);
    FilterRunner runner(img, w, h);
    const struct {
        float angle;
        int dx, dy;
        float intensity;
    } table[] = {{0.0f, 2, 0, 1.0f}, {1.5707964f, 0, 2, 0.7f}, {3.1415927f, -2, 0, 1.0f}};
    // Each angle is paired with the neighbour offset the reference reads: angle 0 two pixels
    // right, a quarter turn two pixels up, a half turn two pixels left.
    for (const auto& c : table) {
        ZAVEmbossFilter f;
        ASSERT_TRUE(f.init());
        f.setNormAngle(c.angle);
        f.setIntensity(c.intensity);
        const Pixels expected = makeImage(w, h, [&](int x, int y) {
            const PixelRGBA s = at(img, w, h, x, y), n = at(img, w, h, x + c.dx, y + c.dy);
            float f3 = 0;
            // Mean over the channels of (neighbour − source) + 0.5, one grey for all channels;
            // equal neighbours give exactly 0.5.
            for (int k = 0; k < 3; ++k) f3 += (n[k] - s[k]) / 255.0f + 0.5f;
            f3 /= 3;
            PixelRGBA out{0, 0, 0, 255};
            for (int k = 0; k < 3; ++k) out[k] = unitByte(s[k] / 255.0f + (f3 - s[k] / 255.0f) * c.intensity);
            return out;
        });
        EXPECT_TRUE(imagesNear(runner.run(&f), expected, w, h, 2)) << c.angle;
    }
    // A flat colour embosses to mid grey.
    FilterRunner flat(solidImage(8, 8, 30, 90, 200), 8, 8);
    // A flat image gives f3 = 0.5 for any angle, and 0.5 × 255 = 127.5, hence 128 with a tolerance
    // of 1.
    ZAVEmbossFilter f;
    ASSERT_TRUE(f.init());
    EXPECT_TRUE(imagesNear(flat.run(&f), solidImage(8, 8, 128, 128, 128), 8, 8, 1));
}

TEST_F(Stylize, SketchDividesByTheMaximum) {
    const int w = 24, h = 16;
    const Pixels img = gradientImage(w, h);
    const Pixels mx = extremeRef(img, w, h, true);
    FilterRunner runner(img, w, h);
    ZAVSketchFilter f;
    ASSERT_TRUE(f.init());
    for (float intensity : {1.0f, 0.5f}) {
        f.setIntensity(intensity);
        const Pixels expected = makeImage(w, h, [&](int x, int y) {
            const PixelRGBA s = px(img, w, x, y);
            // Source luma over the 3x3 maximum luma, capped at 1; the 0.001 avoids dividing by
            // zero on black. Luma 0.4 under a maximum of 0.5 gives 0.4 / 0.501 ≈ 0.798.
            const float b = std::min(lum(s) / (lum(px(mx, w, x, y)) + 0.001f), 1.0f);
            PixelRGBA out{0, 0, 0, s[3]};
            for (int k = 0; k < 3; ++k) out[k] = unitByte(s[k] / 255.0f + (b - s[k] / 255.0f) * intensity);
            return out;
        });
        EXPECT_TRUE(imagesNear(runner.run(&f), expected, w, h, 2)) << intensity;
    }
    // A new size remakes the intermediate texture.
    FilterRunner other(solidImage(10, 6, 100, 100, 100), 10, 6);
    f.setIntensity(1.0f);
    // Grey 100 is its own maximum, so b = 0.392 / 0.393 ≈ 0.9975, about 254.4 as a byte, hence 254
    // rather than 255.
    EXPECT_TRUE(imagesNear(other.run(&f), solidImage(10, 6, 254, 254, 254), 10, 6, 1));
}

TEST_F(Stylize, HazeRemovesAColourAlongTheHeight) {
    const int w = 8, h = 16;
    FilterRunner runner(solidImage(w, h, 128, 160, 200), w, h);
    std::unique_ptr<ZAVHazeFilter> f(createHazeFilter());
    ASSERT_TRUE(f);
    // The defaults: distance 0.2, no slope, white haze.
    const float g = 128 / 255.0f;
    // With no slope d = 0.2 everywhere and the haze is white, so red is (0.502 − 0.2) / 0.8 ≈
    // 0.378.
    EXPECT_EQ(px(runner.run(f.get()), w, 3, 3)[0], unitByte((g - 0.2f) / 0.8f));
    f->setHazeDistance(0.1f);
    f->setHazeSlope(0.4f);
    f->setHazeColor(0.5f, 0.8f, 1.0f);
    const float hc[3] = {0.5f, 0.8f, 1.0f}, src[3] = {128 / 255.0f, 160 / 255.0f, 200 / 255.0f};
    const Pixels expected = makeImage(w, h, [&](int, int y) {
        // d grows with the row's centre height; at the top row d = 15.5 / 16 × 0.4 + 0.1 = 0.4875,
        // and blue becomes (0.784 − 0.4875) / 0.5125 ≈ 0.579.
        const float d = (y + 0.5f) / h * 0.4f + 0.1f;
        PixelRGBA out{0, 0, 0, 255};
        for (int k = 0; k < 3; ++k) out[k] = unitByte((src[k] - d * hc[k]) / (1 - d));
        return out;
    });
    EXPECT_TRUE(imagesNear(runner.run(f.get()), expected, w, h, 2));
}

// Cells of 8 x 8 pixels on a 64 x 32 image, each cell one colour.
Pixels cellImage(int w, int h) {
    const PixelRGBA colours[] = {{0, 51, 128, 255}, {255, 255, 255, 200}, {51, 128, 0, 255}, {128, 0, 51, 255}};
    // The second colour has alpha 200, so the dot tests also check that alpha passes through.
    return makeImage(w, h, [&](int x, int y) { return colours[(x / 8 + y / 8) % 4]; });
}

TEST_F(Stylize, HalftoneDrawsRoundDotsInSquareCells) {
    const int w = 64, h = 32, cell = 8;
    const Pixels img = cellImage(w, h);
    FilterRunner runner(img, w, h);
    ZAVHalftoneFilter f;
    ASSERT_TRUE(f.init());
    f.setDotSize(static_cast<float>(cell));
    const Pixels expected = makeImage(w, h, [&](int x, int y) {
        const PixelRGBA c = px(img, w, x, y);
        const float d = std::hypot(x % cell + 0.5f - cell / 2.0f, y % cell + 0.5f - cell / 2.0f);
        PixelRGBA out{0, 0, 0, c[3]};
        // Per channel, a black dot of radius cell × (1 − value) / 2: a channel at 0 gives radius
        // 4, so cell-centre pixels (d ≈ 0.71) are black and corner pixels (d ≈ 4.95) white; at 255
        // the radius is 0 and every pixel is white.
        for (int k = 0; k < 3; ++k) out[k] = d <= cell * (1 - c[k] / 255.0f) * 0.5f ? 0 : 255;
        return out;
    });
    EXPECT_TRUE(imagesNear(runner.run(&f), expected, w, h, 0));
}

TEST_F(Stylize, PolkaDotDrawsRoundDots) {
    const int w = 64, h = 32, cell = 8;
    const Pixels img = cellImage(w, h);
    FilterRunner runner(img, w, h);
    ZAVPolkaDotFilter f;
    ASSERT_TRUE(f.init());
    // Dot size 1 after init: every pixel is its own cell centre.
    EXPECT_TRUE(imagesNear(runner.run(&f), img, w, h, 0));
    f.setDotSize(static_cast<float>(cell));
    f.setDotScaling(0.8f);
    const Pixels expected = makeImage(w, h, [&](int x, int y) {
        const PixelRGBA c = px(img, w, x, y);
        const float d = std::hypot(x % cell + 0.5f - cell / 2.0f, y % cell + 0.5f - cell / 2.0f);
        // Radius 8 × 0.5 × 0.8 = 3.2: pixel (6, 3) of a cell lies 2.55 from the centre and keeps
        // its colour, while pixel (7, 3) lies 3.54 away and turns black.
        const bool inside = d <= cell * 0.5f * 0.8f;
        return PixelRGBA{inside ? c[0] : 0, inside ? c[1] : 0, inside ? c[2] : 0, c[3]};
    });
    EXPECT_TRUE(imagesNear(runner.run(&f), expected, w, h, 0));
}

TEST_F(Stylize, CrosshatchLineSetsByLuminance) {
    const int n = 32;
    const int greys[] = {255, 200, 150, 100, 30};  // 0, 1, 2, 3 and 4 line sets
    const Pixels img = makeImage(n, n, [&](int x, int) {
        // Seven-column bands, with the last also taking columns 28 to 31; lumas 1.0, 0.78, 0.59,
        // 0.39 and 0.12 fall on successive sides of the 0.999, 0.75, 0.5 and 0.3 thresholds below.
        const int g = greys[std::min(x / 7, 4)];
        return PixelRGBA{g, g, g, 255};
    });
    FilterRunner runner(img, n, n);
    ZAVCrosshatchFilter f;
    ASSERT_TRUE(f.init());
    const double spacing = 0.25, width = 0.04;
    f.setCrossHatchSpacing(static_cast<float>(spacing));
    f.setLineWidth(static_cast<float>(width));
    // Floored modulo, non-negative for positive b, since u − v can be negative: fmod(−0.1, 0.25)
    // gives 0.15 here where std::fmod gives −0.1.
    auto fmod = [](double a, double b) { return a - b * std::floor(a / b); };
    const Pixels expected = makeImage(n, n, [&](int x, int y) {
        const double u = (x + 0.5) / n, v = (y + 0.5) / n;
        const double l = lum(px(img, n, x, y));
        // Each threshold passed adds a line family along u + v or u − v, the last two shifted by
        // half a spacing; a pixel is ink when its centre lies within width of an active line.
        bool ink = (l < 0.999 && fmod(u + v, spacing) <= width) || (l < 0.75 && fmod(u - v, spacing) <= width) ||
                   (l < 0.5 && fmod(u + v - spacing / 2, spacing) <= width) ||
                   (l < 0.3 && fmod(u - v - spacing / 2, spacing) <= width);
        return ink ? PixelRGBA{0, 0, 0, 255} : PixelRGBA{255, 255, 255, 255};
    });
    EXPECT_TRUE(imagesNear(runner.run(&f), expected, n, n, 0));
}

}  // namespace
