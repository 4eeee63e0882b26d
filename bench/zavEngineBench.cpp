// The engine's base costs at 1920x1080: loading a picture, a pass-through
// filter, chains of passes, reading the result back, and the movie look drawn
// as one fused pass or step by step.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/zavBenchSupport.h"
#include "source/common/zavImageHandler.h"
#include "source/filters/zavMutipleEffectFilter.h"
#include "source/common/zavShaderFunctions.h"

namespace {

constexpr int kEngineW = 1920, kEngineH = 1080;

// A filter whose fragment shader only copies its input, so a chain of them measures the per-pass
// cost alone.
class PassThrough : public ZAV::ZAVImageFilterInterface {
public:
    bool init() override {
        return initShaders(ZAV::zavDefaultVertexShader,
                           "precision mediump float; varying vec2 textureCoordinate; uniform sampler2D "
                           "inputImageTexture; void main() { gl_FragColor = texture2D(inputImageTexture, "
                           "textureCoordinate); }");
    }
};

void BM_LoadPicture(benchmark::State& state) {
    zavbench::benchContext();
    auto pixels = zavbench::benchPicture(kEngineW, kEngineH);
    ZAV::ZAVImageHandler handler;
    for (auto _ : state) {
        // Each iteration re-initialises the handler from the raw pixels, so it times a full
        // picture upload; glFinish waits until that work is done.
        handler.initWithRawBufferData(pixels.data(), kEngineW, kEngineH, 3, true);
        glFinish();
    }
    // Each iteration counts 1920 x 1080 / 1e6 = 2.0736 megapixels, turned into a rate by the
    // iteration speed.
    state.counters["MP/s"] = benchmark::Counter(kEngineW * kEngineH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoadPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PassChain(benchmark::State& state) {
    zavbench::benchContext();
    auto pixels = zavbench::benchPicture(kEngineW, kEngineH);
    ZAV::ZAVImageHandler handler;
    handler.initWithRawBufferData(pixels.data(), kEngineW, kEngineH, 3, false);
    // The argument (1, 4 or 16) sets how many pass-through filters the chain holds.
    const int passes = static_cast<int>(state.range(0));
    for (int i = 0; i < passes; ++i) handler.addFilter(ZAV::ZAVImageFilterInterface::createFilter<PassThrough>());
    for (auto _ : state) {
        handler.runFilters();
        glFinish();
    }
    state.counters["passes/s"] = benchmark::Counter(passes, benchmark::Counter::kIsIterationInvariantRate);
    // Pixels drawn per iteration grow with the pass count: 16 passes draw about 33.2 megapixels.
    state.counters["MP/s"] =
        benchmark::Counter(passes * kEngineW * kEngineH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PassChain)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadBack(benchmark::State& state) {
    zavbench::benchContext();
    auto pixels = zavbench::benchPicture(kEngineW, kEngineH);
    ZAV::ZAVImageHandler handler;
    handler.initWithRawBufferData(pixels.data(), kEngineW, kEngineH, 3, false);
    // The output buffer is sized once, outside the timed loop, so only the read itself is timed.
    std::vector<uint8_t> out(handler.resultBufferLength(4));
    for (auto _ : state) handler.readResultPixels(out.data(), 3);
    state.counters["MP/s"] = benchmark::Counter(kEngineW * kEngineH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

// The movie look of the filter comparison, and its first step alone.
constexpr const char* kMovieLook =
    "@curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @adjust contrast 1.1 @vignette 0.2 0.9 "
    "@adjust brightness 0.05";
constexpr const char* kOneStepLook = "@curve RGB(0,0)(128,160)(255,255)";

// One run of a look per iteration; args: fused (1) or step by step (0), 5 steps (1) or 1 (0).
// The CPU time counted is the whole process's (llvmpipe's threads draw).
void BM_MovieLook(benchmark::State& state) {
    zavbench::benchContext();
    auto pixels = zavbench::benchPicture(kEngineW, kEngineH);
    ZAV::ZAVImageHandler handler;
    handler.initWithRawBufferData(pixels.data(), kEngineW, kEngineH, 3, false);
    auto look = std::make_unique<ZAV::ZAVMutipleEffectFilter>();
    // The first argument picks fused or step-by-step drawing, and it is set before the look is
    // loaded.
    look->setFusesPasses(state.range(0) != 0);
    if (!look->loadEffectString(state.range(1) != 0 ? kMovieLook : kOneStepLook)) {
        state.SkipWithError("the look does not build");
        return;
    }
    // The pass count is read before release, while the look is still owned here. Comparing the
    // fused and step-by-step cases shows how many passes the same steps become.
    state.counters["passes"] = double(look->passCount());
    handler.addFilter(look.release());
    for (auto _ : state) {
        handler.runFilters();
        glFinish();
    }
    state.counters["fps"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
// Three cases are run: five steps fused, five steps one by one, and the single step fused. Process
// CPU time includes the drawing threads.
BENCHMARK(BM_MovieLook)
    ->ArgNames({"fused", "fivesteps"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

// Supplies main, which runs every benchmark registered in the executable.
BENCHMARK_MAIN();
