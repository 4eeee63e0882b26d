// The camera frame recorder's per-frame delegates: a processing delegate that edits the
// frame (as RGBA or on the camera's own buffer) and hears the sound, and an extra
// rendering delegate that draws over the filtered frame.

#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <atomic>
#include <cstring>
#include <future>

#include "ios/interfaces/camera/zavCameraFrameRecorder.h"
#include "tests/ios/interfaces/camera/zavCameraRecorderRig.h"
#include "tests/support/zavCaptureTestSupport.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using ZAV::ZAVCameraFrameRecorder;
using ZAV::ZAVImageHandler;
using ZAV::ZAVPlatformImageRef;
using ZAV::ZAVSharedGLContext;
using zavtest::RegistryScope;

namespace {

// The colour painted, in RGB, and as the bytes of a BGRA pixel.
const uint8_t kFill[3] = {200, 40, 90};
const uint8_t kFillBGRA[4] = {90, 40, 200, 255};

// Asks for the frame in RGBA, paints it one colour and says it changed it.
class PaintingDelegate : public ZAV::ZAVFrameProcessingDelegate {
public:
    bool respondsToSetSharedContext() const override { return true; }
    void setSharedContext(const std::shared_ptr<ZAVSharedGLContext>& c) override { context = c; }
    bool respondsToBufferRequestRGBA() const override { return true; }
    bool bufferRequestRGBA() override { return true; }
    bool processingHandleBuffer(const std::shared_ptr<PixelBuffer>& buffer) override {
        if (!buffer || !buffer->lockBaseAddress(0)) return false;
        width = buffer->width();
        height = buffer->height();
        format = buffer->pixelFormat();
        for (int y = 0; y < buffer->height(); ++y) {
            uint8_t* row = buffer->baseAddress() + size_t(y) * buffer->bytesPerRow();
            for (int x = 0; x < buffer->width(); ++x) std::memcpy(row + size_t(x) * 4, kFillBGRA, 4);
        }
        buffer->unlockBaseAddress(0);
        ++handled;
        return true;
    }
    bool respondsToDrawProcResults() const override { return true; }
    void drawProcResults(ZAVImageHandler* handler) override {
        if (handler) ++drawn;
    }
    bool respondsToProcessingAudioPCMBuffer() const override { return true; }
    void processingAudioPCMBuffer(const uint8_t* bytes, int samples) override {
        if (bytes && samples > 0) pcmSamples += samples;
    }
    std::shared_ptr<ZAVSharedGLContext> context;
    std::atomic<int> width{0}, height{0}, handled{0}, drawn{0}, pcmSamples{0};
    std::atomic<uint32_t> format{0};
};

// Looks at the camera's own buffer and leaves it alone.
class WatchingDelegate : public ZAV::ZAVFrameProcessingDelegate {
public:
    bool processingHandleBuffer(const std::shared_ptr<PixelBuffer>& buffer) override {
        if (buffer) {
            width = buffer->width();
            format = buffer->pixelFormat();
        }
        ++handled;
        return false;
    }
    std::atomic<int> width{0}, handled{0};
    std::atomic<uint32_t> format{0};
};

// Covers the filtered frame with green.
class GreenOverlay : public ZAV::ZAVFrameExtraRenderingDelegate {
public:
    void extraDrawFrame(ZAVImageHandler* handler) override {
        if (!handler) return;
        handler->bindTarget();
        glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ++drawn;
    }
    std::atomic<int> drawn{0};
};

struct Rig : zavtest::CameraRig {
    std::vector<uint8_t> shot() { return zavtest::pixelsOf(zavtest::shot(*recorder)); }
};

// The most distant channel of any pixel from the colour.
int farthestFrom(const std::vector<uint8_t>& rgba, const uint8_t colour[3]) {
    int worst = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(rgba[i + size_t(k)]) - int(colour[k])));
    return worst;
}

TEST(CameraFrameDelegates, AnRGBAProcessingDelegatePaintsTheFrameAndHearsTheSound) {
    RegistryScope scope(CaptureMode::Stepped);
    Rig rig;
    auto painter = std::make_shared<PaintingDelegate>();
    rig.recorder->setProcessingDelegate(painter);
    EXPECT_EQ(painter->context, rig.recorder->sharedContext());
    rig.frames(2);
    EXPECT_GE(painter->handled.load(), 2);
    EXPECT_GE(painter->drawn.load(), 2);
    // The RGBA copy has the upright frame's size.
    EXPECT_EQ(painter->width.load(), 480);
    EXPECT_EQ(painter->height.load(), 640);
    EXPECT_EQ(painter->format.load(), kPixelFormatBGRA);
    const std::vector<uint8_t> px = rig.shot();
    ASSERT_EQ(px.size(), size_t(480) * 640 * 4);
    EXPECT_LE(farthestFrom(px, kFill), 2) << "the painted frame was not drawn back";
    // Sound samples reach the delegate as 16-bit counts.
    EXPECT_TRUE(zavtest::waitFor([&] { return painter->pcmSamples.load() > 0; }));
}

TEST(CameraFrameDelegates, ACameraBufferDelegateSeesTheSensorFrameAndAnOverlayDrawsLast) {
    RegistryScope scope(CaptureMode::Stepped);
    Rig rig;
    auto watcher = std::make_shared<WatchingDelegate>();
    auto overlay = std::make_shared<GreenOverlay>();
    rig.recorder->setProcessingDelegate(watcher);
    rig.recorder->setExtraRenderingDelegate(overlay);
    rig.frames(2);
    EXPECT_GE(watcher->handled.load(), 2);
    EXPECT_EQ(watcher->width.load(), 640);  // the camera's landscape buffer, not a copy
    EXPECT_NE(watcher->format.load(), kPixelFormatBGRA);
    EXPECT_GE(overlay->drawn.load(), 2);
    const uint8_t green[3] = {0, 255, 0};
    const std::vector<uint8_t> px = rig.shot();
    ASSERT_EQ(px.size(), size_t(480) * 640 * 4);
    EXPECT_EQ(farthestFrom(px, green), 0);
    // Let go of the delegates: the next frames are the camera's own again.
    rig.recorder->setExtraRenderingDelegate(nullptr);
    rig.recorder->setProcessingDelegate(nullptr);
    rig.frames(2);
    EXPECT_EQ(decodePatternFrameCode(rig.shot().data(), 480, 640, 480 * 4), 3);  // the fourth frame
}

}  // namespace
