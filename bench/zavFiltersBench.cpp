// Each curve, tone, colour, lomo, blur and detail filter at 1920x1080: one
// filter pass per iteration (glFinish included). The "allocs/iter" counter
// counts heap allocations made inside the timed loop: the lomo and colour-scale
// filters read the image back every frame and must reuse their buffer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <memory>
#include <new>

#include "bench/zavBenchSupport.h"
#include "source/filters/zavBlurFilters.h"
#include "source/filters/zavColorFilters.h"
#include "source/filters/zavCurveFilters.h"
#include "source/common/zavGLFunctions.h"
#include "source/filters/zavLomoFilters.h"
#include "source/filters/zavToneFilters.h"

namespace {

// Counts every call to operator new in the process, from any thread. Relaxed ordering is enough
// because only totals are read.
std::atomic<long> gAllocations{0};

}  // namespace

// Counting allocator for the whole benchmark executable (malloc and free underneath,
// which the compiler cannot match up with new and delete).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request is raised to one so that malloc yields a distinct pointer. A failed
    // allocation throws, as the standard new does.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Both plain and sized delete go to free, matching the malloc above; the size is not needed.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace ZAV;

constexpr int kFiltersW = 1920, kFiltersH = 1080;

using Factory = std::function<ZAVImageFilterInterfaceAbstract*()>;

void runFilterBench(benchmark::State& state, const Factory& make) {
    // The context is checked and made current before any factory runs, because factories such as
    // the lookup one create GL textures.
    if (!zavbench::benchContext()) {
        state.SkipWithError("no GL context");
        return;
    }
    auto pixels = zavbench::benchPicture(kFiltersW, kFiltersH);
    ZAVImageHandler handler;
    handler.initWithRawBufferData(pixels.data(), kFiltersW, kFiltersH, 3, false);
    // The filter stays owned here and is destroyed on return. A null from the factory, such as an
    // init that failed, skips the benchmark.
    std::unique_ptr<ZAVImageFilterInterfaceAbstract> filter(make());
    if (!filter) {
        state.SkipWithError("filter could not be made");
        return;
    }
    // One untimed run comes first, so that start-up work is kept out of both the timing and the
    // allocation count.
    handler.runSingleFilter(filter.get());  // warm-up: shader compile, first buffers
    glFinish();
    long allocations = 0;
    for (auto _ : state) {
        // Only allocations between the two loads of each iteration are counted, which leaves out
        // the warm-up and the benchmark's bookkeeping outside the loop. Allocations made by any
        // other thread during that span are included.
        const long before = gAllocations.load(std::memory_order_relaxed);
        handler.runSingleFilter(filter.get());
        glFinish();
        allocations += gAllocations.load(std::memory_order_relaxed) - before;
    }
    state.counters["MP/s"] = benchmark::Counter(kFiltersW * kFiltersH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    // kAvgIterations divides the total by the iteration count, so 30 allocations over 10
    // iterations report 3.
    state.counters["allocs/iter"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

// Allocates a filter with new and runs its init. On failure the filter is deleted and null is
// returned, which runFilterBench reports as a skip.
template <class T>
T* initialised() {
    T* f = new T;
    if (!f->init()) {
        delete f;
        return nullptr;
    }
    return f;
}

// Four control points with x rising from 0 to 1, each y kept inside 0.05 to 0.95.
const ZAVCurvePoint kCurve[] = {{0, 0.05f}, {0.3f, 0.25f}, {0.7f, 0.8f}, {1, 0.95f}};

struct Entry {
    const char* name;
    Factory make;
};

// Each factory builds and configures one filter, named "BM_Filter/<name>". Pairs such as Lomo and
// LomoNoAutoScale compare a filter given a colour scale with the same filter left at its defaults.
const Entry kEntries[] = {
    {"Curve/MoreCurveTex", [] { auto* f = ZAVMoreCurveTexFilter::create(); f->pushPoints(kCurve, 4); f->flush(); return f; }},
    {"Curve/CurveTex", [] { auto* f = ZAVCurveTexFilter::create(); f->setPoints(kCurve, 4); return f; }},
    {"Tone/Brightness", [] { auto* f = ZAVBrightnessFilter::create(); f->setIntensity(0.4f); return f; }},
    {"Tone/BrightnessFast", [] { auto* f = ZAVBrightnessFastFilter::create(); f->setIntensity(0.4f); return f; }},
    {"Tone/Contrast", [] { auto* f = ZAVContrastFilter::create(); f->setIntensity(1.2f); return f; }},
    {"Tone/Exposure", [] { auto* f = ZAVExposureFilter::create(); f->setIntensity(0.3f); return f; }},
    {"Tone/ShadowHighlight", [] { auto* f = ZAVShadowHighlightFilter::create(); f->setShadows(30); f->setHighlights(-20); return f; }},
    {"Tone/ShadowHighlightFast", [] { auto* f = ZAVShadowHighlightFastFilter::create(); f->setShadowsAndHighlights(30, -20); return f; }},
    {"Tone/ColorLevel", [] { auto* f = ZAVColorLevelFilter::create(); f->setLevel(0.05f, 0.9f); f->setGamma(1.2f); return f; }},
    {"Tone/WhiteBalance", [] { auto* f = ZAVWhiteBalanceFilter::create(); f->setTemperature(0.3f); return f; }},
    {"Tone/WhiteBalanceFast", [] { auto* f = ZAVWhiteBalanceFastFilter::create(); f->setTemperatureAndTint(0.3f, 1); return f; }},
    {"Tone/Vignette", [] { auto* f = ZAVVignetteFilter::create(); f->setVignette(0.2f, 0.8f); return f; }},
    {"Colour/Hue", [] { auto* f = ZAVHueAdjustFilter::create(); f->setHue(0.5f); return f; }},
    {"Colour/Saturation", [] { auto* f = ZAVSaturationFilter::create(); f->setIntensity(1.3f); return f; }},
    {"Colour/HSL", [] { auto* f = ZAVSaturationHSLFilter::create(); f->setSaturation(0.2f); return f; }},
    {"Colour/HSV", [] { auto* f = ZAVSaturationHSVFilter::create(); f->setAdjustColors(0.2f, 0, 0, 0, 0.1f, 0); return f; }},
    {"Colour/ColorBalance", [] { auto* f = ZAVColorBalanceFilter::create(); f->setRedShift(0.2f); return f; }},
    {"Colour/Monochrome", [] { auto* f = ZAVMonochromeFilter::create(); f->setRed(0.4f); f->setGreen(0.6f); return f; }},
    {"Colour/SelectiveColor", [] { auto* f = ZAVSelectiveColorFilter::create(); f->setRed(0.1f, 0, -0.2f, 0); return f; }},
    {"Colour/Lookup",
     [] {
         auto* f = ZAVLookupFilter::create();
         // A 512 x 512 bench picture serves as the lookup table, uploaded with linear filtering
         // and clamped edges.
         auto lut = zavbench::benchPicture(512, 512);
         GLuint t = zavCreateTextureFromBuffer(lut.data(), 512, 512, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0, GL_LINEAR,
                                               GL_CLAMP_TO_EDGE);
         f->setLookupTexture(t);
         return f;
     }},
    {"Lomo/Lomo", [] { auto* f = ZAVLomoFilter::create(); f->setColorScale(0.01f, 0.01f); return f; }},
    {"Lomo/LomoLinear", [] { auto* f = ZAVLomoLinearFilter::create(); f->setColorScale(0.01f, 0.01f); return f; }},
    {"Lomo/LomoNoAutoScale", [] { return ZAVLomoFilter::create(); }},
    {"Lomo/CurveTex",
     [] { auto* f = ZAVLomoWithCurveTexFilter::create(); f->setColorScale(0.01f, 0.01f); f->pushPoints(kCurve, 4); f->flush(); return f; }},
    {"Lomo/CurveArray",
     [] { auto* f = ZAVLomoWithCurveFilter::create(); f->setColorScale(0.01f, 0.01f); f->pushPoints(kCurve, 4); f->flush(); return f; }},
    {"Lomo/ColorScale", [] { auto* f = ZAVColorScaleFilter::create(); f->setColorScale(0.01f, 0.01f); return f; }},
    {"Lomo/ColorMulFloat", [] { auto* f = new ZAVColorMulFilter; f->initWithMode(0); f->setFLT(1.1f); return f; }},
    {"Lomo/ColorMulMat3",
     [] {
         auto* f = new ZAVColorMulFilter;
         // Mode 2 is given the nine-value matrix below, while the float entry uses mode 0 with
         // setFLT.
         f->initWithMode(2);
         const float m[9] = {0.9f, 0.1f, 0, 0, 1, 0, 0, 0.1f, 0.9f};
         f->setMAT(m);
         return f;
     }},
    {"Blur/Beautify", [] { return createBeautifyFilter(); }},
    {"Blur/Bilateral",
     [] { auto* f = initialised<ZAVBilateralWrapperFilter>(); if (f) f->setRepeatCount(1); return f; }},
    {"Blur/Bloom15x15", [] { auto* f = initialised<ZAVBloomFilter>(); if (f) { f->setBlurSize(4); f->setThreshold(0.6f); } return f; }},
    {"Blur/Clarity4x12", [] { auto* f = initialised<ZAVClarityFilter>(); if (f) f->setIntensity(3); return f; }},
    {"Blur/SharpenBlur", [] { auto* f = ZAVSharpenBlurSimpleBetterFilter::create(); f->setSharpen(0.5f); return f; }},
    {"Blur/Lerpblur", [] { auto* f = createLerpblurFilter(); f->setIntensity(0.5f); return f; }},
};

// Each registration copies its factory into the lambda, so every benchmark holds its own copy. The
// int result only forces the loop to run at static initialisation.
const int kFiltersRegistered = [] {
    for (const Entry& e : kEntries) {
        const Factory make = e.make;
        benchmark::RegisterBenchmark((std::string("BM_Filter/") + e.name).c_str(),
                                     [make](benchmark::State& s) { runFilterBench(s, make); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return 0;
}();

}  // namespace
