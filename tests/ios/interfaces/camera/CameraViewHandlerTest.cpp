// Tests of the camera view handler: aspect fill of the camera frame and drawing into the GL view.

#include <gtest/gtest.h>

#include "ios/interfaces/camera/zavCameraViewHandler.h"
#include "tests/support/zavCaptureTestSupport.h"
#include "platform/dispatch/zavMainLoop.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using ZAV::ZAVCameraViewHandler;
using zavtest::RegistryScope;

namespace {

std::shared_ptr<CaptureSession> steppedHandlerSession() {
    auto sessions = CaptureSession::runningSteppedSessions();
    return sessions.size() == 1 ? sessions[0] : nullptr;
}

TEST(CameraViewHandler, AspectFillOfTheCameraFrame) {
    RegistryScope scope(CaptureMode::Stepped);
    struct Case {
        double w, h;
        Rect expected;
    } cases[] = {
        {1125, 2436, {-123, 0, 1370, 2436}},
        {1000, 1000, {0, -389, 1000, 1777}},
    };
    for (const auto& c : cases) {
        auto view = std::make_shared<GLView>(Rect{0, 0, c.w, c.h});
        auto handler = ZAVCameraViewHandler::initWithGLKView(view);
        handler->fitViewSizeKeepRatio(true);
        handler->_fitViewWithRatio();  // no camera yet: nothing to fit, the reset stays asked for
        EXPECT_TRUE(handler->shouldResetViewport());
        ASSERT_TRUE(handler->setupCamera(kCaptureSessionPreset1920x1080, "back"));
        handler->_fitViewWithRatio();
        EXPECT_FALSE(handler->shouldResetViewport());
        const Rect a = handler->viewArea();
        EXPECT_EQ(a.x, c.expected.x);
        EXPECT_EQ(a.y, c.expected.y);
        EXPECT_EQ(a.width, c.expected.width);
        EXPECT_EQ(a.height, c.expected.height);
        handler->setCameraSessionPreset(kCaptureSessionPreset640x480);
        EXPECT_TRUE(handler->shouldResetViewport());
        handler->clear();
    }
}

TEST(CameraViewHandler, DrawsOnceTheMainThreadHasRunAfterTheFirstFrame) {
    RegistryScope scope(CaptureMode::Stepped);
    auto view = std::make_shared<GLView>(Rect{0, 0, 300, 300});
    auto handler = ZAVCameraViewHandler::initWithGLKView(view);
    ASSERT_TRUE(handler->setupCamera(kCaptureSessionPreset640x480, "back"));
    handler->setMirrorMode(true);
    handler->fitViewSizeKeepRatio(true);
    handler->cameraDevice()->startCameraCapture();
    auto session = steppedHandlerSession();
    ASSERT_TRUE(session);
    zavtest::LogCapture log;
    ASSERT_TRUE(session->deliverFrames(3));
    handler->cameraRecorder()->sharedContext()->syncProcessingQueue([] {});
    EXPECT_EQ(view->displayCount(), 0u);
    EXPECT_EQ(log.count("第一帧等待主线程执行..."), 1);
    MainLoop::main().runPending();
    EXPECT_TRUE(log.contains("第一帧开始执行..."));
    // Once the main thread has run, the frame processed last is shown, then each new one.
    handler->cameraRecorder()->sharedContext()->syncProcessingQueue([] {});
    EXPECT_EQ(view->displayCount(), 1u);
    int w = 0, h = 0;
    auto px = view->snapshot(&w, &h);
    ASSERT_EQ(w, 300);
    ASSERT_EQ(h, 300);
    EXPECT_EQ(decodePatternFrameCode(px.data(), w, h, size_t(w) * 4, 0.0, 0.125, 1.0, 0.75), 2);
    ASSERT_TRUE(session->deliverFrames(1));
    handler->cameraRecorder()->sharedContext()->syncProcessingQueue([] {});
    EXPECT_EQ(view->displayCount(), 2u);
    px = view->snapshot(&w, &h);
    // The 480 x 640 frame covers the view: 300 x 400, 50 rows cut at the top and the bottom.
    EXPECT_EQ(decodePatternFrameCode(px.data(), w, h, size_t(w) * 4, 0.0, 0.125, 1.0, 0.75), 3);
    const uint8_t* red = zavtest::pixelAt(px, w, h, 0.32, (0.2 - 0.125) / 0.75);
    EXPECT_GT(red[0], 200);  // back camera: not mirrored, upright
    EXPECT_LT(red[2], 60);
    handler->clear();
    handler->clear();
}

}  // namespace
