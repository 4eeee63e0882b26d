// The engine's base costs at 1920x1080: loading a picture, a pass-through
// filter, chains of passes, reading the result back.
#include <benchmark/benchmark.h>

#include <string>

#include "zavBenchSupport.h"
#include "zavImageHandler.h"
#include "zavShaderFunctions.h"

namespace {

constexpr int kW = 1920, kH = 1080;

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
    auto pixels = zavbench::benchPicture(kW, kH);
    ZAV::ZAVImageHandler handler;
    for (auto _ : state) {
        handler.initWithRawBufferData(pixels.data(), kW, kH, 3, true);
        glFinish();
    }
    state.counters["MP/s"] = benchmark::Counter(kW * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoadPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PassChain(benchmark::State& state) {
    zavbench::benchContext();
    auto pixels = zavbench::benchPicture(kW, kH);
    ZAV::ZAVImageHandler handler;
    handler.initWithRawBufferData(pixels.data(), kW, kH, 3, false);
    const int passes = static_cast<int>(state.range(0));
    for (int i = 0; i < passes; ++i) handler.addFilter(ZAV::ZAVImageFilterInterface::createFilter<PassThrough>());
    for (auto _ : state) {
        handler.runFilters();
        glFinish();
    }
    state.counters["passes/s"] = benchmark::Counter(passes, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MP/s"] =
        benchmark::Counter(passes * kW * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PassChain)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadBack(benchmark::State& state) {
    zavbench::benchContext();
    auto pixels = zavbench::benchPicture(kW, kH);
    ZAV::ZAVImageHandler handler;
    handler.initWithRawBufferData(pixels.data(), kW, kH, 3, false);
    std::vector<uint8_t> out(handler.resultBufferLength(4));
    for (auto _ : state) handler.readResultPixels(out.data(), 3);
    state.counters["MP/s"] = benchmark::Counter(kW * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
