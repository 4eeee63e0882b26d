// Blend, stylize, colour-mapping, dynamic and multi-pass looks at 1920x1080,
// each built from its effect rule and run as a camera preview would run it.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/zavBenchSupport.h"
#include "source/common/zavImageHandler.h"
#include "source/filters/zavMutipleEffectFilter.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// Every name loads as a 512 x 512 textured square.
GLuint benchTextureLoader(const char*, GLint* width, GLint* height, void*) {
    // The name is ignored: each call builds a new 512 x 512 texture from the bench picture, so
    // "tex.png" and "map.png" in the rules load the same pixels. The sizes are written only
    // through non-null pointers.
    const int n = 512;
    const std::vector<uint8_t> pixels = zavbench::benchPicture(n, n);
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, n, n, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (width) *width = n;
    if (height) *height = n;
    return t;
}

struct Look {
    const char* name;
    const char* rule;
};

// Each rule is parsed by loadEffectString, and each name becomes the benchmark's name after
// "BM_Look/". The last entry reuses the multiply rule, so only its intensity differs.
const Look kLooks[] = {
    {"blend_multiply", "@blend mp tex.png 80"},
    {"blend_hue", "@blend hue tex.png 80"},
    {"krblend_overlay", "@krblend ol tex.png 80"},
    {"tileblend_screen", "@tileblend sr tex.png 100,1024,1024"},
    {"pixblend_softlight", "@pixblend sl 255 128 0 255 60"},
    {"vigblend_smooth", "@vigblend mp 0 0 0 1 100 0.2 0.8 0.5 0.5 3"},
    {"selfblend_overlay", "@selfblend ol 70"},
    {"sketch", "@style sketch 1"},
    {"edge", "@style edge 1, 2"},
    {"halftone", "@style halftone 12"},
    {"max3x3", "@style max"},
    {"colour_mapping_40x60", "@style cm map.png 40 60 4 4"},
    {"colour_mapping_160x90", "@style cm map.png 160 90 4 4"},
    {"bloom_15x15", "@bloom 2, 0.5, 1, 15, 15"},
    {"bloom_4x6", "@bloom 2, 0.5, 1, 4, 6"},
    {"clarity_4x12", "@clarity 1, 4, 12"},
    {"bilateral_x1", "@beautify bilateral 10, 4, 1"},
    {"bilateral_x3", "@beautify bilateral 10, 4, 3"},
    {"beautify_face", "@beautify face 1.0"},
    {"lerp_blur", "@blur lerp 0.8"},
    {"motion_flow_10", "@dynamic mf 10, 0"},
    {"motion_flow2_10", "@dynamic mf2 10, 0"},
    {"wave", "@dynamic wave 0.5"},
    {"soul_stuff", "@dynamic ss 960, 540"},
    {"intensity_mix_blend", "@blend mp tex.png 80"},  // run at intensity 0.5 below
};

void runLook(benchmark::State& state, const Look* look) {
    zavbench::benchContext();
    const std::vector<uint8_t> pixels = zavbench::benchPicture(kW, kH);
    ZAV::ZAVImageHandler handler;
    handler.initWithRawBufferData(pixels.data(), kW, kH, 3, false);
    auto effect = std::make_unique<ZAV::ZAVMutipleEffectFilter>();
    effect->setTextureLoader(&benchTextureLoader, nullptr);
    // A rule that does not load skips its benchmark. The effect is still owned by the unique_ptr
    // here and is freed on return.
    if (!effect->loadEffectString(look->rule)) {
        state.SkipWithError("the look did not load");
        return;
    }
    effect->setIntensity(std::string(look->name) == "intensity_mix_blend" ? 0.5f : 1.0f);
    // release hands the raw pointer to the handler, and only once loading has succeeded.
    handler.addFilter(effect.release());
    // Dynamic looks fill their history first, as a running preview would have.
    for (int i = 0; i < 12; ++i) handler.runFilters();
    // Warm-up work is finished before timing starts. glFinish in each iteration makes the timed
    // span include the GPU's drawing, not just the queuing of it.
    glFinish();
    for (auto _ : state) {
        handler.runFilters();
        glFinish();
    }
    // One unit per iteration, reported as a rate, gives frames per second.
    state.counters["fps"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// Registration runs during static initialisation, before the benchmark main. The pointer into
// kLooks stays valid because the array lives for the whole program.
const bool kRegistered = [] {
    for (const Look& look : kLooks)
        benchmark::RegisterBenchmark((std::string("BM_Look/") + look.name).c_str(), runLook, &look)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    return true;
}();

}  // namespace
