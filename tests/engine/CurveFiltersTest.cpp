// Tests of the curve mathematics and the curve filters' rendered tables.

#include <cmath>
#include <vector>

#include "source/filters/zavCurveFilters.h"
#include "source/filters/zavCurveMath.h"
#include "tests/engine/zavFilterTestUtil.h"

using namespace ZAV;
using namespace zavtest;

namespace {

std::vector<float> spline(std::vector<ZAVCurvePoint> pts) {
    std::vector<float> v(256, -1.0f);
    EXPECT_TRUE(zavGenCurve(v.data(), pts.data(), static_cast<int>(pts.size()), 1, 0));
    return v;
}

struct SplineCase {
    const char* name;
    std::vector<ZAVCurvePoint> points;
    std::function<float(float)> expected;  // of t = j / 255
    float tolerance;
};

TEST(CurveMath, SplineTable) {
    const SplineCase cases[] = {
        {"identity", {{0, 0}, {1, 1}}, [](float t) { return t; }, 1e-6f},
        {"inverse", {{0, 1}, {1, 0}}, [](float t) { return 1 - t; }, 1e-6f},
        {"straight line through two inner points holds the ends",
         {{0.25f, 0.2f}, {0.75f, 0.6f}},
         [](float t) { return t <= 0.25f ? 0.2f : t >= 0.75f ? 0.6f : 0.2f + (t - 0.25f) * 0.8f; }, 1e-5f},
        // Three points on one line: the natural spline is that line.
        {"collinear", {{0, 0.1f}, {0.5f, 0.5f}, {1, 0.9f}}, [](float t) { return 0.1f + 0.8f * t; }, 1e-5f},
        {"unsorted points are ordered", {{1, 0.9f}, {0, 0.1f}, {0.5f, 0.5f}}, [](float t) { return 0.1f + 0.8f * t; },
         1e-5f},
        {"a repeated x keeps its first point",
         {{0, 0}, {0.5f, 0.5f}, {0.5f, 0.9f}, {1, 1}}, [](float t) { return t; }, 1e-5f},
    };
    for (const SplineCase& c : cases) {
        const std::vector<float> v = spline(c.points);
        for (int j = 0; j < 256; ++j) {
            const float t = j / 255.0f;
            ASSERT_NEAR(v[j], c.expected(t), c.tolerance) << c.name << " at level " << j;
            ASSERT_FALSE(std::isnan(v[j])) << c.name;
        }
    }
}

TEST(CurveMath, OvershootIsClampedAndMatchesTheNaturalSpline) {
    const std::vector<ZAVCurvePoint> pts = {{0, 0}, {0.3f, 0.95f}, {0.5f, 0.05f}, {1, 1}};
    const std::vector<float> v = spline(pts);
    // Reference: solve the natural spline's tridiagonal system in double precision.
    const int n = 4;
    double x[n], y[n], m[n] = {0, 0, 0, 0};
    for (int i = 0; i < n; ++i) x[i] = pts[i].x, y[i] = pts[i].y;
    // Interior second derivatives m1, m2 from the 2x2 system.
    auto rhs = [&](int i) { return 6 * ((y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1])); };
    const double a11 = 2 * (x[2] - x[0]), a12 = x[2] - x[1], a21 = x[2] - x[1], a22 = 2 * (x[3] - x[1]);
    const double det = a11 * a22 - a12 * a21;
    m[1] = (rhs(1) * a22 - a12 * rhs(2)) / det;
    m[2] = (a11 * rhs(2) - a21 * rhs(1)) / det;
    bool clampedLow = false, clampedHigh = false;
    for (int j = 0; j < 256; ++j) {
        const double t = j / 255.0;
        int k = 1;
        while (k < n - 1 && x[k] < t) ++k;
        const double h = x[k] - x[k - 1], a = (x[k] - t) / h, b = (t - x[k - 1]) / h;
        double s = a * y[k - 1] + b * y[k] + h * h * ((a * a * a - a) * m[k - 1] + (b * b * b - b) * m[k]) / 6;
        if (s < 0) clampedLow = true;
        if (s > 1) clampedHigh = true;
        s = std::min(1.0, std::max(0.0, s));
        ASSERT_NEAR(v[j], s, 1e-4) << "level " << j;
    }
    EXPECT_TRUE(clampedLow || clampedHigh) << "the case must overshoot to test the clamp";
}

TEST(CurveMath, DegenerateInputNeverGivesNaN) {
    // All points on one x: a constant curve, no division by zero.
    std::vector<ZAVCurvePoint> same = {{0.5f, 0.3f}, {0.5f, 0.7f}, {0.5f, 0.9f}};
    const std::vector<float> v = spline(same);
    for (float f : v) ASSERT_FLOAT_EQ(f, 0.3f);
    std::vector<ZAVCurvePoint> withNaN = {{0, 0}, {NAN, 0.5f}, {1, 1}};
    const std::vector<float> w = spline(withNaN);
    for (int j = 0; j < 256; ++j) ASSERT_NEAR(w[j], j / 255.0f, 1e-5f);
    float dummy[256];
    EXPECT_FALSE(zavGenCurve(dummy, nullptr, 0, 1, 0));
}

TEST(CurveMath, ComposeResizeAndBytes) {
    // Composition: a curve applied twice is the table of the table, with truncated indices.
    ZAVCurveTable table = zavIdentityCurve();
    ZAVCurveChannel gamma(256);
    for (int i = 0; i < 256; ++i) gamma[i] = std::sqrt(i / 255.0f);
    zavMergeCurve(table, gamma, 1);
    zavMergeCurve(table, gamma, 1);
    for (int i = 0; i < 256; ++i) {
        const float once = gamma[i];
        const float twice = gamma[std::min(static_cast<int>(once * 255.0f), 255)];
        ASSERT_FLOAT_EQ(table[i][1], twice) << i;
        ASSERT_FLOAT_EQ(table[i][0], i / 255.0f) << "other channels untouched";
    }
    // Merging into an empty table starts from the identity.
    ZAVCurveTable empty;
    zavMergeCurve(empty, gamma, 2);
    ASSERT_EQ(empty.size(), 256u);
    EXPECT_FLOAT_EQ(empty[100][2], gamma[100]);

    // Resampling 64 entries to 256 takes the nearest-lower entry.
    ZAVCurveTable small = zavIdentityCurve(64);
    zavResizeCurve(small, 256);
    for (int i = 0; i < 256; ++i) ASSERT_FLOAT_EQ(small[i][0], static_cast<int>(63.0f / 255.0f * i) / 63.0f) << i;

    // Bytes: truncated, and clamped instead of wrapping.
    ZAVCurveTable t = zavIdentityCurve();
    t[0] = {-0.5f, 1.7f, NAN};
    t[1] = {0.999f, 0.5f, 1.0f};
    const auto bytes = zavCurveTableBytes(t);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 255);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], 254);
    EXPECT_EQ(bytes[4], 127);
    EXPECT_EQ(bytes[5], 255);
    EXPECT_EQ(bytes[3 * 200], 200);
}

class CurveFilters : public GLTest {};

// Bilinear sample of the 256x1 curve texture at x = c (what GL_LINEAR does).
float sampleLinear(const std::array<uint8_t, 768>& bytes, int channel, float c) {
    const float u = c * 256.0f - 0.5f;
    const int i0 = static_cast<int>(std::floor(u));
    const float f = u - i0;
    const int a = std::clamp(i0, 0, 255), b = std::clamp(i0 + 1, 0, 255);
    return (bytes[a * 3 + channel] * (1 - f) + bytes[b * 3 + channel] * f) / 255.0f;
}

TEST_F(CurveFilters, TextureCurvesRenderTheirTables) {
    // An overshooting curve on red (clamped), an inverse on blue, green composed twice.
    const ZAVCurvePoint over[] = {{0, 0}, {0.25f, 0.5f}, {0.5f, 0.2f}, {1, 1}};
    const ZAVCurvePoint inv[] = {{0, 1}, {1, 0}};
    const ZAVCurvePoint lift[] = {{0, 0.2f}, {1, 1}};
    std::unique_ptr<ZAVMoreCurveTexFilter> more(ZAVMoreCurveTexFilter::create());
    ASSERT_TRUE(more);
    more->pushPointsR(over, 4);
    more->pushPointsB(inv, 2);
    more->pushPointsG(lift, 2);
    more->pushPointsG(lift, 2);
    more->pushPointsR(over, 1);  // a single point changes nothing
    more->flush();
    const auto bytes = zavCurveTableBytes(more->curveTable());
    EXPECT_TRUE(filterMatches(
        more.get(),
        [&](RGBA c, int, int) {
            return RGBA{sampleLinear(bytes, 0, c.r), sampleLinear(bytes, 1, c.g), sampleLinear(bytes, 2, c.b), c.a};
        },
        2));
    // The composed green: lift applied twice.
    const float g1 = 0.2f + 0.8f * (100 / 255.0f);
    EXPECT_NEAR(more->curveTable()[100][1], 0.2f + 0.8f * (static_cast<int>(g1 * 255) / 255.0f), 1e-5f);

    // The replacing setters of the single curve filter.
    std::unique_ptr<ZAVCurveTexFilter> single(ZAVCurveTexFilter::create());
    ASSERT_TRUE(single);
    EXPECT_TRUE(single->setPoints(inv, 2));
    const auto invBytes = zavCurveTableBytes(single->curveTable());
    EXPECT_TRUE(filterMatches(
        single.get(),
        [&](RGBA c, int, int) {
            return RGBA{sampleLinear(invBytes, 0, c.r), sampleLinear(invBytes, 1, c.g), sampleLinear(invBytes, 2, c.b),
                        c.a};
        },
        2));
}

TEST_F(CurveFilters, ReplacingSettersAndTheirMessages) {
    LogCapture log;
    std::unique_ptr<ZAVCurveTexFilter> f(ZAVCurveTexFilter::create());
    ASSERT_TRUE(f);
    const ZAVCurvePoint inv[] = {{0, 1}, {1, 0}};
    ASSERT_TRUE(f->setPointsG(inv, 2));
    EXPECT_FLOAT_EQ(f->curveTable()[0][1], 1.0f);
    // One point: every channel back to the identity, with the message.
    EXPECT_FALSE(f->setPointsR(inv, 1));
    EXPECT_FLOAT_EQ(f->curveTable()[0][1], 0.0f);
    EXPECT_TRUE(log.contains("Invalid Curve Points! Ptr: "));
    EXPECT_TRUE(log.contains(", Count: 1\n\n❌❌❌\n"));
    log.clear();
    ASSERT_TRUE(f->setPointsB(inv, 2));
    EXPECT_FALSE(f->setPoints(inv, 1));  // leaves the table alone, tight frame
    EXPECT_FLOAT_EQ(f->curveTable()[0][2], 1.0f);
    EXPECT_TRUE(log.contains(", Count: 1\n❌❌❌\n"));
    EXPECT_FALSE(f->setPointsRGB(inv, 2, nullptr, 0, inv, 2));
    EXPECT_TRUE(log.contains("Invalid Curve Points!\nR: "));
    EXPECT_FLOAT_EQ(f->curveTable()[0][2], 0.0f);

    // Arrays of 64 entries stay 64 long; the texture gets their resampling.
    std::vector<float> ramp(64);
    for (int i = 0; i < 64; ++i) ramp[i] = 1.0f - i / 63.0f;
    EXPECT_TRUE(f->setCurveArrays(ramp.data(), 64, nullptr, 0, nullptr, 0));
    EXPECT_EQ(f->curveTable().size(), 64u);
    EXPECT_FALSE(f->setCurveArrays(ramp.data(), 1, nullptr, 0, nullptr, 0));
    EXPECT_EQ(f->curveTable().size(), 256u);
}

TEST_F(CurveFilters, ReplacedTextureIsDeleted) {
    std::unique_ptr<ZAVCurveTexFilter> f(ZAVCurveTexFilter::create());
    ASSERT_TRUE(f);
    const GLuint own = f->curveTexture();
    ASSERT_NE(own, 0u);
    // A lookup image used as a curve: black at the left, white at the right of a 256x1 strip.
    Pixels strip = makeImage(256, 1, [](int x, int) { return std::array<int, 4>{255 - x, x, 255 - x, 255}; });
    const GLuint t = uploadRGBA(strip, 256, 1, GL_LINEAR);
    f->setCurveTexture(t);
    EXPECT_FALSE(glIsTexture(own));
    f->setCurveTexture(t);  // the same texture again is kept
    EXPECT_TRUE(glIsTexture(t));
    std::array<uint8_t, 768> bytes{};
    for (int i = 0; i < 256; ++i) bytes[i * 3] = 255 - i, bytes[i * 3 + 1] = i, bytes[i * 3 + 2] = 255 - i;
    EXPECT_TRUE(filterMatches(
        f.get(),
        [&](RGBA c, int, int) {
            return RGBA{sampleLinear(bytes, 0, c.r), sampleLinear(bytes, 1, c.g), sampleLinear(bytes, 2, c.b), c.a};
        },
        2));
    f.reset();
    EXPECT_FALSE(glIsTexture(t));
}

}  // namespace
