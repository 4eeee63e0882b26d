// Tests of the camera pipeline's capture session: set-up, sample delivery, pausing, stopping and clean-up.

#include <gtest/gtest.h>

#include <atomic>

#include "platform/capture/zavAudioRoute.h"
#include "ios/interfaces/camera/zavCameraDevice.h"
#include "tests/support/zavCaptureTestSupport.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using ZAV::ZAVCameraDevice;
using zavtest::RegistryScope;

namespace {

// Counts what the device hands to its delegate. `videos` and `audios` count calls, and
// `audioFrames` sums the samples in every audio buffer. The counters are atomic because in
// Realtime mode a capture thread calls in while the test thread reads them.
class CountingDelegate : public ZAV::ZAVCameraDeviceOutputDelegate {
public:
    // The hook runs before the count goes up, so while `onVideo` is still running, `videos` has
    // not yet counted that delivery.
    void dealVideoSampleBuffer(const std::shared_ptr<SampleBuffer>& s) override {
        if (onVideo) onVideo(s);
        ++videos;
    }
    void dealAudioSampleBuffer(const std::shared_ptr<SampleBuffer>& s) override {
        // In the pause test each audio buffer holds 1600 samples, so three frames sum to 4800.
        audioFrames += s->numSamples();
        ++audios;
    }
    std::function<void(const std::shared_ptr<SampleBuffer>&)> onVideo;
    std::atomic<int> videos{0}, audios{0};
    std::atomic<int64_t> audioFrames{0};
};

// Returns null both when no stepped session runs and when more than one does, so a test never
// drives a session that belongs to another device; callers assert on the result.
std::shared_ptr<CaptureSession> steppedSession() {
    auto sessions = CaptureSession::runningSteppedSessions();
    return sessions.size() == 1 ? sessions[0] : nullptr;
}

// The front camera with the photo preset reports 1440x1080 and has a still-image output and a
// video connection, but it does not run until `startCameraCapture` is called.
TEST(CameraDevice, SetUpWithTheGivenCameraAndPreset) {
    RegistryScope scope(CaptureMode::Stepped);
    auto device = ZAVCameraDevice::initWithSessionPreset(kCaptureSessionPresetPhoto, std::string("front"));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->cameraId(), "front");
    // In these registries position 2 is the front camera and 1 the back, as `switchCamera` in the
    // SetCamera test shows.
    EXPECT_EQ(device->cameraPosition(), 2);
    EXPECT_EQ(device->cameraResolution().width, 1440);
    EXPECT_EQ(device->cameraResolution().height, 1080);
    EXPECT_TRUE(device->stillImageOutput());
    EXPECT_FALSE(device->captureIsRunning());
    EXPECT_TRUE(device->videoCaptureConnection());
    EXPECT_EQ(device->getNeutralZoomFactor(), 1.0);  // a single camera
    // An unknown identifier falls back to the default camera; by position, the last camera there.
    auto fallback = ZAVCameraDevice::initWithSessionPreset(kCaptureSessionPreset640x480, std::string("nope"));
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->inputCamera()->uniqueId(), "back");
    // With no arguments `init()` picks the camera by position and reports a 640-wide resolution.
    auto byPosition = ZAVCameraDevice::init();
    ASSERT_TRUE(byPosition);
    EXPECT_EQ(byPosition->inputCamera()->uniqueId(), "back-triple");
    EXPECT_EQ(byPosition->cameraResolution().width, 640);
}

// An empty device list parses into a valid registry, yet set-up fails and neither presence check
// finds a camera.
TEST(CameraDevice, NoCameraAtAllFailsTheSetUp) {
    std::string error;
    auto registry = CaptureRegistry::fromJson(nlohmann::json::parse(R"({"devices": []})"), &error);
    ASSERT_TRUE(registry) << error;
    RegistryScope scope(CaptureMode::Stepped, registry);
    EXPECT_FALSE(ZAVCameraDevice::init());
    EXPECT_FALSE(ZAVCameraDevice::isBackFacingCameraPresent());
    EXPECT_FALSE(ZAVCameraDevice::hasFrontFacingCameraPresent());
}

TEST(CameraDevice, SamplesReachTheDelegateAndPauseDropsThem) {
    RegistryScope scope(CaptureMode::Stepped);
    auto device = ZAVCameraDevice::initWithSessionPreset(kCaptureSessionPreset640x480, std::string("back"));
    ASSERT_TRUE(device);
    auto delegate = std::make_shared<CountingDelegate>();
    device->setDelegate(delegate);
    // The first call attaches the audio input and output; a second call while they are attached
    // returns false.
    EXPECT_TRUE(device->addAudioInputsAndOutputs());
    EXPECT_FALSE(device->addAudioInputsAndOutputs());
    device->startCameraCapture();
    ASSERT_TRUE(device->captureIsRunning());
    auto session = steppedSession();
    ASSERT_TRUE(session);
    // The counts are checked with no waiting, so in Stepped mode each delivered frame reaches the
    // delegate before `deliverFrames` returns: three video buffers and three audio buffers.
    ASSERT_TRUE(session->deliverFrames(3));
    EXPECT_EQ(delegate->videos.load(), 3);
    EXPECT_EQ(delegate->audios.load(), 3);
    EXPECT_EQ(delegate->audioFrames.load(), 3 * 1600);
    // While paused, the two delivered frames are dropped, and `videos` stays at 3.
    device->pauseCameraCapture();
    ASSERT_TRUE(session->deliverFrames(2));
    EXPECT_EQ(delegate->videos.load(), 3);
    device->resumeCameraCapture();
    // Removing audio succeeds once and then returns false. The next frame raises `videos` to 4,
    // while `audios` stays at 3 because no audio output is left.
    EXPECT_TRUE(device->removeAudioInputsAndOutputs());
    EXPECT_FALSE(device->removeAudioInputsAndOutputs());
    ASSERT_TRUE(session->deliverFrames(1));
    EXPECT_EQ(delegate->videos.load(), 4);
    EXPECT_EQ(delegate->audios.load(), 3);
    // A delegate that is gone is not called, and nothing breaks.
    delegate.reset();
    // Delivery still reports success with no live delegate.
    ASSERT_TRUE(session->deliverFrames(1));
    device->cleanup();
    // `cleanup` releases the capture session, so the device no longer reports one.
    EXPECT_FALSE(device->captureSession());
    device->cleanup();  // nothing left to do
}

// In Realtime mode a capture thread delivers frames without being stepped. The hook holds `inside`
// true for 30 ms, so `cleanup` is called while a delivery is under way and must not return before
// that delivery has left the delegate.
TEST(CameraDevice, StopAndCleanupWaitForTheDeliveryUnderWay) {
    RegistryScope scope(CaptureMode::Realtime);
    auto device = ZAVCameraDevice::initWithSessionPreset(kCaptureSessionPreset640x480, std::string("back"));
    ASSERT_TRUE(device);
    auto delegate = std::make_shared<CountingDelegate>();
    std::atomic<bool> inside{false};
    delegate->onVideo = [&](const std::shared_ptr<SampleBuffer>&) {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        inside = false;
    };
    device->setDelegate(delegate);
    device->startCameraCapture();
    // `waitFor` polls until the condition holds or a time limit passes. A false result fails the
    // test instead of hanging it.
    ASSERT_TRUE(zavtest::waitFor([&] { return inside.load(); }));
    device->cleanup();
    EXPECT_FALSE(inside.load());
    // The capture thread is joined: whatever comes now was queued on the delivery queues before.
    const int seen = delegate->videos.load();
    // An empty `sync` block on each global queue returns only after everything queued before it
    // has run. If a delivery was still queued after `cleanup`, `videos` would rise past `seen`.
    platform::globalQueue(platform::QueuePriority::High).sync([] {});
    platform::globalQueue(platform::QueuePriority::Low).sync([] {});
    EXPECT_EQ(delegate->videos.load(), seen);
}

// A registry whose microphone is null still lets audio set-up report success; the missing input is
// only logged, so video arrives and audio never does.
TEST(CameraDevice, MissingMicrophoneIsSkipped) {
    std::string error;
    auto registry = CaptureRegistry::fromJson(nlohmann::json::parse(R"({"microphone": null})"), &error);
    ASSERT_TRUE(registry);
    RegistryScope scope(CaptureMode::Stepped, registry);
    auto device = ZAVCameraDevice::init();
    ASSERT_TRUE(device);
    // `LogCapture` collects log lines from here on, for the `contains` checks below.
    zavtest::LogCapture log;
    EXPECT_TRUE(device->addAudioInputsAndOutputs());
    EXPECT_TRUE(log.contains("Couldn't add audio input"));
    auto delegate = std::make_shared<CountingDelegate>();
    device->setDelegate(delegate);
    device->startCameraCapture();
    ASSERT_TRUE(steppedSession() && steppedSession()->deliverFrames(2));
    EXPECT_EQ(delegate->videos.load(), 2);
    EXPECT_EQ(delegate->audios.load(), 0);
}

// "small" is a virtual triple camera whose only preset is 640x480, so a session running at
// 1280x720 cannot take it as input.
TEST(CameraDevice, SetCamera) {
    std::string error;
    auto registry = CaptureRegistry::fromJson(nlohmann::json::parse(R"({"devices": [
        {"id": "back", "position": 1},
        {"id": "front", "position": 2},
        {"id": "small", "position": 1, "zoom": [1, 8], "virtual": true, "type": "triple",
         "constituents": ["ultra-wide", "wide-angle", "telephoto"], "switchOverZoomFactors": [3, 5],
         "presets": {"640x480": {"video": [640, 480]}}}]})"),
                                             &error);
    ASSERT_TRUE(registry) << error;
    RegistryScope scope(CaptureMode::Stepped, registry);
    auto device = ZAVCameraDevice::initWithSessionPreset(kCaptureSessionPreset1280x720, std::string("back"));
    ASSERT_TRUE(device);
    // Asking for the camera already in use changes nothing and returns false.
    EXPECT_FALSE(device->setCamera("back"));
    {
        zavtest::LogCapture log;
        // An unknown identifier returns false and logs a message starting "setCamera: ".
        EXPECT_FALSE(device->setCamera("missing"));
        EXPECT_TRUE(log.contains("setCamera: "));
    }
    EXPECT_EQ(device->cameraId(), "back");
    // The session refuses "small" (no 1280x720): the old input stays, the new device is still set up.
    EXPECT_TRUE(device->setCamera("small"));
    EXPECT_EQ(device->cameraId(), "back");
    EXPECT_EQ(device->inputCamera()->uniqueId(), "back");
    EXPECT_EQ(device->captureSession()->inputs().size(), 1u);
    EXPECT_EQ(registry->device("small")->videoZoomFactor(), 1.0);  // the neutral zoom of the current camera
    // Setting up "small" also leaves its focus mode at 2, even though the session kept the old
    // input.
    EXPECT_EQ(registry->device("small")->focusMode(), 2);
    // The front camera takes the 1280x720 preset, and `switchCamera` then moves to the position-1
    // camera, "back".
    EXPECT_TRUE(device->setCamera("front"));
    EXPECT_EQ(device->cameraPosition(), 2);
    EXPECT_EQ(device->cameraResolution().width, 1280);
    EXPECT_TRUE(device->switchCamera());
    EXPECT_EQ(device->cameraPosition(), 1);
    EXPECT_EQ(device->cameraId(), "back");
}

// Each case builds the same camera, with zoom range 1 to 10 and switch-over factors 2 and 6, and
// changes only the list and order of its constituents; the expected neutral factor is 2, 6 or 1.
TEST(CameraDevice, NeutralZoomFactor) {
    struct Case {
        const char* constituents;
        double expected;
    } cases[] = {
        {R"([])", 2.0},
        {R"(["ultra-wide", "wide-angle", "telephoto"])", 2.0},
        {R"(["wide-angle", "telephoto"])", 2.0},
        {R"(["ultra-wide", "telephoto", "wide-angle"])", 6.0},
        {R"(["telephoto", "ultra-wide", "telephoto", "wide-angle"])", 1.0},
    };
    for (const auto& c : cases) {
        std::string error;
        auto j = nlohmann::json::parse(R"({"devices": [{"id": "cam", "zoom": [1, 10], "switchOverZoomFactors": [2, 6]}]})");
        // The constituents are parsed on their own and put into the shared device JSON, so one
        // base description serves every case.
        j["devices"][0]["constituents"] = nlohmann::json::parse(c.constituents);
        auto registry = CaptureRegistry::fromJson(j, &error);
        ASSERT_TRUE(registry) << error;
        // The scope is declared inside the loop body, so each case's scope is destroyed before the
        // next case builds its own.
        RegistryScope scope(CaptureMode::Stepped, registry);
        auto device = ZAVCameraDevice::init();
        ASSERT_TRUE(device);
        EXPECT_EQ(device->getNeutralZoomFactor(), c.expected) << c.constituents;
    }
}

// The only camera, "b", has no position given, and `switchCamera` finds nothing to switch to and
// keeps it.
TEST(CameraDevice, SwitchWithoutAFrontCameraChangesNothing) {
    std::string error;
    auto registry = CaptureRegistry::fromJson(nlohmann::json::parse(R"({"devices": [{"id": "b"}]})"), &error);
    RegistryScope scope(CaptureMode::Stepped, registry);
    auto device = ZAVCameraDevice::init();
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->switchCamera());
    EXPECT_EQ(device->cameraId(), "b");
}

// On the front camera, the point (0.3, 0.2) becomes the exposure point (0.3, 0.8): y is flipped to
// 1 − 0.2. On the back camera, (0.25, 0.75) keeps y at 0.75.
TEST(CameraDevice, FocusPointAndModes) {
    RegistryScope scope(CaptureMode::Stepped);
    auto device = ZAVCameraDevice::initWithSessionPreset(kCaptureSessionPresetPhoto, std::string("front"));
    ASSERT_TRUE(device);
    zavtest::LogCapture log;
    EXPECT_TRUE(device->focusPoint(0.3, 0.2));
    const CapturePoint p = device->inputCamera()->exposurePointOfInterest();
    EXPECT_DOUBLE_EQ(p.x, 0.3);
    EXPECT_DOUBLE_EQ(p.y, 0.8);
    EXPECT_TRUE(log.contains("😋对焦完成!"));
    EXPECT_FALSE(device->setFlashMode(1));  // the front camera has no flash
    EXPECT_TRUE(device->setCamera("back"));
    EXPECT_TRUE(device->setFlashMode(1));
    EXPECT_EQ(device->flashMode(), 1);
    EXPECT_TRUE(device->setTorchMode(2));
    EXPECT_EQ(device->torchMode(), 2);
    EXPECT_TRUE(device->focusPoint(0.25, 0.75));
    EXPECT_DOUBLE_EQ(device->inputCamera()->focusPointOfInterest().y, 0.75);
    // With the configuration lock failing, the flash and exposure setters return false and log the
    // failure. `focusPoint` still returns true but leaves the focus point at x = 0.25.
    device->inputCamera()->setLockFails(true);
    EXPECT_FALSE(device->setFlashMode(0));
    EXPECT_TRUE(log.contains("set flash light mode failed: "));
    EXPECT_FALSE(device->setExposureMode(1));
    EXPECT_TRUE(log.contains("set exposure mode failed: "));
    EXPECT_TRUE(device->focusPoint(0.1, 0.1));  // the lock failed: nothing changes, still YES
    EXPECT_DOUBLE_EQ(device->inputCamera()->focusPointOfInterest().x, 0.25);
    device->inputCamera()->setLockFails(false);

    std::string error;
    auto registry = CaptureRegistry::fromJson(
        nlohmann::json::parse(R"({"devices": [{"id": "b", "focusPointOfInterest": false, "exposurePointOfInterest": false}]})"),
        &error);
    // This scope is nested inside `scope`, for a camera that supports neither point of interest,
    // so `focusPoint` returns false and logs its failure line.
    RegistryScope blind(CaptureMode::Stepped, registry);
    auto plain = ZAVCameraDevice::init();
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->focusPoint(0.5, 0.5));
    EXPECT_TRUE(log.contains("❕对焦失败!"));
}

TEST(CameraDevice, PresetsAndFrameRates) {
    RegistryScope scope(CaptureMode::Stepped);
    auto device = ZAVCameraDevice::initWithSessionPreset(kCaptureSessionPresetPhoto, std::string("back"));
    ASSERT_TRUE(device);
    zavtest::LogCapture log;
    // Setting the preset already in use is skipped with a log line, and an unknown preset such as
    // "4k" is logged as unsupported; neither changes the resolution.
    device->setCaptureSessionPreset(kCaptureSessionPresetPhoto);
    EXPECT_TRUE(log.contains("❗️重复设定preset， 跳过..."));
    device->setCaptureSessionPreset("4k");
    EXPECT_TRUE(log.contains("❌unsupported config: 4k"));
    device->setCaptureSessionPreset(kCaptureSessionPreset1280x720);
    EXPECT_TRUE(log.contains("Camera Resolution Changed: 1280 x 720"));
    EXPECT_EQ(device->cameraResolution().width, 1280);
    // A rate of 15 fixes both the minimum and maximum frame rate. A rate of 0 clears both, and the
    // camera reports 0 for each.
    device->setFrameRate(15);
    EXPECT_EQ(device->frameRate(), 15);
    EXPECT_EQ(device->inputCamera()->activeMaxFrameRate(), 15);
    EXPECT_EQ(device->inputCamera()->activeMinFrameRate(), 15);  // a fixed rate: both durations are set
    device->setFrameRate(0);
    EXPECT_EQ(device->inputCamera()->activeMaxFrameRate(), 0);  // the default again
    EXPECT_EQ(device->inputCamera()->activeMinFrameRate(), 0);
}

TEST(CameraDevice, DiscoveryAndHeadphones) {
    RegistryScope scope(CaptureMode::Stepped);
    auto device = ZAVCameraDevice::init();
    ASSERT_TRUE(device);
    // The default registry lists two cameras here, back then front, each as a JSON object with
    // "id", "type" and "deviceType".
    const auto cameras = device->getCameras();
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0]["id"], "back");
    EXPECT_EQ(cameras[0]["type"], 1);
    EXPECT_EQ(cameras[1]["id"], "front");
    EXPECT_EQ(cameras[1]["type"], 2);
    EXPECT_EQ(cameras[1]["deviceType"], "wide-angle");
    EXPECT_TRUE(ZAVCameraDevice::isBackFacingCameraPresent());
    EXPECT_TRUE(ZAVCameraDevice::hasFrontFacingCameraPresent());
    EXPECT_FALSE(ZAVCameraDevice::isHeadphoneAvailable());
    // Making a Bluetooth A2DP output the current route makes `isHeadphoneAvailable` true, and the
    // check logs the port's name and type.
    AudioRoute::setCurrentOutputs({{"Buds", kAudioPortBluetoothA2DP}});
    zavtest::LogCapture log;
    EXPECT_TRUE(ZAVCameraDevice::isHeadphoneAvailable());
    EXPECT_TRUE(log.contains("Available port name: Buds, type: BluetoothA2DPOutput"));
    // Puts back a speaker-only route, so tests that run later in the same process do not see
    // headphones.
    AudioRoute::setCurrentOutputs({{"Speaker", kAudioPortBuiltInSpeaker}});
}

}  // namespace
