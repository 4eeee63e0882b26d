// Tests of the dynamic filters: their per-render state and the pixels of each frame.

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "source/filters/zavDynamicFilters.h"
#include "tests/engine/zavFilterRunner.h"

using namespace ZAV;
using namespace zavtest;

namespace {

// Drives each dynamic filter through repeated renders and checks both its exposed per-render state
// and the pixels it draws. Each test keeps a local copy of the filter's update rule (wave phase,
// zoom, scaling, or a frame history with its delay counter) and compares the two after every
// render. The test therefore updates its copy only after the render it mirrors. rampImage gives a
// red channel that rises by 8 per column, and rampAt predicts a linear sample of it at a texture
// coordinate.
class Dynamic : public GLTest {};

using PixelRGBA = std::array<int, 4>;

// Red grows by 8 per column: bilinear sampling of it is exact linear interpolation.
Pixels rampImage(int w, int h) {
    return makeImage(w, h, [](int x, int) { return PixelRGBA{x * 8, 40, 200, 255}; });
}
// Texel i has its centre at (i + 0.5) / w, so u * w - 0.5 is the fractional column; e.g. w = 32
// and u = 0.5 give column 15.5 and red 124. The result is clamped to the first and last columns.
float rampAt(float u, int w) { return std::clamp(8.0f * (u * w - 0.5f), 0.0f, 8.0f * (w - 1)); }

TEST_F(Dynamic, WavePhaseSequenceAndSampling) {
    const int w = 32, h = 8;
    FilterRunner runner(rampImage(w, h), w, h);
    std::unique_ptr<ZAVDynamicWaveFilter> f(createDynamicWaveFilter());
    ASSERT_TRUE(f);
    // Defaults before any speed is set: angle 20, strength 0.01 and no automatic motion.
    EXPECT_EQ(f->angle(), 20.0f);
    EXPECT_EQ(f->strength(), 0.01f);
    EXPECT_FALSE(f->autoMotion());
    f->setAutoMotionSpeed(0.5f);
    // The phase grows by the speed per render and wraps after passing angle x 3.14159.
    float motion = 0.0f;
    bool wrapped = false;
    // With 140 renders at 0.5 the phase passes 20 x 3.14159 = 62.83 at render 126 (63), wrapping
    // to about 0.17.
    for (int k = 1; k <= 140; ++k) {
        runner.runAgain(f.get());
        motion += 0.5f;
        if (motion > 20.0f * 3.14159f) {
            motion -= 20.0f * 3.14159f;
            wrapped = true;
        }
        ASSERT_FLOAT_EQ(f->motion(), motion) << "render " << k;
    }
    EXPECT_TRUE(wrapped);
    // A negative speed stops the motion and keeps the phase.
    f->setAutoMotionSpeed(-1.0f);
    EXPECT_FALSE(f->autoMotion());
    runner.runAgain(f.get());
    EXPECT_FLOAT_EQ(f->motion(), motion);

    // A still wave: each pixel samples the ramp at x + strength * sin(motion + x * angle).
    f->setMotion(0.7f);
    f->setAngle(6.0f);
    f->setStrength(0.05f);
    const Pixels out = runner.run(f.get());
    for (int x = 0; x < w; ++x) {
        const float u = (x + 0.5f) / w;
        // A strength of 0.05 shifts the sample by at most 1.6 columns at w = 32; two levels of
        // tolerance allow for rounding.
        const float expected = rampAt(u + 0.05f * std::sin(0.7f + u * 6.0f), w);
        EXPECT_NEAR(px(out, w, x, 3)[0], expected, 2.0) << x;
    }
}

// Renders solid frames of red level 10 * (i + 1) and checks each result against
// the trail's weights: stored frame j (1 = oldest) j steps, the current one k + 1.
TEST_F(Dynamic, MotionFlowWeightsOverFrames) {
    const int w = 8, h = 8;
    const struct {
        int frames, delay;
    } table[] = {{3, 0}, {1, 0}, {2, 2}};
    for (const auto& c : table) {
        std::unique_ptr<ZAVMotionFlowFilter> f(createMotionFlowFilter());
        ASSERT_TRUE(f);
        f->setTotalFrames(c.frames);
        f->setFrameDelay(c.delay);
        // The weights step x 1 to step x (n + 1) add up to step x (n + 1)(n + 2) / 2 = 1; e.g. 3
        // frames give a step of 0.1 and weights 0.1, 0.2, 0.3, 0.4.
        const float step = 2.0f / ((c.frames + 1) * (c.frames + 2));
        EXPECT_FLOAT_EQ(f->alphaStep(), step);
        ZAVImageHandler handler;
        std::vector<int> history;
        int counter = 0;
        for (int i = 0; i < 10; ++i) {
            const int level = 10 * (i + 1);
            const Pixels frame = solidImage(w, h, level, 0, 0, 255);
            ASSERT_TRUE(handler.initWithRawBufferData(frame.data(), w, h, 3, false));
            ASSERT_TRUE(handler.runSingleFilter(f.get()));
            Pixels out(w * h * 4);
            ASSERT_TRUE(handler.readResultPixels(out.data(), 3));
            float red = 0, alpha = 0;
            for (size_t j = 0; j < history.size(); ++j) {
                red += history[j] * step * (j + 1);
                alpha += 255 * step * (j + 1);
            }
            red += level * step * (history.size() + 1);
            alpha += 255 * step * (history.size() + 1);
            const PixelRGBA p = px(out, w, 4, 4);
            // The tolerance grows by half a level for each stored frame that adds its own
            // rounding.
            const double tolerance = 1.0 + 0.5 * history.size();
            EXPECT_NEAR(p[0], red, tolerance) << "frames " << c.frames << " render " << i;
            EXPECT_NEAR(p[3], alpha, tolerance) << "frames " << c.frames << " render " << i;
            // The current frame is stored only once the counter has reached the delay: a delay of
            // 2 stores one frame in three. Past the frame count, the oldest frame is dropped.
            if (counter < c.delay) {
                ++counter;
            } else {
                counter = 0;
                history.push_back(level);
                if (history.size() > static_cast<size_t>(c.frames)) history.erase(history.begin());
            }
            EXPECT_EQ(f->historySize(), history.size());
        }
    }
}

TEST_F(Dynamic, MotionFlowHistoryLimitsAndResets) {
    std::unique_ptr<ZAVMotionFlowFilter> f(createMotionFlowFilter());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->totalFrames(), 10);
    // The default of 10 frames gives a step of 2 / (11 x 12).
    EXPECT_FLOAT_EQ(f->alphaStep(), 2.0f / 132.0f);
    // Oversized counts, including the int maximum where n + 1 would overflow, are capped at
    // kMaxTotalFrames, and the step stays finite and positive.
    for (int huge : {ZAVMotionFlowFilter::kMaxTotalFrames + 1, 100000, 2147483647}) {
        f->setTotalFrames(huge);
        EXPECT_EQ(f->totalFrames(), ZAVMotionFlowFilter::kMaxTotalFrames);
        EXPECT_TRUE(std::isfinite(f->alphaStep()) && f->alphaStep() > 0);
    }
    f->setTotalFrames(4);
    FilterRunner small(solidImage(8, 8, 100, 0, 0), 8, 8);
    for (int i = 0; i < 6; ++i) small.runAgain(f.get());
    EXPECT_EQ(f->historySize(), 4u);
    // A count of 0 empties the history but keeps the previous count of 4.
    f->setTotalFrames(0);  // empties and keeps the count
    EXPECT_EQ(f->historySize(), 0u);
    EXPECT_EQ(f->totalFrames(), 4);
    for (int i = 0; i < 3; ++i) small.runAgain(f.get());
    EXPECT_EQ(f->historySize(), 3u);
    // A new image size empties the history before drawing: only the current frame counts.
    FilterRunner other(solidImage(16, 8, 200, 0, 0), 16, 8);
    const Pixels out = other.run(f.get());
    // With an empty history the current frame weighs step x 1, so red is 200 x alphaStep.
    EXPECT_NEAR(px(out, 16, 3, 3)[0], 200 * f->alphaStep(), 1.0);
    EXPECT_EQ(f->historySize(), 1u);
}

TEST_F(Dynamic, MotionFlow2ZoomRampsUpAndDown) {
    std::unique_ptr<ZAVMotionFlow2Filter> f(createMotionFlow2Filter());
    ASSERT_TRUE(f);
    FilterRunner runner(rampImage(32, 8), 32, 8);
    // Mirrored rule: zoom grows by 0.1 per render, turns downward at 1.8, and stops at 1.0 once it
    // would drop below.
    float zoom = 1.0f, step = 0.1f;
    std::vector<float> seen;
    for (int i = 0; i < 20; ++i) {
        runner.runAgain(f.get());
        zoom += step;
        if (zoom >= 1.8f) {
            step = -std::fabs(step);
        } else if (zoom < 1.0f) {
            zoom = 1.0f;
            step = 0.0f;
        }
        ASSERT_FLOAT_EQ(f->zoom(), zoom) << i;
        seen.push_back(f->zoom());
    }
    EXPECT_NEAR(*std::max_element(seen.begin(), seen.end()), 1.8f, 1e-5);
    EXPECT_FLOAT_EQ(seen.back(), 1.0f);
    EXPECT_NEAR(seen[0], 1.1f, 1e-6);
}

TEST_F(Dynamic, SoulStuffScalingCycleAndGhost) {
    const int w = 32, h = 8;
    FilterRunner runner(rampImage(w, h), w, h);
    std::unique_ptr<ZAVSoulStuffFilter> f(createSoulStuffFilter());
    ASSERT_TRUE(f);
    f->setPosition(w / 2.0f, h / 2.0f);
    // Loop on: 1.1, 1.2, ..., 1.7, then 1.0, every 8 renders.
    float s = 1.0f;
    for (int k = 1; k <= 16; ++k) {
        const Pixels out = runner.run(f.get());
        s += 0.1f;
        if (s >= 1.8f) s = 1.0f;
        ASSERT_FLOAT_EQ(f->scaling(), s) << k;
        if (k % 8 == 0) {
            EXPECT_FLOAT_EQ(s, 1.0f);
        }
        // The ghost weight falls from 1 at scaling 1.0 to 0 at 1.8; e.g. 1.4 gives 0.5.
        const float ghostAlpha = 1.0f - (s - 1.0f) / 0.8f;
        for (int x = 0; x < w; x += 5) {
            const float u = (x + 0.5f) / w;
            // The ghost samples the ramp scaled by 1 / s about the centre, where the position was
            // set.
            const float ghost = rampAt((u - 0.5f) / s + 0.5f, w);
            const float expected = rampAt(u, w) * (1 - ghostAlpha) + ghost * ghostAlpha;
            EXPECT_NEAR(px(out, w, x, 4)[0], expected, 2.0) << "render " << k << " x " << x;
        }
    }
    // Loop off: the cycle ends at the first 1.0 and the image then passes through.
    std::unique_ptr<ZAVSoulStuffFilter> once(createSoulStuffFilter());
    ASSERT_TRUE(once);
    once->setLoop(false);
    const Pixels img = makeImage(w, h, [](int x, int y) { return PixelRGBA{x * 8, y * 30, 9, 120}; });
    FilterRunner still(img, w, h);
    // With looping off, eight renders end the cycle at 1.0; after that the image, including its
    // alpha of 120, comes back unchanged.
    for (int k = 1; k <= 8; ++k) still.run(once.get());
    EXPECT_FLOAT_EQ(once->scaling(), 1.0f);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(imagesNear(still.run(once.get()), img, w, h, 0));
}

}  // namespace
