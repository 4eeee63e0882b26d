// The camera pipeline with the 5-step look at the preview's own size (the photo preset's
// 1440x1080 frames, 1080x1440 upright, drawn into a 1080x1440 view):
//   BM_CameraPreviewRealtime/recording:R  the real-time capture mode for a few seconds, as the
//       app runs it: frames shown per second (at most the camera's 30) and, with R = 1, frames
//       written into a recording; the CPU time of all threads per frame shown.
//   BM_CameraPreviewStepped  stepped capture, each frame delivered once the previous one is
//       shown: the most frames per second the road can show, and the CPU time a frame takes.
//   BM_CameraRealtimeRecording10s  ten seconds of recording with the demo's 3-step look:
//       frames written against frames delivered.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "ios/interfaces/camera/zavCameraFrameRecorder.h"
#include "ios/interfaces/camera/zavCameraViewHandler.h"
#include "platform/capture/zavCaptureRegistry.h"
#include "platform/gl/zavGLView.h"
#include "platform/dispatch/zavMainLoop.h"
#include "ios/interfaces/host/zavHostViewConventions.h"

namespace {

using namespace platform;

const char* const kDemoLook = "@curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @vignette 0.2 0.9";
const char* const kFiveStepLook =
    "@curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @adjust contrast 1.1 "
    "@adjust brightness 0.05 @vignette 0.2 0.9";

// User and system time of the whole process so far, in seconds.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Frames in a movie's first video stream, counted by ffprobe (0 when it cannot tell).
long moviePackets(const std::string& movie) {
    const std::string command = "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                                "stream=nb_read_packets -of csv=p=0 '" + movie + "'";
    FILE* pipe = popen(command.c_str(), "r");
    long written = 0;
    if (pipe) {
        if (std::fscanf(pipe, "%ld", &written) != 1) written = 0;
        pclose(pipe);
    }
    return written;
}

void applyLook(ZAV::ZAVCameraFrameRecorder& recorder, const char* look) {
    auto context = recorder.sharedContext();
    ZAV::ZAVLookFields fields;
    fields.setAttr(Json{{"filter", look}, {"intensity", 1}});
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        if (auto* handler = recorder.getVideoHandler()) ZAV::zavApplyLook(*handler, fields.snapshot(), false, false);
    });
}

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
    applyLook(*recorder, kDemoLook);
    recorder->cameraDevice()->startCameraCapture();
    return recorder;
}

// The camera view's road: a view handler drawing into a view of the preview's size, the
// back camera at the photo preset with its microphone, the 5-step look; capture running.
struct PreviewRoad {
    std::shared_ptr<GLView> view;
    std::shared_ptr<ZAV::ZAVCameraViewHandler> handler;

    bool start(CaptureMode mode) {
        CaptureRegistry::shared()->setMode(mode);
        view = std::make_shared<GLView>(Rect{0, 0, 1080, 1440});
        handler = ZAV::ZAVCameraViewHandler::initWithGLKView(view);
        if (!handler->setupCamera(kCaptureSessionPresetPhoto, "back")) return false;
        auto device = handler->cameraDevice();
        device->addAudioInputsAndOutputs();
        handler->fitViewSizeKeepRatio(true);
        applyLook(*handler->cameraRecorder(), kFiveStepLook);
        device->startCameraCapture();
        return true;
    }
    // Runs the main loop (which lets the handler draw from its first frame on) until the
    // view has shown a frame.
    bool firstFrameShown() {
        return MainLoop::main().runUntil([&] { return view->displayCount() > 0; }, std::chrono::seconds(60));
    }
    ~PreviewRoad() {
        if (handler) handler->clear();
        handler.reset();
        MainLoop::main().runPending();
        CaptureRegistry::shared()->setMode(CaptureMode::Realtime);
    }
};

void BM_CameraPreviewRealtime(benchmark::State& state) {
    const bool recording = state.range(0) != 0;
    PreviewRoad road;
    if (!road.start(CaptureMode::Realtime) || !road.firstFrameShown()) {
        state.SkipWithError("no camera frame was shown");
        return;
    }
    char templ[] = "/tmp/zav-camera-bench-XXXXXX";
    const std::string dir = mkdtemp(templ) ? templ : "/tmp";
    const std::string movie = dir + "/movie.mp4";
    // A second of running first: shaders compiled, pools filled.
    MainLoop::main().runUntil([] { return false; }, std::chrono::seconds(1));
    if (recording) road.handler->startRecording(movie, Size{1080, 1440}, Rect{0, 0, 1, 1});
    const size_t shownBefore = road.view->displayCount();
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) MainLoop::main().runUntil([] { return false; }, std::chrono::seconds(1));
    const double shown = double(road.view->displayCount() - shownBefore);
    const double cpu = processCpuSeconds() - cpuBefore;
    if (recording) {
        std::atomic<bool> ended{false};
        road.handler->endRecording([&] { ended = true; });
        MainLoop::main().runUntil([&] { return ended.load(); }, std::chrono::seconds(60));
        state.counters["written/s"] =
            benchmark::Counter(double(moviePackets(movie)), benchmark::Counter::kIsRate);
    }
    state.counters["frames/s"] = benchmark::Counter(shown, benchmark::Counter::kIsRate);
    if (shown > 0) state.counters["cpu ms/frame"] = cpu * 1000.0 / shown;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CameraPreviewRealtime)->ArgName("recording")->Arg(0)->Arg(1)->Iterations(4)->Unit(benchmark::kSecond)->UseRealTime();

void BM_CameraPreviewStepped(benchmark::State& state) {
    PreviewRoad road;
    std::vector<std::shared_ptr<CaptureSession>> sessions;
    if (road.start(CaptureMode::Stepped)) sessions = CaptureSession::runningSteppedSessions();
    if (sessions.empty()) {
        state.SkipWithError("no camera");
        return;
    }
    auto deliverAndShow = [&] {
        const size_t before = road.view->displayCount();
        sessions[0]->deliverFrames(1);
        return MainLoop::main().runUntil([&] { return road.view->displayCount() > before; }, std::chrono::seconds(60));
    };
    // The view draws from the frame after the first one, once the main loop has run.
    for (int i = 0; i < 5; ++i) deliverAndShow();
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) deliverAndShow();
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cpu ms/frame"] = (processCpuSeconds() - cpuBefore) * 1000.0 / double(state.iterations());
}
BENCHMARK(BM_CameraPreviewStepped)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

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
        state.counters["frames_delivered"] = double(delivered);
        state.counters["frames_processed"] = double(processed);
        state.counters["frames_written"] = double(moviePackets(movie));
        recorder->clear();
        std::filesystem::remove_all(dir);
    }
}
BENCHMARK(BM_CameraRealtimeRecording10s)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
