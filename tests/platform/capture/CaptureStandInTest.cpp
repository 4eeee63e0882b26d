// Tests of the capture stand-in: the device registry and its JSON, device settings, the pattern, the session
// and its outputs.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <future>

#include "platform/capture/zavAudioRoute.h"
#include "platform/capture/zavCaptureAuthorization.h"
#include "platform/capture/zavCapturePattern.h"
#include "tests/support/zavCaptureTestSupport.h"
#include "platform/image/zavImageIO.h"
#include "platform/capture/zavLocation.h"
#include "platform/image/zavPlatformImage.h"
#include "platform/dispatch/zavSerialQueue.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"
#include "platform/dispatch/zavWorkerPool.h"

using namespace platform;
using zavtest::RegistryScope;
using zavtest::SampleCollector;
using zavtest::SessionRig;

namespace {

// The default registry has four devices; back-triple is a virtual device built from three
// constituent types.
TEST(CaptureRegistry, DefaultDevices) {
    auto r = CaptureRegistry::makeDefault();
    auto back = r->device("back"), front = r->device("front"), triple = r->device("back-triple");
    ASSERT_TRUE(back && front && triple);
    EXPECT_EQ(back->position(), CapturePosition::Back);
    EXPECT_TRUE(back->hasFlash() && back->hasTorch());
    EXPECT_EQ(back->info().maxZoom, 10.0);
    EXPECT_EQ(front->position(), CapturePosition::Front);
    EXPECT_FALSE(front->hasFlash());
    EXPECT_EQ(front->info().maxZoom, 4.0);
    EXPECT_TRUE(triple->info().isVirtual);
    EXPECT_EQ(triple->info().switchOverZoomFactors, (std::vector<double>{2.0, 6.0}));
    EXPECT_EQ(triple->info().constituentTypes.size(), 3u);
    ASSERT_TRUE(r->defaultDevice(CaptureMediaType::Audio));
    // With no configuration, the default video device is the back camera itself, not a copy.
    EXPECT_EQ(r->defaultDevice(CaptureMediaType::Video), back);
    // The photo preset's video and still sizes differ: 1440x1080 frames and 4032x3024 stills.
    const CaptureFormat photo = back->format(kCaptureSessionPresetPhoto);
    EXPECT_EQ(photo.videoWidth, 1440);
    EXPECT_EQ(photo.videoHeight, 1080);
    EXPECT_EQ(photo.stillWidth, 4032);
    EXPECT_EQ(photo.stillHeight, 3024);
    for (const char* p : {"1920x1080", "1280x720", "640x480"}) EXPECT_TRUE(back->supportsPreset(p)) << p;
    EXPECT_EQ(r->devices().size(), 4u);
}

TEST(CaptureRegistry, JsonReplacesDevicesAndAudio) {
    std::string error;
    // Devices listed in JSON replace the defaults, so "cam" is the only video device.
    auto r = CaptureRegistry::fromJson(nlohmann::json::parse(R"({
        "mode": "stepped",
        "devices": [{"id": "cam", "position": 2, "zoom": [1, 3], "presets": {"640x480": {"video": [640, 480]}}}],
        "microphone": null,
        "audio": {"toneFrequency": 1000, "sampleRate": 44100, "channels": 2}})"),
                                       &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->mode(), CaptureMode::Stepped);
    ASSERT_EQ(r->devices(CaptureMediaType::Video).size(), 1u);
    auto cam = r->device("cam");
    ASSERT_TRUE(cam);
    // Position 2 reads back as the front camera.
    EXPECT_EQ(cam->position(), CapturePosition::Front);
    EXPECT_FALSE(cam->hasFlash());
    // The preset gives only a video size, and its still width reads back as 640, the same as the
    // video.
    EXPECT_EQ(cam->format("640x480").stillWidth, 640);
    // "microphone": null leaves no default audio device, while the audio format is still taken
    // from "audio".
    EXPECT_FALSE(r->defaultDevice(CaptureMediaType::Audio));
    EXPECT_EQ(r->audio().sampleRate, 44100);
    EXPECT_EQ(r->audio().channels, 2);
}

TEST(CaptureRegistry, MalformedConfigurationsAreRefusedWithAReason) {
    // Each text breaks one rule: not an object, an unknown mode, devices not an array, a device
    // without an id, a repeated id, a zoom range that runs backwards, an odd video width, an
    // unknown focus mode, a sample rate below the range, and an id that is not a string.
    const char* cases[] = {
        R"([1, 2])",
        R"({"mode": "fast"})",
        R"({"devices": {"id": "x"}})",
        R"({"devices": [{"position": 1}]})",
        R"({"devices": [{"id": "a"}, {"id": "a"}]})",
        R"({"devices": [{"id": "a", "zoom": [2, 1]}]})",
        R"({"devices": [{"id": "a", "presets": {"p": {"video": [641, 480]}}}]})",
        R"({"devices": [{"id": "a", "focusModes": [7]}]})",
        R"({"audio": {"sampleRate": 10}})",
        R"({"devices": [{"id": 5}]})",
    };
    for (const char* text : cases) {
        std::string error;
        EXPECT_FALSE(CaptureRegistry::fromJson(nlohmann::json::parse(text), &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    std::string error;
    // A file that cannot be read is refused with a reason too, not thrown.
    EXPECT_FALSE(CaptureRegistry::fromFile("/nonexistent/capture.json", &error));
    EXPECT_FALSE(error.empty());
}

// A value of the wrong kind is refused naming its key and what it is, never thrown as
// a type error; from a file, the file's path comes first.
TEST(CaptureRegistry, ValuesOfTheWrongKindAreRefusedNamingTheKey) {
    // The reasons are compared whole. The "got" part shows the value as compact JSON, for example
    // [2,"six"].
    struct Case {
        const char* json;
        const char* reason;
    } cases[] = {
        {R"({"mode": 1})", "\"mode\" must be \"realtime\" or \"stepped\", got 1"},
        {R"({"devices": [{"id": "a", "name": null}]})", "device a: \"name\" must be a string, got null"},
        {R"({"devices": [{"id": "a", "model": 2}]})", "device a: \"model\" must be a string, got 2"},
        {R"({"devices": [{"id": "a", "constituents": "wide"}]})",
         "device a: \"constituents\" must be an array of strings, got \"wide\""},
        {R"({"devices": [{"id": "a", "switchOverZoomFactors": [2, "six"]}]})",
         "device a: \"switchOverZoomFactors\" must be an array of numbers, got [2,\"six\"]"},
        {R"({"devices": [{"id": "a", "focusPointOfInterest": 1}]})",
         "device a: \"focusPointOfInterest\" must be true or false, got 1"},
        {R"({"devices": [{"id": "a", "exposurePointOfInterest": "no"}]})",
         "device a: \"exposurePointOfInterest\" must be true or false, got \"no\""},
        {R"({"devices": [{"id": "a", "presets": [1]}]})", "device a: \"presets\" must be an object, got [1]"},
        {R"({"microphone": "usb"})", "\"microphone\" must be an object or null, got \"usb\""},
        {R"({"microphone": {"id": 3}})", "\"microphone\": \"id\" must be a string, got 3"},
        {R"({"audio": 440})", "\"audio\" must be an object, got 440"},
        {R"({"audio": {"toneFrequency": "high"}})", "\"audio\": \"toneFrequency\" must be a number, got \"high\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        std::string error;
        EXPECT_FALSE(CaptureRegistry::fromJson(nlohmann::json::parse(c.json), &error));
        EXPECT_EQ(error, c.reason);
    }
    zavtest::TempDir dir{"zav-capture-config"};
    // TempDir's / yields a path string, so it can be opened and joined with + directly.
    std::ofstream(dir / "capture.json") << R"({"devices": [{"id": "a", "virtual": "yes"}]})";
    std::string error;
    EXPECT_FALSE(CaptureRegistry::fromFile(dir / "capture.json", &error));
    // The reason from a file is the file's path, ": ", and then the same text fromJson would give.
    EXPECT_EQ(error, dir / "capture.json" + ": device a: \"virtual\" must be true or false, got \"yes\"");
    std::ofstream(dir / "broken.json") << "{\"mode\": ";
    EXPECT_FALSE(CaptureRegistry::fromFile(dir / "broken.json", &error));
    // Text that does not parse is refused with the path and a fixed reason, not with the parser's
    // exception.
    EXPECT_EQ(error, dir / "broken.json" + " is not valid JSON: malformed JSON");
}

// Numbers past what their setting takes are refused with the reason before they are
// converted (a double past an int's range converted to one is undefined behaviour).
TEST(CaptureRegistry, NumbersOutOfRangeAreRefusedBeforeTheyAreConverted) {
    struct Case {
        const char* json;
        const char* reason;
    } cases[] = {
        {R"({"devices": [{"id": "a", "position": 1e300}]})", "device a: \"position\" must be a whole number from 0 to 2"},
        {R"({"devices": [{"id": "a", "position": -1e300}]})", "\"position\" must be a whole number from 0 to 2"},
        {R"({"devices": [{"id": "a", "position": 1.5}]})", "\"position\" must be a whole number from 0 to 2"},
        {R"({"devices": [{"id": "a", "frameRates": [1, 1e300]}]})", "device a: frame rates must lie in 1..240"},
        {R"({"devices": [{"id": "a", "frameRates": [1e300, 1e300]}]})", "frame rates must lie in 1..240"},
        {R"({"devices": [{"id": "a", "frameRates": [-1e300, 30]}]})", "frame rates must lie in 1..240"},
        {R"({"audio": {"sampleRate": 1e300}})", "\"audio\": \"sampleRate\" must be a whole number from 8000 to 192000"},
        {R"({"audio": {"channels": 1e300}})", "\"audio\": \"channels\" must be a whole number from 1 to 2"},
        {R"({"audio": {"channels": -1e300}})", "\"channels\" must be a whole number from 1 to 2"},
        {R"({"audio": {"toneFrequency": 1e300}})", "\"toneFrequency\" must be a number from 0 to half the sample rate"},
        {R"({"devices": [{"id": "a", "presets": {"p": {"video": [4294967298, 2]}}}]})",
         "device a: preset p needs an even \"video\" size"},
    };
    // The match is a substring match, so reasons written without the "device a: " prefix still
    // match.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        std::string error;
        EXPECT_FALSE(CaptureRegistry::fromJson(nlohmann::json::parse(c.json), &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // In range they are taken.
    std::string error;
    // The edges are inclusive: position 2, sample rate 8000 and a tone of 4000 (exactly half of
    // 8000) are all accepted.
    auto r = CaptureRegistry::fromJson(
        nlohmann::json::parse(R"({"devices": [{"id": "a", "position": 2, "frameRates": [15, 60]}],
                                  "audio": {"sampleRate": 8000, "channels": 2, "toneFrequency": 4000}})"),
        &error);
    ASSERT_TRUE(r) << error;
    // The highest rate in frameRates becomes maxFrameRate.
    EXPECT_EQ(r->device("a")->info().maxFrameRate, 60);
    EXPECT_EQ(r->audio().channels, 2);
}

TEST(CaptureDevice, SettingsNeedTheLockAndASupportedValue) {
    auto r = CaptureRegistry::makeDefault();
    auto back = r->device("back");
    // Without lockForConfiguration, every setter returns false.
    EXPECT_FALSE(back->setVideoZoomFactor(2.0));  // not locked
    ASSERT_TRUE(back->lockForConfiguration(nullptr));
    EXPECT_TRUE(back->setVideoZoomFactor(2.0));
    // 11 is above the back camera's maxZoom of 10. It is refused and the zoom stays at 2.0.
    EXPECT_FALSE(back->setVideoZoomFactor(11.0));
    EXPECT_EQ(back->videoZoomFactor(), 2.0);
    EXPECT_TRUE(back->setFlashMode(1));
    EXPECT_TRUE(back->setExposureTargetBias(-1.0));
    back->unlockForConfiguration();
    // setLockFails makes the next lock attempt fail with a reason.
    back->setLockFails(true);
    std::string error;
    EXPECT_FALSE(back->lockForConfiguration(&error));
    EXPECT_FALSE(error.empty());
    auto front = r->device("front");
    ASSERT_TRUE(front->lockForConfiguration(nullptr));
    // With the front camera locked, the setters are refused only for what it lacks: it has no
    // flash and no focus point, but it does take an exposure point.
    EXPECT_FALSE(front->setFlashMode(1));  // no flash
    EXPECT_FALSE(front->setFocusPointOfInterest({0.5, 0.5}));
    EXPECT_TRUE(front->setExposurePointOfInterest({0.2, 0.3}));
}

// The upright picture of a generated frame.
std::vector<uint8_t> portraitOf(PatternSource& source, const PatternSettings& s, uint32_t index) {
    // makeFrame gives a frame in the sensor layout. After conversion to RGBA it is turned upright,
    // 480 x 640, to match the scene coordinates used in the checks.
    auto frame = source.makeFrame(s, index);
    EXPECT_TRUE(frame);
    EXPECT_EQ(frame->pixelFormat(), kPixelFormat420f);
    return zavtest::sensorToPortrait(zavtest::nv12ToRGBA(*frame), frame->width(), frame->height());
}

TEST(CapturePattern, FramesCarryTheirIndexAndAnUprightScene) {
    PatternSource source(640, 480);
    PatternSettings s;
    for (uint32_t index : {0u, 1u, 77u, 4095u}) {
        auto p = portraitOf(source, s, index);
        // The frame index is drawn into the picture and read back from the upright RGBA, with a
        // row length of 480 * 4 bytes.
        EXPECT_EQ(decodePatternFrameCode(p.data(), 480, 640, 480 * 4), int(index));
    }
    auto p = portraitOf(source, s, 5);
    // Red marker near the top left, blue near the bottom left, gradient elsewhere.
    const uint8_t* red = zavtest::pixelAt(p, 480, 640, 0.32, 0.2);
    EXPECT_GT(red[0], 200);
    EXPECT_LT(red[2], 60);
    const uint8_t* blue = zavtest::pixelAt(p, 480, 640, 0.32, 0.8);
    EXPECT_GT(blue[2], 200);
    EXPECT_LT(blue[0], 60);
    const uint8_t* right = zavtest::pixelAt(p, 480, 640, 0.68, 0.2);
    EXPECT_LT(right[0], 200);  // no marker on the right
    uint8_t expected[3];
    // patternSceneColor gives the colour the scene should have at (u, v). The margin of 4 allows
    // for the round trip through YUV.
    patternSceneColor(s, 0.9, 0.9, expected);
    const uint8_t* corner = zavtest::pixelAt(p, 480, 640, 0.9, 0.9);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(corner[k], expected[k], 4) << k;
}

TEST(CapturePattern, ZoomCropsTheCentreAndBiasIsAGain) {
    PatternSource source(640, 480);
    PatternSettings zoomed;
    zoomed.zoom = 1.5;
    auto p = portraitOf(source, zoomed, 3);
    // At zoom 1.5 the red marker (scene u 0.25..0.4, v 0.15..0.25) moves to u 0.125..0.35, v -0.025..0.125.
    EXPECT_LT(zavtest::pixelAt(p, 480, 640, 0.32, 0.2)[0], 200);
    EXPECT_GT(zavtest::pixelAt(p, 480, 640, 0.2375, 0.05)[0], 200);
    EXPECT_EQ(decodePatternFrameCode(p.data(), 480, 640, 480 * 4), 3);  // the code is not zoomed

    PatternSettings brighter;
    brighter.exposureBias = 1.0;
    uint8_t a[3], b[3];
    patternSceneColor(PatternSettings{}, 0.6, 0.3, a);
    patternSceneColor(brighter, 0.6, 0.3, b);
    // A bias of 1 doubles each channel and clips it at 255: 100 becomes 200 and 150 becomes 255.
    // The margin of 1 allows for rounding.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[k], std::min(255, 2 * a[k]), 1);

    auto r = CaptureRegistry::makeDefault();
    PatternSettings back, front;
    for (int k = 0; k < 3; ++k) back.tint[k] = r->device("back")->info().tint[k];
    for (int k = 0; k < 3; ++k) front.tint[k] = r->device("front")->info().tint[k];
    patternSceneColor(back, 0.6, 0.6, a);
    patternSceneColor(front, 0.6, 0.6, b);
    // Each default camera has its own tint, so the two cameras give different colours at the same
    // scene point.
    EXPECT_NE(std::vector<uint8_t>(a, a + 3), std::vector<uint8_t>(b, b + 3));
}

TEST(CapturePattern, ToneJoinsAcrossChunks) {
    // The fourth argument is the first frame's index. The phase follows that absolute index, so
    // two chunks of 1000 frames joined end to end equal one chunk of 2000.
    auto whole = makeTone(440, 48000, 2, 0, 2000);
    auto first = makeTone(440, 48000, 2, 0, 1000);
    auto second = makeTone(440, 48000, 2, 1000, 1000);
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(whole, first);
    // The samples are interleaved stereo, so 60 and 61 are frame 30's two channels.
    EXPECT_EQ(whole[2 * 30], whole[2 * 30 + 1]);  // channels carry the same sample
    // 440 * 30 / 48000 is 0.275 cycles, and sin(2π · 0.275) ≈ 0.988, so the sample is about 16182
    // at an amplitude of 16383.
    EXPECT_NEAR(whole[2 * 30], 16383.0 * std::sin(2 * M_PI * 440 * 30 / 48000.0), 1.0);
}

TEST(CaptureSession, ConfigurationRules) {
    RegistryScope scope(CaptureMode::Stepped);
    SessionRig rig;
    auto r = CaptureRegistry::shared();
    // The rig already holds the back camera and one output of each kind, so a second camera and a
    // second video output are both refused.
    EXPECT_FALSE(rig.session->canAddInput(CaptureInput::create(r->device("front"), nullptr)));  // one camera
    EXPECT_FALSE(rig.session->canAddOutput(CaptureVideoDataOutput::create()));                  // one of each
    EXPECT_FALSE(rig.session->canSetSessionPreset("4k"));
    EXPECT_EQ(rig.video->width(), 640);
    EXPECT_EQ(rig.video->height(), 480);
    EXPECT_TRUE(rig.still->connection(CaptureMediaType::Video));
    EXPECT_FALSE(rig.video->connection(CaptureMediaType::Audio));
    rig.session->removeOutput(rig.video);
    // Once removed from the session, the output no longer reports the session's frame size.
    EXPECT_EQ(rig.video->width(), 0);
    EXPECT_FALSE(CaptureInput::create(nullptr, nullptr));
}

TEST(CaptureSession, SteppedDeliversExactlyTheFramesAndTheirSound) {
    RegistryScope scope(CaptureMode::Stepped);
    SessionRig rig;
    // With keep false the collector lets go of each buffer. Here the only hold on a buffer is the
    // copy of s captured by the holder block.
    rig.collector->keep = false;
    std::atomic<int> held{0};
    std::atomic<bool> overlap{false};
    // Video buffers are let go later on another queue; the next one must wait for that.
    SerialQueue holder("holder");
    rig.collector->onSample = [&](CaptureOutput& out, const std::shared_ptr<SampleBuffer>& s) {
        if (out.kind() != CaptureOutput::Kind::VideoData) return;
        // held counts the video buffers still alive. If it is above zero when a new frame arrives,
        // the session delivered before the previous buffer was released.
        if (held.fetch_add(1) != 0) overlap = true;
        // Capturing s by value keeps the buffer alive for the 3 ms sleep on the other queue.
        holder.async([&, s] {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            held.fetch_sub(1);
        });
        (void)s;
    };
    EXPECT_FALSE(rig.session->deliverFrames(1));  // not running
    rig.session->startRunning();
    ASSERT_TRUE(rig.session->isRunning());
    ASSERT_TRUE(rig.session->deliverFrames(6));
    // An empty sync block drains holder, so every hold has ended before the counts are checked.
    holder.sync([] {});
    EXPECT_FALSE(overlap.load());
    ASSERT_EQ(rig.collector->videos(), 6u);
    ASSERT_EQ(rig.collector->audios(), 6u);
    // Each frame brings 48000 / 30 = 1600 audio frames, 9600 for six.
    EXPECT_EQ(rig.collector->audioFrames, 6 * 1600);
    for (size_t k = 1; k < 6; ++k) {
        // Step k is stamped k / 30 s after the first video frame, and audio step k lands on the
        // same time as video step k.
        EXPECT_NEAR((rig.collector->videoTimes[k] - rig.collector->videoTimes[0]).seconds(), k / 30.0, 1e-6);
        EXPECT_NEAR((rig.collector->audioTimes[k] - rig.collector->videoTimes[0]).seconds(), k / 30.0, 1e-6);
    }
    EXPECT_EQ(rig.session->frameCount(), 6u);
    EXPECT_EQ(rig.session->droppedFrames(), 0u);
    // The count shows that only this session is registered as a running stepped session.
    EXPECT_EQ(CaptureSession::runningSteppedSessions().size(), 1u);
    rig.session->stopRunning();  // before the locals the delegate uses go
}

TEST(CaptureSession, SteppedFramesCodeTheirIndex) {
    RegistryScope scope(CaptureMode::Stepped);
    SessionRig rig("front");
    // Not keeping the buffer lets the steps continue; each frame's code is read out inside the
    // callback.
    std::vector<int> codes;  // read while the buffer is held: a kept buffer would stop the steps
    rig.collector->onSample = [&](CaptureOutput& out, const std::shared_ptr<SampleBuffer>& s) {
        if (out.kind() != CaptureOutput::Kind::VideoData) return;
        auto buffer = s->imageBuffer();
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->width(), 640);
        auto p = zavtest::sensorToPortrait(zavtest::nv12ToRGBA(*buffer), 640, 480);
        codes.push_back(decodePatternFrameCode(p.data(), 480, 640, 480 * 4));
    };
    rig.session->startRunning();
    ASSERT_TRUE(rig.session->deliverFrames(3));
    // The front camera's frames carry the indices 0, 1 and 2 in order.
    EXPECT_EQ(codes, (std::vector<int>{0, 1, 2}));
    // A buffer that is never let go stops the steps: false after the time limit.
    rig.collector->keep = true;
    // With keep true no buffer is released, so the next step never starts and deliverFrames gives
    // up after the 200 ms limit.
    EXPECT_FALSE(rig.session->deliverFrames(2, std::chrono::milliseconds(200)));
    rig.session->stopRunning();  // before the codes go: a late delivery is waited for
}

TEST(CaptureSession, RealtimeFlowsAndStopWaitsForDeliveriesUnderWay) {
    RegistryScope scope(CaptureMode::Realtime);
    SessionRig rig;
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    rig.collector->onSample = [&](CaptureOutput& out, const std::shared_ptr<SampleBuffer>&) {
        if (out.kind() != CaptureOutput::Kind::VideoData) return;
        inside = true;
        // The 20 ms sleep keeps a delivery in progress for long enough that stopRunning is likely
        // to overlap one.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++calls;
        inside = false;
    };
    rig.session->startRunning();
    ASSERT_TRUE(zavtest::waitFor([&] { return rig.collector->videos() >= 3 && rig.collector->audios() >= 3; }));
    rig.session->stopRunning();
    // inside being false shows that stopRunning returned only after the delivery in progress had
    // finished.
    EXPECT_FALSE(inside.load());
    // The capture thread is joined: whatever comes now was queued on the delivery queues before.
    const int after = calls.load();
    // Draining both global queues runs anything already queued. An unchanged count shows that no
    // delivery was queued after stopRunning returned.
    platform::globalQueue(platform::QueuePriority::High).sync([] {});
    platform::globalQueue(platform::QueuePriority::Low).sync([] {});
    EXPECT_EQ(calls.load(), after);
    EXPECT_FALSE(rig.session->isRunning());
    // Times increase and the sound is continuous.
    std::lock_guard<std::mutex> lock(rig.collector->mutex);
    for (size_t k = 1; k < rig.collector->videoTimes.size(); ++k)
        EXPECT_LT(rig.collector->videoTimes[k - 1], rig.collector->videoTimes[k]);
    for (size_t k = 1; k < rig.collector->audioTimes.size(); ++k)
        EXPECT_LT(rig.collector->audioTimes[k - 1], rig.collector->audioTimes[k]);
}

TEST(CaptureSession, ARunningSessionLetGoFromItsDelegateEndsItsFrameThread) {
    // The delegate lets go of the last reference while frames flow: the session ends
    // on the delivery queue or on its own frame thread (which holds it while it makes a
    // frame); either way the frame thread stops and is joined, and nothing touches the
    // session afterwards (the sanitizers see it otherwise).
    RegistryScope scope(CaptureMode::Realtime);
    // Five rounds vary the timing between the delivery queue and the frame thread, so both ways of
    // ending get tried.
    for (int round = 0; round < 5; ++round) {
        SessionRig rig;
        std::mutex mutex;
        auto session = rig.session;
        // After the reset, the local session holds the only strong reference the test keeps; weak
        // watches for its destruction.
        rig.session.reset();
        std::weak_ptr<CaptureSession> weak = session;
        std::atomic<bool> letGo{false};
        rig.collector->onSample = [&](CaptureOutput& out, const std::shared_ptr<SampleBuffer>&) {
            if (out.kind() != CaptureOutput::Kind::VideoData) return;
            std::shared_ptr<CaptureSession> last;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The pointer is moved out under the mutex and dropped after the lock is released.
                // Later callbacks find it null and drop nothing.
                last = std::move(session);
            }
            last.reset();
            letGo = true;
        };
        {
            // Holding the mutex across startRunning keeps the first callback from taking the
            // pointer while startRunning is still using it.
            std::lock_guard<std::mutex> lock(mutex);
            session->startRunning();
        }
        ASSERT_TRUE(zavtest::waitFor([&] { return letGo.load() && weak.expired(); }));
        // No pending pool job and two drained queues mean no work from this round is still running
        // when its locals go.
        ASSERT_TRUE(zavtest::waitFor([] { return WorkerPool::shared().pendingJobs() == 0; }));
        globalQueue(QueuePriority::High).sync([] {});
        globalQueue(QueuePriority::Low).sync([] {});
        // Clearing the callback keeps later deliveries from touching this round's session, mutex
        // and letGo.
        rig.collector->onSample = nullptr;
        rig.session = CaptureSession::create();  // the rig stops a session at its end
    }
}

TEST(CaptureSession, ADelegateThatIsGoneGetsNothingAndNothingBreaks) {
    RegistryScope scope(CaptureMode::Stepped);
    SessionRig rig;
    rig.session->startRunning();
    rig.collector.reset();  // the outputs held it weakly
    // The outputs see the collector gone and deliver nothing, yet each step still completes and is
    // counted.
    EXPECT_TRUE(rig.session->deliverFrames(2));
    EXPECT_EQ(rig.session->frameCount(), 2u);
}

TEST(CaptureStillImageOutput, JpegWithExifInTheSensorLayout) {
    RegistryScope scope(CaptureMode::Stepped);
    // The 640x480 preset. Flash mode 1 and zoom 1.5 are set first so that the EXIF can be checked
    // against them.
    SessionRig rig("back", "640x480");
    auto camera = CaptureRegistry::shared()->device("back");
    ASSERT_TRUE(camera->lockForConfiguration(nullptr));
    camera->setFlashMode(1);
    camera->setVideoZoomFactor(1.5);
    camera->unlockForConfiguration();
    std::promise<std::pair<std::shared_ptr<CapturePhoto>, std::string>> first;
    rig.still->captureStillImageAsynchronously(rig.still->connection(CaptureMediaType::Video),
                                               [&](auto photo, const std::string& e) { first.set_value({photo, e}); });
    // Before the session runs, the capture answers with no photo and a non-empty reason.
    auto notRunning = first.get_future().get();
    EXPECT_FALSE(notRunning.first);
    EXPECT_FALSE(notRunning.second.empty());

    rig.session->startRunning();
    std::promise<std::pair<std::shared_ptr<CapturePhoto>, std::string>> done, busy;
    rig.still->captureStillImageAsynchronously(rig.still->connection(CaptureMediaType::Video),
                                               [&](auto photo, const std::string& e) { done.set_value({photo, e}); });
    EXPECT_TRUE(rig.still->isCapturingStillImage());
    // The first capture is still in progress, so this one is answered with no photo.
    rig.still->captureStillImageAsynchronously(rig.still->connection(CaptureMediaType::Video),
                                               [&](auto photo, const std::string& e) { busy.set_value({photo, e}); });
    auto fb = busy.get_future();
    auto fd = done.get_future();
    ASSERT_EQ(fd.wait_for(zavtest::kEventWait), std::future_status::ready);
    ASSERT_EQ(fb.wait_for(zavtest::kEventWait), std::future_status::ready);
    EXPECT_FALSE(fb.get().first);
    auto [photo, error] = fd.get();
    ASSERT_TRUE(photo) << error;
    EXPECT_FALSE(rig.still->isCapturingStillImage());
    ExifDictionary tags;
    ASSERT_TRUE(readExif(photo->jpeg.data(), photo->jpeg.size(), tags, &error)) << error;
    EXPECT_EQ(tags[kExifDictionaryTIFF]["Make"], "zav");
    EXPECT_FALSE(tags[kExifDictionaryTIFF]["Model"].empty());
    // EXIF orientation 6 means the picture is rotated 90 degrees clockwise for display, turning
    // the landscape sensor layout upright.
    EXPECT_EQ(tags[kExifDictionaryTIFF]["Orientation"], "6");
    // 19 characters is the EXIF date layout "YYYY:MM:DD HH:MM:SS".
    EXPECT_EQ(tags[kExifDictionaryExif]["DateTimeOriginal"].size(), 19u);
    EXPECT_EQ(tags[kExifDictionaryExif]["Flash"], "1");
    // Zoom 1.5 is written as the rational 150/100; zero bias as 0/100.
    EXPECT_EQ(tags[kExifDictionaryExif]["DigitalZoomRatio"], "150/100");
    EXPECT_EQ(tags[kExifDictionaryExif]["ExposureBiasValue"], "0/100");
    EXPECT_EQ(photo->attachments[kExifDictionaryTIFF]["Orientation"], "6");
    // Shown with its orientation the still is the upright portrait scene.
    auto image = PlatformImage::fromData(photo->jpeg.data(), photo->jpeg.size(), &error);
    ASSERT_TRUE(image) << error;
    // Read with its orientation, the 640x480 JPEG reports a size of 480x640.
    EXPECT_EQ(image->size().width, 480);
    EXPECT_EQ(image->size().height, 640);
    auto upright = image->uprightRaster();
    std::vector<uint8_t> px = upright->unpremultiplied();
    // Zoom 1.5 moves the red marker's centre (scene u 0.325, v 0.2) to u 0.2375, v 0.05.
    EXPECT_GT(zavtest::pixelAt(px, 480, 640, 0.2375, 0.05)[0], 180);
    EXPECT_LT(zavtest::pixelAt(px, 480, 640, 0.2375, 0.05)[2], 90);
    // The frame code is drawn without zoom and the still is the first frame, so it reads 0.
    EXPECT_EQ(decodePatternFrameCode(px.data(), 480, 640, 480 * 4), 0);
}

TEST(CaptureAuthorization, RequestsAnswerOnceDecided) {
    // The status starts undetermined and the user's answer is set to no.
    CaptureAuthorization::setStatus(CaptureMediaType::Video, AuthorizationStatus::NotDetermined);
    CaptureAuthorization::setUserAnswer(CaptureMediaType::Video, false);
    std::promise<bool> answer;
    CaptureAuthorization::requestAccess(CaptureMediaType::Video, [&](bool g) { answer.set_value(g); });
    // The request answers no and the status becomes Denied.
    EXPECT_FALSE(answer.get_future().get());
    EXPECT_EQ(CaptureAuthorization::status(CaptureMediaType::Video), AuthorizationStatus::Denied);
    CaptureAuthorization::setUserAnswer(CaptureMediaType::Video, true);
    std::promise<bool> again;
    CaptureAuthorization::requestAccess(CaptureMediaType::Video, [&](bool g) { again.set_value(g); });
    // A request answers from the recorded status; only an undetermined status asks for the user's
    // answer.
    EXPECT_FALSE(again.get_future().get());  // denied stays denied
    CaptureAuthorization::reset();
    // After reset, the audio status reads Authorized.
    EXPECT_EQ(CaptureAuthorization::status(CaptureMediaType::Audio), AuthorizationStatus::Authorized);
}

TEST(CaptureEnvironment, RoutesAndLocations) {
    EXPECT_EQ(AudioRoute::currentOutputs().at(0).type, kAudioPortBuiltInSpeaker);
    auto gps = gpsDictionary(Location{-33.8688, 151.2093, -5.0, 10.0, 0});
    EXPECT_EQ(gps["GPSLatitudeRef"], "S");
    EXPECT_EQ(gps["GPSLongitudeRef"], "E");
    // 33.8688° is 33°, then 0.8688 * 60 = 52.128 minutes, and 0.128 * 60 = 7.68 seconds, which is
    // written as 768/100.
    EXPECT_EQ(gps["GPSLatitude"], "33/1 52/1 768/100");
    // A negative altitude of -5 gives altitude reference 1, below sea level.
    EXPECT_EQ(gps["GPSAltitudeRef"], "1");
    // An accuracy of 10 is written as 1000/100.
    EXPECT_EQ(gps["GPSDOP"], "1000/100");
    // A time of 0 is the Unix epoch, so the date stamp is 1970:01:01.
    EXPECT_EQ(gps["GPSDateStamp"], "1970:01:01");
    EXPECT_EQ(exifDateString(std::time(nullptr)).size(), 19u);
    // What the location does not know is not written: no altitude, no DOP.
    auto known = gpsDictionary(Location::make(10.5, -20.25));
    // 10.5° is 10° 30' 0"; the negative longitude gives W.
    EXPECT_EQ(known["GPSLatitude"], "10/1 30/1 0/100");
    EXPECT_EQ(known["GPSLongitudeRef"], "W");
    EXPECT_EQ(known.count("GPSAltitude"), 0u);
    EXPECT_EQ(known.count("GPSAltitudeRef"), 0u);
    EXPECT_EQ(known.count("GPSDOP"), 0u);
    EXPECT_EQ(known.size(), 6u);  // references, latitude, longitude, time and date
    Location negative = Location::make(0, 0);
    negative.horizontalAccuracy = -1.0;  // the platform's "no accuracy"
    negative.altitude = 0.0;             // sea level, known
    // A negative accuracy writes no DOP, but an altitude of 0.0 is still written as 0/100.
    EXPECT_EQ(gpsDictionary(negative).count("GPSDOP"), 0u);
    EXPECT_EQ(gpsDictionary(negative)["GPSAltitude"], "0/100");
}

}  // namespace
