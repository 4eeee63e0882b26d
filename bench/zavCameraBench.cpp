// The camera pipeline: preview frames per second with the demo look (stepped
// capture, each frame converted, filtered and announced), and a real-time
// recording of ten seconds: frames written against frames delivered.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "camera/zavCameraFrameRecorder.h"
#include "zavCaptureRegistry.h"
#include "host/zavHostViewConventions.h"

namespace {

using namespace platform;

const char* const kDemoLook = "@curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @vignette 0.2 0.9";

class FrameCounter : public ZAV::ZAVFrameUpdateDelegate {
public:
    void frameUpdated() override { ++frames; }
    std::atomic<int64_t> frames{0};
};

std::shared_ptr<ZAV::ZAVCameraFrameRecorder> makeRecorder(const std::string& preset, CaptureMode mode,
                                                          const std::shared_ptr<FrameCounter>& counter) {
    CaptureRegistry::shared()->setMode(mode);
    auto recorder = ZAV::ZAVCameraFrameRecorder::initWithContext(ZAV::ZAVSharedGLContext::globalGLContext());
    recorder->setUpdateDelegate(counter);
    if (!recorder->setupCamera(preset, "back")) return nullptr;
    auto context = recorder->sharedContext();
    ZAV::ZAVLookFields look;
    look.setAttr(Json{{"filter", kDemoLook}, {"intensity", 1}});
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        if (auto* handler = recorder->getVideoHandler()) ZAV::zavApplyLook(*handler, look.snapshot(), false, false);
    });
    recorder->cameraDevice()->startCameraCapture();
    return recorder;
}

void BM_CameraPreview(benchmark::State& state, const char* preset) {
    auto counter = std::make_shared<FrameCounter>();
    auto recorder = makeRecorder(preset, CaptureMode::Stepped, counter);
    auto sessions = CaptureSession::runningSteppedSessions();
    if (!recorder || sessions.empty()) {
        state.SkipWithError("no camera");
        return;
    }
    for (auto _ : state) {
        const int64_t before = counter->frames.load();
        sessions[0]->deliverFrames(1);
        while (counter->frames.load() == before) std::this_thread::yield();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    recorder->clear();
    CaptureRegistry::shared()->setMode(CaptureMode::Realtime);
}
BENCHMARK_CAPTURE(BM_CameraPreview, photo_1440x1080, kCaptureSessionPresetPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CameraPreview, hd_1920x1080, kCaptureSessionPreset1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CameraRealtimeRecording10s(benchmark::State& state) {
    for (auto _ : state) {
        auto counter = std::make_shared<FrameCounter>();
        auto recorder = makeRecorder(kCaptureSessionPresetPhoto, CaptureMode::Realtime, counter);
        if (!recorder) {
            state.SkipWithError("no camera");
            return;
        }
        char templ[] = "/tmp/zav-camera-bench-XXXXXX";
        const std::string dir = mkdtemp(templ) ? templ : "/tmp";
        const std::string movie = dir + "/movie.mp4";
        recorder->startRecording(movie, platform::Size{1080, 1440});
        const int64_t recordedFrom = counter->frames.load();
        auto session = recorder->cameraDevice()->captureSession();
        const uint32_t deliveredFrom = session->frameCount();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::atomic<bool> ended{false};
        recorder->endRecording([&] { ended = true; });
        while (!ended.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int64_t processed = counter->frames.load() - recordedFrom;
        const int64_t delivered = int64_t(session->frameCount()) - deliveredFrom;
        // Frames written: counted from the file.
        std::string command = "ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets "
                              "-of csv=p=0 '" + movie + "'";
        FILE* pipe = popen(command.c_str(), "r");
        long written = 0;
        if (pipe) {
            if (std::fscanf(pipe, "%ld", &written) != 1) written = 0;
            pclose(pipe);
        }
        state.counters["frames_delivered"] = double(delivered);
        state.counters["frames_processed"] = double(processed);
        state.counters["frames_written"] = double(written);
        recorder->clear();
        std::filesystem::remove_all(dir);
    }
}
BENCHMARK(BM_CameraRealtimeRecording10s)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
