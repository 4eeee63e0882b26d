// Tests of the frame renderer: converted frames, flipped results, filters, masks and ratios.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "ios/interfaces/movie/zavFrameRenderer.h"
#include "platform/media/zavPixelBuffer.h"
#include "tests/support/zavTestFilters.h"
#include "tests/support/zavTestSupport.h"

using namespace zavtest;
using ZAV::ZAVFrameRenderer;
using ZAV::ZAVPlatformImageRef;

namespace {

// Quadrants: red top-left, green top-right, blue bottom-left, white bottom-right (row 0 on top).
std::array<int, 4> quadrant(int x, int y, int w, int h) {
    const bool right = x >= w / 2, bottom = y >= h / 2;
    if (!right && !bottom) return {255, 0, 0, 255};
    if (right && !bottom) return {0, 255, 0, 255};
    if (!right && bottom) return {0, 0, 255, 255};
    return {255, 255, 255, 255};
}

std::shared_ptr<platform::PixelBuffer> quadrantFrame(int w, int h) {
    const Pixels rgba = makeImage(w, h, [&](int x, int y) { return quadrant(x, y, w, h); });
    auto buffer = platform::PixelBuffer::create(w, h, platform::kPixelFormat420f);
    EXPECT_TRUE(platform::encodeRGBAToNV12FullRange709(rgba.data(), w, h, *buffer));
    return buffer;
}

// What a subclass does per frame: convert, then filter under the render lock.
void processFrame(ZAVFrameRenderer& renderer, const std::shared_ptr<platform::PixelBuffer>& frame) {
    auto context = renderer.sharedContext();
    ASSERT_TRUE(context);
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        auto* handler = renderer.getVideoHandler();
        ASSERT_NE(handler, nullptr);
        ASSERT_TRUE(handler->updateFrameWithPixelBuffer(frame));
        std::lock_guard<std::mutex> lock(renderer.renderLock());
        handler->runFilters();
    });
}

ZAVPlatformImageRef shot(ZAVFrameRenderer& renderer) {
    auto promise = std::make_shared<std::promise<ZAVPlatformImageRef>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    renderer.takeShot([promise, calls](const ZAVPlatformImageRef& image) {
        if (calls->fetch_add(1) == 0) promise->set_value(image);
    });
    auto future = promise->get_future();
    EXPECT_EQ(future.wait_for(zavtest::kEventWait), std::future_status::ready);
    // Let the shot's block end before the test goes on (and may release the renderer).
    if (auto context = renderer.sharedContext()) context->syncProcessingQueue([] {});
    return future.get();
}

// Draws the result (through the renderer's drawer) into a w x h texture and reads it.
Pixels drawnResult(ZAVFrameRenderer& renderer, int w, int h, bool locked = true) {
    Pixels out;
    auto context = renderer.sharedContext();
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        GLuint texture = uploadRGBA(Pixels(size_t(w) * h * 4, 7), w, h);
        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glViewport(0, 0, w, h);
        if (locked)
            renderer.drawResult();
        else
            renderer.fastDrawResult();
        out = readBound(w, h);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &texture);
    });
    return out;
}

Pixels imagePixels(const ZAVPlatformImageRef& image) { return image->raster()->data(); }

// The image sampled with linear filtering at column ax * X + bx, row ay * Y + by.
Pixels resampled(const Pixels& p, int w, int h, double ax, double bx, double ay, double by) {
    auto at = [&](int x, int y, int k) {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return double(p[(size_t(y) * w + size_t(x)) * 4 + size_t(k)]);
    };
    return makeImage(w, h, [&](int X, int Y) {
        const double fx = ax * X + bx, fy = ay * Y + by;
        const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
        const double tx = fx - x0, ty = fy - y0;
        std::array<int, 4> c{};
        for (int k = 0; k < 4; ++k) {
            const double top = at(x0, y0, k) * (1 - tx) + at(x0 + 1, y0, k) * tx;
            const double bottom = at(x0, y0 + 1, k) * (1 - tx) + at(x0 + 1, y0 + 1, k) * tx;
            c[size_t(k)] = int(std::lround(top * (1 - ty) + bottom * ty));
        }
        return c;
    });
}

// Compares a quadrant picture away from the quadrant borders, where chroma is shared.
::testing::AssertionResult quadrantsNear(const Pixels& actual, const Pixels& expected, int w, int h, int tolerance) {
    Pixels a = actual, e = expected;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (std::abs(x - w / 2) <= 2 || std::abs(y - h / 2) <= 2)
                for (int k = 0; k < 4; ++k) a[(size_t(y) * w + size_t(x)) * 4 + size_t(k)] = e[(size_t(y) * w + size_t(x)) * 4 + size_t(k)];
    return imagesNear(a, e, w, h, tolerance);
}

class FrameRenderer : public GLTest {};

TEST_F(FrameRenderer, ShotGivesTheConvertedFrame) {
    auto renderer = ZAVFrameRenderer::initWithContext(nullptr);
    ASSERT_NE(renderer->getVideoHandler(), nullptr);
    const int w = 32, h = 16;
    processFrame(*renderer, quadrantFrame(w, h));
    ZAVPlatformImageRef image = shot(*renderer);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->raster()->width(), w);
    ASSERT_EQ(image->raster()->height(), h);
    const Pixels expected = makeImage(w, h, [&](int x, int y) { return quadrant(x, y, w, h); });
    EXPECT_TRUE(quadrantsNear(imagePixels(image), expected, w, h, 3));
}

// The result drawer flips vertically by default; with the lock or without.
TEST_F(FrameRenderer, DrawResultIsFlipped) {
    auto renderer = ZAVFrameRenderer::initWithContext(nullptr);
    const int w = 16, h = 16;
    processFrame(*renderer, quadrantFrame(w, h));
    const Pixels flipped = makeImage(w, h, [&](int x, int y) { return quadrant(x, h - 1 - y, w, h); });
    EXPECT_TRUE(quadrantsNear(drawnResult(*renderer, w, h), flipped, w, h, 3));
    EXPECT_TRUE(quadrantsNear(drawnResult(*renderer, w, h, false), flipped, w, h, 3));
}

TEST_F(FrameRenderer, FilterByAddressRunsOnFrames) {
    auto renderer = ZAVFrameRenderer::initWithContext(nullptr);
    int destroyed = 0;
    auto context = renderer->sharedContext();
    ZAV::ZAVImageFilterInterfaceAbstract* filter = nullptr;
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        filter = makeInvert(&destroyed);
    });
    ASSERT_NE(filter, nullptr);
    renderer->setFilterWithAddress(filter);
    const int w = 16, h = 8;
    processFrame(*renderer, quadrantFrame(w, h));
    const Pixels inverted = makeImage(w, h, [&](int x, int y) {
        auto c = quadrant(x, y, w, h);
        return std::array<int, 4>{255 - c[0], 255 - c[1], 255 - c[2], 255};
    });
    EXPECT_TRUE(quadrantsNear(imagePixels(shot(*renderer)), inverted, w, h, 3));
    // Replacing the list deletes the previous filter.
    renderer->setFilterWithAddress(nullptr);
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(renderer->getVideoHandler()->filters().empty());
}

TEST_F(FrameRenderer, FilterWithConfigCases) {
    auto renderer = ZAVFrameRenderer::initWithContext(nullptr);
    {
        LogCapture log;
        renderer->setFilterWithConfig("@adjust brightness 0.2");
        EXPECT_FALSE(renderer->getVideoHandler()->filters().empty());
        EXPECT_FALSE(log.contains("failed"));
    }
    {
        LogCapture log;
        renderer->setFilterWithConfig("");
        EXPECT_TRUE(renderer->getVideoHandler()->filters().empty());
        EXPECT_EQ(log.text().find("❌"), std::string::npos) << log.text();
    }
    renderer->setFilterWithConfig("@adjust brightness 0.2");
    {
        LogCapture log;
        renderer->setFilterWithConfig("@nosuchthing 1 2 3");
        EXPECT_TRUE(renderer->getVideoHandler()->filters().empty());
        EXPECT_EQ(log.count("setFilterWithConfig failed!"), 1) << log.text();
    }
    // The intensity reaches every filter: 0 leaves the frame as it is.
    renderer->setFilterWithConfig("@adjust brightness 0.5");
    renderer->setFilterIntensity(0.0f);
    const int w = 16, h = 8;
    processFrame(*renderer, quadrantFrame(w, h));
    const Pixels plain = makeImage(w, h, [&](int x, int y) { return quadrant(x, y, w, h); });
    EXPECT_TRUE(quadrantsNear(imagePixels(shot(*renderer)), plain, w, h, 3));
}

// Mask ratio 2: the drawer's flip scale becomes (0.5, -1) (the centre half of the
// width stretched); 0.5 gives (1, -0.5). Turning the mask off restores (1, -1).
TEST_F(FrameRenderer, MaskSwitchAndRatio) {
    auto renderer = ZAVFrameRenderer::initWithContext(nullptr);
    const int w = 16, h = 16;
    // Columns carry their index, rows theirs: the drawn coordinates are then readable.
    const Pixels source = makeImage(w, h, [&](int x, int y) { return std::array<int, 4>{x * 16, y * 16, 0, 255}; });
    auto frame = platform::PixelBuffer::create(w, h, platform::kPixelFormat420f);
    ASSERT_TRUE(platform::encodeRGBAToNV12FullRange709(source.data(), w, h, *frame));
    processFrame(*renderer, frame);
    const Pixels plain = drawnResult(*renderer, w, h);

    {
        LogCapture log;
        renderer->setMaskTexture(0, 1.0f);  // no mask yet: nothing changes
        EXPECT_FALSE(renderer->isUsingMask());
        EXPECT_TRUE(imagesNear(drawnResult(*renderer, w, h), plain, w, h, 0));
    }
    auto context = renderer->sharedContext();
    GLuint white = 0;
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        white = uploadRGBA(solidImage(4, 4, 255, 255, 255), 4, 4);
    });
    renderer->setMaskTexture(white, 2.0f);
    EXPECT_TRUE(renderer->isUsingMask());
    // Drawn column X samples texture x = 0.25 + (X + 0.5) / (2 w): plain column 3.75 + X / 2
    // (linear filtering between columns); rows stay as in the plain result.
    EXPECT_TRUE(imagesNear(drawnResult(*renderer, w, h), resampled(plain, w, h, 0.5, 3.75, 1.0, 0.0), w, h, 6));

    // The ratio is set by callers on the renderer's queue.
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        renderer->setMaskTextureRatio(0.5f);
    });
    // Drawn row Y: plain row 3.75 + Y / 2.
    EXPECT_TRUE(imagesNear(drawnResult(*renderer, w, h), resampled(plain, w, h, 1.0, 0.0, 0.5, 3.75), w, h, 6));

    renderer->setMaskTexture(0, 1.0f);
    EXPECT_FALSE(renderer->isUsingMask());
    EXPECT_TRUE(imagesNear(drawnResult(*renderer, w, h), plain, w, h, 0));
}

TEST_F(FrameRenderer, ReverseTargetSizeAppliesFromTheNextFrame) {
    auto renderer = ZAVFrameRenderer::initWithContext(nullptr);
    processFrame(*renderer, quadrantFrame(1280, 720));
    EXPECT_EQ(renderer->getVideoHandler()->width(), 1280);
    renderer->setReverseTargetSize(true);
    EXPECT_TRUE(renderer->reverseTargetSize());
    processFrame(*renderer, quadrantFrame(1280, 720));
    EXPECT_EQ(renderer->getVideoHandler()->width(), 720);
    EXPECT_EQ(renderer->getVideoHandler()->height(), 1280);
    ZAVPlatformImageRef image = shot(*renderer);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->raster()->width(), 720);
    EXPECT_EQ(image->raster()->height(), 1280);
}

TEST_F(FrameRenderer, ShotBeforeAnyFrameGivesNone) {
    auto renderer = ZAVFrameRenderer::initWithContext(nullptr);
    EXPECT_FALSE(shot(*renderer));
}

// A cleared renderer is spent: a shot answers at once, exactly once, with none;
// the other operations do nothing and a filter handed over is released.
TEST_F(FrameRenderer, ClearedRendererIsSpent) {
    auto renderer = ZAVFrameRenderer::initWithContext(nullptr);
    processFrame(*renderer, quadrantFrame(16, 16));
    renderer->clear();
    EXPECT_TRUE(renderer->isSpent());
    EXPECT_FALSE(renderer->sharedContext());
    EXPECT_EQ(renderer->getVideoHandler(), nullptr);
    int calls = 0;
    bool gotImage = true;
    {
        LogCapture log;
        renderer->takeShot([&](const ZAVPlatformImageRef& image) {
            ++calls;
            gotImage = image != nullptr;
        });
        EXPECT_TRUE(log.contains("Err: taking shot after release!!"));
    }
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(gotImage);

    int destroyed = 0;
    auto* filter = makeInvert(&destroyed);  // made with the test context current
    renderer->setFilterWithAddress(filter);
    EXPECT_EQ(destroyed, 1);
    renderer->setFilterWithConfig("@adjust brightness 0.2");
    renderer->setFilterIntensity(0.5f);
    renderer->setYUVDrawerRotation(1.0f);
    renderer->setResultDrawerFlipScale(1.0f, 1.0f);
    renderer->drawResult();
    renderer->setReverseTargetSize(true);
    EXPECT_EQ(renderer->getResultTexture(), 0u);
    renderer->clear();  // twice is harmless
}

// Frames processed on the queue while other threads draw and take shots: the
// render lock keeps them apart, every shot is answered once.
TEST_F(FrameRenderer, ShotsAndDrawsWhileFramesRun) {
    auto renderer = ZAVFrameRenderer::initWithContext(nullptr);
    const int w = 32, h = 32;
    auto frame = quadrantFrame(w, h);
    processFrame(*renderer, frame);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (int i = 0; i < 20 && !stop; ++i) processFrame(*renderer, frame);
    });
    std::atomic<int> answered{0};
    std::atomic<int> images{0};
    for (int i = 0; i < 10; ++i) {
        renderer->takeShot([&](const ZAVPlatformImageRef& image) {
            if (image) ++images;
            ++answered;
        });
        drawnResult(*renderer, 8, 8);
    }
    producer.join();
    // The queue is serial: one more sync block comes after every shot.
    renderer->sharedContext()->syncProcessingQueue([] {});
    EXPECT_EQ(answered.load(), 10);
    EXPECT_EQ(images.load(), 10);
    renderer.reset();
}

}  // namespace
