// Playback of a filmed-like 1080p clip through the video player and its view handler with a
// 5-step look: frames shown per second. The main loop runs on a manual clock that
// steps one frame of the clip at a time and waits for the frame's work (decoding,
// conversion, the look, the draw into the view), so the figure is how fast the
// whole road can show frames, not the clip's own rate.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dispatch/zavDisplayLink.h"
#include "platform/gl/zavGLView.h"
#include "platform/dispatch/zavMainLoop.h"
#include "ios/interfaces/video/zavVideoPlayer.h"
#include "ios/interfaces/video/zavVideoPlayerViewHandler.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr const char* kLook =
    "@curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @adjust contrast 1.1 "
    "@adjust brightness 0.05 @vignette 0.2 0.9";

// A 2-second 1080p H.264 clip like filmed footage, made once with ffmpeg: the demo
// photograph panned and zoomed in slowly, with a fine grain that changes every frame,
// coded about as a camera codes it (as bench/compare-movie-filter.sh makes its clip);
// empty when ffmpeg fails.
const std::string& benchClip() {
    static const std::string path = [] {
        char templ[] = "/tmp/zav-playback-bench-XXXXXX";
        if (!mkdtemp(templ)) return std::string();
        const std::string dir = templ;
        const std::string clip = dir + "/clip.mp4";
        const std::string w = std::to_string(kWidth), h = std::to_string(kHeight);
        const std::string cmd =
            "ffmpeg -v error -y -loop 1 -framerate " + std::to_string(kFps) + " -i '" ZAV_SOURCE_DIR
            "/demo/photo.jpg' -t 2 -vf \"scale=w='2*trunc(max(" + w + "," + h + "*iw/ih)*(1.15+0.125*t)/2)':h=-2:"
            "eval=frame,crop=" + w + ":" + h + ":x='(iw-" + w + ")*(0.5+0.45*sin(0.7*t))':y='(ih-" + h +
            ")*(0.5+0.45*cos(0.5*t))',scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,"
            "noise=c0s=4:c0f=t:c1s=2:c1f=t:c2s=2:c2f=t\" -colorspace bt709 -color_primaries bt709 -color_trc bt709 "
            "-color_range tv -c:v libx264 -preset veryfast -crf 14 -pix_fmt yuv420p '" + clip + "'";
        if (std::system(cmd.c_str()) != 0) return std::string();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::path(benchClip()).parent_path(), ec);
        });
        return clip;
    }();
    return path;
}

class Looping : public ZAV::ZAVVideoPlayerDelegate {
public:
    void videoPlayingComplete(ZAV::ZAVVideoPlayer& player, const std::shared_ptr<platform::PlayerItem>&) override {
        player.restart();
    }
};

// User and system time of the whole process so far, in seconds.
double playbackCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void settle() {
    auto& loop = platform::MainLoop::main();
    do {
        loop.runUntil([] { return platform::DisplayLink::frameWork() <= 0; }, std::chrono::seconds(60));
    } while (loop.runPendingReported());
}

void BM_PlaybackWithLook(benchmark::State& state) {
    const std::string clip = benchClip();
    if (clip.empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    auto& loop = platform::MainLoop::main();
    auto clock = std::make_shared<platform::ManualClock>();
    loop.setClock(clock);
    auto view = std::make_shared<platform::GLView>(platform::Rect{0, 0, double(kWidth), double(kHeight)});
    auto handler = ZAV::ZAVVideoPlayerViewHandler::initWithGLKView(view);
    auto delegate = std::make_shared<Looping>();
    handler->videoPlayer()->setPlayerDelegate(delegate);
    handler->setFilterWithConfig(kLook);
    handler->setFilterIntensity(1.0f);
    std::atomic<int> started{-1};
    handler->startWithAsset(platform::Asset::create(clip),
                            [&](platform::ErrorPtr error) { started = error ? 0 : 1; });
    loop.runUntil([&] { return started.load() >= 0; }, std::chrono::seconds(60));
    if (started.load() == 1) {
        handler->resume();
        loop.runUntil([&] { return handler->videoPlayer()->loadingStatus.load() == 1; }, std::chrono::seconds(60));
    }
    if (started.load() != 1 || handler->videoPlayer()->loadingStatus.load() != 1) {
        state.SkipWithError("the clip did not start");
    } else {
        settle();
        // A few frames first: the shaders of the frames' own coding are compiled on the
        // first frames drawn, which would otherwise count in the first steps timed.
        for (int i = 0; i < 5; ++i) {
            clock->advance(1.0 / kFps);
            loop.runPending();
            settle();
        }
        const size_t before = view->displayCount();
        const double cpuBefore = playbackCpuSeconds();
        for (auto _ : state) {
            // One frame of the clip later, and everything that frame started.
            clock->advance(1.0 / kFps);
            loop.runPending();
            settle();
        }
        const double shown = double(view->displayCount() - before);
        state.counters["frames/s"] = benchmark::Counter(shown, benchmark::Counter::kIsRate);
        state.counters["shown/step"] = shown / double(state.iterations());
        // CPU time of all the process's threads per frame shown: on a loaded machine the
        // wall-time rate mostly measures the other work, this what a frame costs.
        if (shown > 0) state.counters["cpu ms/frame"] = (playbackCpuSeconds() - cpuBefore) * 1000.0 / shown;
    }
    handler->clear();
    handler.reset();
    settle();
    loop.setClock(nullptr);
    loop.runPending();
}
BENCHMARK(BM_PlaybackWithLook)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
