// Tests of the camera frame recorder: upright frames against the pattern, mirroring, dropped frames,
// recordings and stills.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>

#include "tests/support/zavMovieTestSupport.h"
#include "ios/interfaces/camera/zavCameraFrameRecorder.h"
#include "ios/interfaces/host/zavHostViewConventions.h"
#include "platform/dispatch/zavSerialQueue.h"
#include "tests/ios/interfaces/camera/zavCameraRecorderRig.h"
#include "tests/support/zavCaptureTestSupport.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using ZAV::ZAVCameraFrameRecorder;
using ZAV::ZAVPlatformImageRef;
using zavtest::RegistryScope;

namespace {

using RecorderRig = zavtest::CameraRig;
using zavtest::pixelsOf;
using zavtest::shot;

TEST(CameraFrameRecorder, FramesAreTurnedUprightAndMatchThePattern) {
    RegistryScope scope(CaptureMode::Stepped);
    RecorderRig rig("back");
    EXPECT_TRUE(rig.recorder->audioEnable);  // not the photo preset: the microphone is attached
    EXPECT_FALSE(rig.recorder->cameraDevice()->addAudioInputsAndOutputs());
    rig.frames(3);
    auto image = shot(*rig.recorder);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size().width, 480);
    ASSERT_EQ(image->size().height, 640);
    auto px = pixelsOf(image);
    EXPECT_EQ(decodePatternFrameCode(px.data(), 480, 640, 480 * 4), 2);
    PatternSettings s;
    for (int k = 0; k < 3; ++k) s.tint[k] = CaptureRegistry::shared()->device("back")->info().tint[k];
    auto expected = zavtest::sensorToPortrait(makePatternRGBA(640, 480, s, 2), 640, 480);
    // Away from the edges of the markers and the code cells (where 4:2:0 chroma blurs) the
    // converted frame is the pattern.
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 12; ++i) {
            const uint8_t* a = zavtest::pixelAt(px, 480, 640, (i + 0.5) / 12, (j + 0.5) / 16);
            const uint8_t* e = zavtest::pixelAt(expected, 480, 640, (i + 0.5) / 12, (j + 0.5) / 16);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], e[k], 6) << i << "," << j << " channel " << k;
        }
}

// With a look, the frame's conversion is drawn inside the look's first pass (one full-frame
// pass fewer): the picture is the pattern through the look, turned upright, and mirrored for
// the front camera as without a look.
TEST(CameraFrameRecorder, ALooksFirstPassConvertsTheFrameItself) {
    RegistryScope scope(CaptureMode::Stepped);
    for (const char* camera : {"back", "front"}) {
        SCOPED_TRACE(camera);
        RecorderRig rig(camera);
        rig.recorder->setMirrorMode(true);
        auto context = rig.recorder->sharedContext();
        ZAV::ZAVLookFields look;
        look.setAttr(Json{{"filter", "@curve RGB(0,255)(255,0)"}, {"intensity", 1}});  // the negative
        context->syncProcessingQueue([&] {
            context->makeCurrent();
            ZAV::zavApplyLook(*rig.recorder->getVideoHandler(), look.snapshot(), false, false);
        });
        rig.frames(1);
        bool folded = false;
        context->syncProcessingQueue([&] { folded = rig.recorder->getVideoHandler()->conversionFolded(); });
        EXPECT_TRUE(folded);
        auto px = pixelsOf(shot(*rig.recorder));
        const bool front = std::string(camera) == "front";
        PatternSettings s;
        for (int k = 0; k < 3; ++k) s.tint[k] = CaptureRegistry::shared()->device(camera)->info().tint[k];
        auto expected = zavtest::sensorToPortrait(makePatternRGBA(640, 480, s, 0), 640, 480);
        // Away from the edges of the markers and the code cells, as in the test without a look.
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 12; ++i) {
                const double u = (i + 0.5) / 12, v = (j + 0.5) / 16;
                const uint8_t* a = zavtest::pixelAt(px, 480, 640, u, v);
                const uint8_t* e = zavtest::pixelAt(expected, 480, 640, front ? 1.0 - u : u, v);
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], 255 - e[k], 8) << i << "," << j << " channel " << k;
            }
    }
}

TEST(CameraFrameRecorder, MirrorModeMirrorsTheFrontCameraOnly) {
    RegistryScope scope(CaptureMode::Stepped);
    for (const char* camera : {"back", "front"}) {
        RecorderRig rig(camera);
        rig.recorder->setMirrorMode(true);
        rig.frames(1);
        auto px = pixelsOf(shot(*rig.recorder));
        const bool front = std::string(camera) == "front";
        const uint8_t* left = zavtest::pixelAt(px, 480, 640, 0.32, 0.2);
        const uint8_t* right = zavtest::pixelAt(px, 480, 640, 0.68, 0.2);
        EXPECT_EQ(left[0] > 150 && left[2] < 60, !front) << camera;
        EXPECT_EQ(right[0] > 150 && right[2] < 60, front) << camera;
    }
}

TEST(CameraFrameRecorder, AFrameArrivingWhileOneIsInFlightIsDropped) {
    RegistryScope scope(CaptureMode::Stepped);
    RecorderRig rig("back");
    auto pixels = PatternSource(640, 480).makeFrame(PatternSettings{}, 9);
    auto sample = SampleBuffer::createImage(pixels, MediaTime::make(1, 30));
    std::promise<void> gate;
    auto gateFuture = gate.get_future().share();
    rig.recorder->sharedContext()->asyncProcessingQueue([gateFuture] { gateFuture.wait(); });
    rig.recorder->dealVideoSampleBuffer(sample);
    rig.recorder->dealVideoSampleBuffer(sample);
    gate.set_value();
    ASSERT_TRUE(zavtest::waitFor([&] { return rig.counter->frames.load() >= 1; }));
    rig.recorder->sharedContext()->syncProcessingQueue([] {});
    EXPECT_EQ(rig.counter->frames.load(), 1);
}

TEST(CameraFrameRecorder, GlobalFilter) {
    RegistryScope scope(CaptureMode::Stepped);
    RecorderRig rig("back");
    rig.frames(1);
    auto plain = pixelsOf(shot(*rig.recorder));
    {
        zavtest::LogCapture log;
        rig.recorder->setGlobalFilterIntensity(0.5f);
        EXPECT_TRUE(log.contains("You must set a tracking filter first!"));
    }
    rig.recorder->setGlobalFilter("#unpack @beautify face 1.0 1280 720");
    EXPECT_TRUE(rig.recorder->hasGlobalFilter());
    rig.recorder->setGlobalFilter("@adjust brightness 0.5");
    ASSERT_TRUE(rig.recorder->hasGlobalFilter());
    EXPECT_EQ(rig.recorder->globalFilterIntensity(), 1.0f);
    rig.recorder->setGlobalFilterIntensity(0.0f);
    rig.frames(1);
    auto off = pixelsOf(shot(*rig.recorder));
    // The code band differs between frames; compare the scene above it.
    const size_t band = size_t(480) * 4 * 250;
    EXPECT_TRUE(zavtest::imagesNear(std::vector<uint8_t>(off.begin(), off.begin() + band),
                                    std::vector<uint8_t>(plain.begin(), plain.begin() + band), 480, 250, 1));
    rig.recorder->setGlobalFilterIntensity(1.0f);
    rig.frames(1);
    auto on = pixelsOf(shot(*rig.recorder));
    EXPECT_GT(int(zavtest::pixelAt(on, 480, 640, 0.9, 0.1)[1]), int(zavtest::pixelAt(plain, 480, 640, 0.9, 0.1)[1]) + 40);
    rig.recorder->setGlobalFilter("");
    EXPECT_FALSE(rig.recorder->hasGlobalFilter());
}

std::pair<ZAVPlatformImageRef, std::shared_ptr<ExifDictionary>> picture(ZAVCameraFrameRecorder& recorder,
                                                                         bool mirrored, int* calls = nullptr) {
    auto promise = std::make_shared<std::promise<std::pair<ZAVPlatformImageRef, std::shared_ptr<ExifDictionary>>>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    zavtest::LetGo blockGone;
    recorder.takePicture(
        [promise, count, token = blockGone.token()](const ZAVPlatformImageRef& image,
                                                    const std::shared_ptr<ExifDictionary>& metadata) {
            if (count->fetch_add(1) == 0) promise->set_value({image, metadata});
        },
        nullptr, 0.0f, mirrored);
    auto future = promise->get_future();
    EXPECT_EQ(future.wait_for(zavtest::kEventWait), std::future_status::ready);
    auto result = future.get();
    // Once the recorder lets go of the block, no second call can come.
    EXPECT_TRUE(blockGone.waitLetGo());
    if (calls) *calls = count->load();
    return result;
}

TEST(CameraFrameRecorder, StillsComeUprightWithTheirMetadata) {
    RegistryScope scope(CaptureMode::Stepped);
    RecorderRig rig("front");
    auto [image, metadata] = picture(*rig.recorder, false);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->orientation(), ImageOrientation::Up);
    EXPECT_EQ(image->size().width, 480);
    EXPECT_EQ(image->size().height, 640);
    ASSERT_TRUE(metadata);
    EXPECT_EQ((*metadata)[kExifDictionaryTIFF]["Orientation"], "6");
    EXPECT_FALSE((*metadata)[kExifDictionaryExif]["DateTimeOriginal"].empty());
    auto px = pixelsOf(image);
    EXPECT_GT(zavtest::pixelAt(px, 480, 640, 0.32, 0.2)[0], 150);  // red marker at the top left
    EXPECT_GT(zavtest::pixelAt(px, 480, 640, 0.32, 0.8)[2], 150);  // blue at the bottom left
    // Mirrored, redrawn upright: the markers move to the right and stay the right way up.
    auto [mirrored, _] = picture(*rig.recorder, true);
    ASSERT_TRUE(mirrored);
    EXPECT_EQ(mirrored->orientation(), ImageOrientation::Up);
    auto mx = pixelsOf(mirrored);
    EXPECT_GT(zavtest::pixelAt(mx, 480, 640, 0.68, 0.2)[0], 150);  // red at the top right
    EXPECT_LT(zavtest::pixelAt(mx, 480, 640, 0.68, 0.2)[2], 90);
    EXPECT_GT(zavtest::pixelAt(mx, 480, 640, 0.68, 0.8)[2], 150);  // blue at the bottom right
    EXPECT_LT(zavtest::pixelAt(mx, 480, 640, 0.68, 0.8)[0], 90);
    EXPECT_LT(zavtest::pixelAt(mx, 480, 640, 0.32, 0.2)[0], 150);  // nothing left at the left
}

TEST(CameraFrameRecorder, AStillWhileOneIsCapturedAndAStillWithoutADeviceAnswerOnceWithNothing) {
    RegistryScope scope(CaptureMode::Stepped);
    RecorderRig rig("back");
    // The still is made on the global queue: its one worker waits here until the second
    // still has been asked for, so the first is still being captured then, however the
    // threads are scheduled.
    struct Gate {
        std::promise<void> promise;
        ~Gate() { open(); }
        void open() {
            if (!opened.exchange(true)) promise.set_value();
        }
        std::atomic<bool> opened{false};
    } gate;
    globalQueue(QueuePriority::Default).async([held = gate.promise.get_future().share()] { held.wait(); });
    auto first = std::make_shared<std::promise<ZAVPlatformImageRef>>();
    rig.recorder->takePicture([first](const ZAVPlatformImageRef& i, auto) { first->set_value(i); }, nullptr, 0, false);
    zavtest::LogCapture log;
    int calls = 0;
    auto [busy, busyMeta] = picture(*rig.recorder, false, &calls);
    gate.open();
    EXPECT_FALSE(busy);
    EXPECT_FALSE(busyMeta);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(log.contains("拍照速度过于频繁!!"));
    auto f = first->get_future();
    ASSERT_EQ(f.wait_for(zavtest::kEventWait), std::future_status::ready);
    EXPECT_TRUE(f.get());

    auto bare = ZAVCameraFrameRecorder::initWithContext(ZAV::ZAVSharedGLContext::globalGLContext());
    auto [none, noneMeta] = picture(*bare, false, &calls);
    EXPECT_FALSE(none);
    EXPECT_FALSE(noneMeta);
    EXPECT_EQ(calls, 1);
    bare->clear();
    bare->clear();
}

TEST(CameraFrameRecorder, FocusPointIsTurnedIntoTheSensorFrame) {
    RegistryScope scope(CaptureMode::Stepped);
    auto recorder = ZAVCameraFrameRecorder::initWithContext(ZAV::ZAVSharedGLContext::globalGLContext());
    ASSERT_TRUE(recorder->setupCamera(kCaptureSessionPreset640x480, "back"));
    EXPECT_TRUE(recorder->focusPoint(0.25, 0.75));
    CapturePoint p = recorder->cameraDevice()->inputCamera()->focusPointOfInterest();
    EXPECT_DOUBLE_EQ(p.x, 0.75);
    EXPECT_DOUBLE_EQ(p.y, 0.75);
    ASSERT_TRUE(recorder->setupCamera(kCaptureSessionPreset640x480, "front"));
    EXPECT_TRUE(recorder->focusPoint(0.25, 0.75));
    p = recorder->cameraDevice()->inputCamera()->exposurePointOfInterest();
    EXPECT_DOUBLE_EQ(p.x, 0.75);
    EXPECT_DOUBLE_EQ(p.y, 0.25);
    recorder->setMaskTextureRatio(1.0f);
    EXPECT_EQ(recorder->maskAspectRatio(), 1.0f);
    recorder->clear();
}

// Presentation times of the video packets, sorted.
std::vector<double> packetTimes(const std::string& path) {
    const std::string out = zavtest::runCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " +
                                                zavtest::quote(path) + " 2>/dev/null");
    std::vector<double> times;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) times.push_back(std::stod(line));
    std::sort(times.begin(), times.end());
    return times;
}

TEST(CameraFrameRecorder, RecordingOfSteppedFramesHasEveryFrameInOrderWithItsSound) {
    RegistryScope scope(CaptureMode::Stepped);
    zavtest::TempDir dir;
    RecorderRig rig("back", kCaptureSessionPreset640x480);
    rig.frames(2);  // before the recording: not written
    const std::string movie = dir.file("movie.mp4");
    rig.recorder->sharedContext()->syncProcessingQueue([&] {
        rig.recorder->sharedContext()->makeCurrent();
        rig.recorder->startRecording(movie, platform::Size{480, 640}, nlohmann::json{{"orientation", "right"}});
    });
    const int n = 12;
    // One frame at a time, each once the writer has taken the previous one and its
    // encoder queues have room (a live writer drops what it cannot take at once).
    auto writer = rig.recorder->videoWriter();
    ASSERT_TRUE(writer);
    for (int k = 0; k < n; ++k) {
        rig.frames(1);
        writer->sharedContext()->syncProcessingQueue([] {});
        ASSERT_TRUE(zavtest::waitFor([&] {
            return writer->assetVideoInput()->isReadyForMoreMediaData() &&
                   writer->assetAudioInput()->isReadyForMoreMediaData();
        }));
    }
    std::promise<void> ended;
    rig.recorder->endRecording([&] { ended.set_value(); });
    ASSERT_EQ(ended.get_future().wait_for(zavtest::kEventWait), std::future_status::ready);
    auto info = zavtest::probe(movie);
    auto video = zavtest::streamsOfType(info, "video");
    auto audio = zavtest::streamsOfType(info, "audio");
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0]["codec_name"], "aac");
    const auto times = packetTimes(movie);
    ASSERT_EQ(times.size(), size_t(n));
    EXPECT_NEAR(times.back() - times.front(), (n - 1) / 30.0, 0.002);
    EXPECT_NEAR(std::stod(audio[0]["duration"].get<std::string>()), n / 30.0, 0.05);
    // "right" turns the picture a quarter clockwise when shown: -90 counter-clockwise.
    EXPECT_TRUE(zavtest::rotationIs(info, -90.0));
    const auto frames = zavtest::framesRGB(movie, 480, 640);
    ASSERT_EQ(frames.size(), size_t(n));
    for (int k = 0; k < n; ++k) {
        const auto& rgb = frames[size_t(k)];
        ASSERT_EQ(rgb.size(), size_t(480) * 640 * 3);
        std::vector<uint8_t> rgba(size_t(480) * 640 * 4, 255);
        for (size_t i = 0; i < size_t(480) * 640; ++i) std::memcpy(&rgba[i * 4], &rgb[i * 3], 3);
        EXPECT_EQ(decodePatternFrameCode(rgba.data(), 480, 640, 480 * 4), 2 + k) << "frame " << k;
    }
}

// Mono PCM at 44.1 kHz from the time (a square wave), as many samples as asked.
std::shared_ptr<SampleBuffer> sound(MediaTime from, int samples) {
    std::vector<uint8_t> bytes(size_t(samples) * 2);
    for (int i = 0; i < samples; ++i) bytes[size_t(i) * 2 + 1] = uint8_t((i / 50) % 2 ? 0x20 : 0xe0);
    return SampleBuffer::createPCM(AudioSampleFormat::S16, 44100, 1, std::move(bytes), from);
}

// The frame in flight when a recording starts was captured before it, and its sound came
// while the recorder was not recording: it comes into the movie with the frame, so the sound
// starts with the picture (and, as ever, ends with it).
TEST(CameraFrameRecorder, TheSoundOfTheFrameInFlightAtTheStartIsRecorded) {
    RegistryScope scope(CaptureMode::Stepped);
    zavtest::TempDir dir;
    RecorderRig rig("back", kCaptureSessionPreset640x480);
    const std::string movie = dir.file("movie.mp4");
    auto context = rig.recorder->sharedContext();
    std::promise<void> gate;
    auto gateFuture = gate.get_future().share();
    context->asyncProcessingQueue([gateFuture] { gateFuture.wait(); });
    context->asyncProcessingQueue([&] {
        context->makeCurrent();
        rig.recorder->startRecording(movie, platform::Size{480, 640});
    });
    const MediaTime t0 = MediaTime::make(300, 30);  // 10 s
    PatternSource pattern(640, 480);
    // Captured before the start: the frame, and the sound up to its end.
    rig.recorder->dealAudioSampleBuffer(sound(t0 - MediaTime::make(1, 10), 4410 + 1470));
    rig.recorder->dealVideoSampleBuffer(
        SampleBuffer::createImage(pattern.makeFrame(PatternSettings{}, 0), t0, MediaTime::make(1, 30)));
    gate.set_value();
    ASSERT_TRUE(zavtest::waitFor([&] { return rig.counter->frames.load() >= 1; }));
    ASSERT_TRUE(rig.recorder->isRecording());
    for (int k = 1; k < 3; ++k) {
        const MediaTime t = t0 + MediaTime::make(k, 30);
        rig.recorder->dealAudioSampleBuffer(sound(t, 1470));
        rig.recorder->dealVideoSampleBuffer(
            SampleBuffer::createImage(pattern.makeFrame(PatternSettings{}, uint32_t(k)), t, MediaTime::make(1, 30)));
        ASSERT_TRUE(zavtest::waitFor([&] { return rig.counter->frames.load() >= 1 + k; }));
    }
    std::promise<void> ended;
    context->asyncProcessingQueue([&] { rig.recorder->endRecording([&] { ended.set_value(); }); });
    ASSERT_EQ(ended.get_future().wait_for(zavtest::kEventWait), std::future_status::ready);
    auto info = zavtest::probe(movie);
    auto video = zavtest::streamsOfType(info, "video");
    auto audio = zavtest::streamsOfType(info, "audio");
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(packetTimes(movie).size(), 3u);
    // The sound starts with the picture (not a frame later, where the recording's own sound
    // begins) and ends with it.
    EXPECT_NEAR(std::stod(audio[0]["start_time"].get<std::string>()),
                std::stod(video[0]["start_time"].get<std::string>()), 0.005);
    EXPECT_NEAR(std::stod(audio[0]["duration"].get<std::string>()), 3.0 / 30, 0.005);
}

}  // namespace
