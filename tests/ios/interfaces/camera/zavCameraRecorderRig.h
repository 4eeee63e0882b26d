#pragma once
// A camera frame recorder on a stepped capture session: frames delivered on demand and
// waited for, and the shown frame taken as a picture.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ios/interfaces/camera/zavCameraFrameRecorder.h"
#include "tests/support/zavCaptureTestSupport.h"
#include "tests/support/zavTestSupport.h"

namespace zavtest {

class FrameCounter : public ZAV::ZAVFrameUpdateDelegate {
public:
    void frameUpdated() override { ++frames; }
    std::atomic<int> frames{0};
};

// The picture the recorder shows now; null when none came in time.
inline ZAV::ZAVPlatformImageRef shot(ZAV::ZAVCameraFrameRecorder& recorder) {
    auto promise = std::make_shared<std::promise<ZAV::ZAVPlatformImageRef>>();
    recorder.takeShot([promise](const ZAV::ZAVPlatformImageRef& image) { promise->set_value(image); });
    auto future = promise->get_future();
    EXPECT_EQ(future.wait_for(kEventWait), std::future_status::ready);
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? future.get() : nullptr;
}

inline std::vector<uint8_t> pixelsOf(const ZAV::ZAVPlatformImageRef& image) {
    return image ? image->uprightRaster()->unpremultiplied() : std::vector<uint8_t>{};
}

// Needs a stepped capture registry (RegistryScope) for its lifetime.
struct CameraRig {
    std::shared_ptr<ZAV::ZAVCameraFrameRecorder> recorder =
        ZAV::ZAVCameraFrameRecorder::initWithContext(ZAV::ZAVSharedGLContext::globalGLContext());
    std::shared_ptr<FrameCounter> counter = std::make_shared<FrameCounter>();
    std::shared_ptr<platform::CaptureSession> session;

    explicit CameraRig(const std::string& camera = "back",
                       const std::string& preset = platform::kCaptureSessionPreset640x480) {
        recorder->setUpdateDelegate(counter);
        EXPECT_TRUE(recorder->setupCamera(preset, camera));
        recorder->cameraDevice()->startCameraCapture();
        auto sessions = platform::CaptureSession::runningSteppedSessions();
        if (sessions.size() == 1) session = sessions[0];
        EXPECT_TRUE(session);
    }
    ~CameraRig() { recorder->clear(); }
    void frames(int n) {
        const int before = counter->frames.load();
        ASSERT_TRUE(session->deliverFrames(n));
        ASSERT_TRUE(waitFor([&] { return counter->frames.load() >= before + n; }));
    }
};

}  // namespace zavtest
