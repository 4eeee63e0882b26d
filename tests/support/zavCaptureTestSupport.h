#pragma once
// Helpers of the capture tests: a delegate that keeps what it is given, CPU
// conversion of sensor frames to upright portrait RGBA (waiting with a limit is
// zavtest::waitFor, in zavTestSupport.h).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/capture/zavCaptureRegistry.h"
#include "platform/capture/zavCaptureSession.h"
#include "platform/dispatch/zavSerialQueue.h"
#include "tests/support/zavTestSupport.h"

namespace zavtest {

// The straight RGB of a '420f' frame (BT.709 full range), rows packed.
inline std::vector<uint8_t> nv12ToRGBA(const platform::PixelBuffer& buffer) {
    const int w = buffer.width(), h = buffer.height();
    std::vector<uint8_t> out(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double Y = buffer.baseAddress(0)[size_t(y) * buffer.bytesPerRow(0) + x] / 255.0;
            const uint8_t* c = buffer.baseAddress(1) + size_t(y / 2) * buffer.bytesPerRow(1) + size_t(x / 2) * 2;
            const double cb = c[0] / 255.0 - 0.5, cr = c[1] / 255.0 - 0.5;
            const double rgb[3] = {Y + 1.5748 * cr, Y - 0.18732 * cb - 0.46812 * cr, Y + 1.8556 * cb};
            uint8_t* p = out.data() + (size_t(y) * w + x) * 4;
            for (int k = 0; k < 3; ++k) p[k] = uint8_t(std::clamp(rgb[k] * 255.0 + 0.5, 0.0, 255.0));
            p[3] = 255;
        }
    return out;
}

// Sensor layout (W x H, landscape) to the upright portrait picture (H x W).
inline std::vector<uint8_t> sensorToPortrait(const std::vector<uint8_t>& rgba, int w, int h) {
    std::vector<uint8_t> out(rgba.size());
    const int pw = h, ph = w;
    for (int Y = 0; Y < ph; ++Y)
        for (int X = 0; X < pw; ++X) {
            const int i = Y, j = h - 1 - X;  // sensor column, row
            std::memcpy(&out[(size_t(Y) * pw + X) * 4], &rgba[(size_t(j) * w + i) * 4], 4);
        }
    return out;
}

// The colour at normalised (u, v) of an upright picture.
inline const uint8_t* pixelAt(const std::vector<uint8_t>& rgba, int w, int h, double u, double v) {
    const int x = std::min(w - 1, int(u * w)), y = std::min(h - 1, int(v * h));
    return &rgba[(size_t(y) * w + x) * 4];
}

// Keeps every sample it is given (or lets it go at once), on any thread.
class SampleCollector : public platform::CaptureSampleBufferDelegate {
public:
    void captureOutput(platform::CaptureOutput& output,
                       const std::shared_ptr<platform::SampleBuffer>& sample) override {
        if (onSample) onSample(output, sample);
        std::lock_guard<std::mutex> lock(mutex);
        if (output.kind() == platform::CaptureOutput::Kind::VideoData) {
            videoTimes.push_back(sample->presentationTimeStamp());
            if (keep) video.push_back(sample);
            ++videoCount;
        } else {
            audioTimes.push_back(sample->presentationTimeStamp());
            audioFrames += sample->numSamples();
            if (keep) audio.push_back(sample);
            ++audioCount;
        }
    }
    size_t videos() {
        std::lock_guard<std::mutex> lock(mutex);
        return videoCount;
    }
    size_t audios() {
        std::lock_guard<std::mutex> lock(mutex);
        return audioCount;
    }

    std::function<void(platform::CaptureOutput&, const std::shared_ptr<platform::SampleBuffer>&)> onSample;
    bool keep = false;
    std::mutex mutex;
    std::vector<std::shared_ptr<platform::SampleBuffer>> video, audio;
    std::vector<platform::MediaTime> videoTimes, audioTimes;
    size_t videoCount = 0, audioCount = 0;
    int64_t audioFrames = 0;
};

// A session of the shared registry's camera and microphone at the preset, with
// video, audio and still outputs, delivering to a collector.
struct SessionRig {
    std::shared_ptr<platform::CaptureSession> session = platform::CaptureSession::create();
    std::shared_ptr<platform::CaptureVideoDataOutput> video = platform::CaptureVideoDataOutput::create();
    std::shared_ptr<platform::CaptureAudioDataOutput> audio = platform::CaptureAudioDataOutput::create();
    std::shared_ptr<platform::CaptureStillImageOutput> still = platform::CaptureStillImageOutput::create();
    std::shared_ptr<SampleCollector> collector = std::make_shared<SampleCollector>();

    explicit SessionRig(const std::string& camera = "back", const std::string& preset = "640x480") {
        auto r = platform::CaptureRegistry::shared();
        session->beginConfiguration();
        EXPECT_TRUE(session->setSessionPreset(preset));
        EXPECT_TRUE(session->addInput(platform::CaptureInput::create(r->device(camera), nullptr)));
        EXPECT_TRUE(session->addInput(platform::CaptureInput::create(r->defaultDevice(platform::CaptureMediaType::Audio), nullptr)));
        EXPECT_TRUE(session->addOutput(video));
        EXPECT_TRUE(session->addOutput(audio));
        EXPECT_TRUE(session->addOutput(still));
        session->commitConfiguration();
        video->setSampleBufferDelegate(collector, &platform::globalQueue(platform::QueuePriority::High));
        audio->setSampleBufferDelegate(collector, &platform::globalQueue(platform::QueuePriority::Low));
    }
    ~SessionRig() { session->stopRunning(); }
};

// Installs a registry for one test and restores the default afterwards.
class RegistryScope {
public:
    explicit RegistryScope(platform::CaptureMode mode,
                           std::shared_ptr<platform::CaptureRegistry> registry = platform::CaptureRegistry::makeDefault()) {
        registry->setMode(mode);
        platform::CaptureRegistry::setShared(registry);
    }
    ~RegistryScope() { platform::CaptureRegistry::setShared(nullptr); }
};

}  // namespace zavtest
