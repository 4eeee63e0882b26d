// Tests of the effect filter: its intensity thresholds and mixing, its inner filters and its resource
// loading.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "source/common/zavGLFunctions.h"
#include "source/common/zavImageHandler.h"
#include "source/filters/zavMutipleEffectFilter.h"
#include "tests/support/zavTestFilters.h"
#include "tests/support/zavTestSupport.h"

using namespace ZAV;
using namespace zavtest;

namespace {

// Checks ZAVMutipleEffectFilter, which holds inner filters, mixes their result with the input by
// an intensity, and loads textures by name. Images go through a ZAVImageHandler in this order:
// initWithRawBufferData, addFilter, runFilters, then readResultPixels into a buffer sized by
// resultBufferLength(4). Effect filters created with new are handed to the handler with addFilter
// and not deleted by the test. Resource loading is tried with no loader, then with a texture-load
// function, then with engine image callbacks that are set globally and reset at the end.
class EffectFilter : public GLTest {};

// Runs an effect filter holding an invert filter at an intensity over one known pixel colour.
Pixels runInvertAt(float intensity, const Pixels& in, int w, int h) {
    ZAVImageHandler handler;
    EXPECT_TRUE(handler.initWithRawBufferData(in.data(), w, h, 3, false));
    auto* effect = new ZAVMutipleEffectFilter();
    // initMixer is called before any filter is added or run and must succeed.
    EXPECT_TRUE(effect->initMixer());
    effect->appendFilter(makeInvert());
    effect->setIntensity(intensity);
    handler.addFilter(effect);
    handler.runFilters();
    Pixels out(handler.resultBufferLength(4));
    EXPECT_TRUE(handler.readResultPixels(out.data(), 3));
    return out;
}

TEST_F(EffectFilter, IntensityThresholds) {
    const int w = 4, h = 2;
    Pixels in = solidImage(w, h, 255, 0, 128);
    // Intensities under 0.01 in magnitude give no mix, values within 0.01 of 1 act as exactly 1,
    // and the rest are used as given, so 1.5 extrapolates.
    struct Case {
        float intensity;
        double expectedMix;  // weight of the filtered image
    } cases[] = {{0.0f, 0.0}, {0.0099f, 0.0}, {-0.0099f, 0.0}, {0.01f, 0.01}, {0.5f, 0.5},
                 {0.99f, 1.0}, {1.0f, 1.0},    {1.0099f, 1.0}, {1.5f, 1.5}};
    for (const Case& c : cases) {
        Pixels expected = makeImage(w, h, [&](int, int) {
            std::array<int, 4> r{255, 255, 255, 255};
            for (int k = 0; k < 3; ++k) {
                const double o = in[k] / 255.0, f = 1.0 - o;
                // Expected channel = o + (f - o) x mix, clamped to 0..1; e.g. red 255 at 1.5 gives
                // 1 - 1.5 -> 0, and blue 128 at 0.5 gives 127.5 -> 128.
                r[k] = static_cast<int>(std::lround(std::clamp(o + (f - o) * c.expectedMix, 0.0, 1.0) * 255.0));
            }
            return r;
        });
        EXPECT_TRUE(imagesNear(runInvertAt(c.intensity, in, w, h), expected, w, h, 1)) << "intensity " << c.intensity;
    }
}

TEST_F(EffectFilter, MixingAcrossSizesAndEmptyLook) {
    // The same effect filter at partial intensity over two image sizes.
    auto* effect = new ZAVMutipleEffectFilter();
    ASSERT_TRUE(effect->initMixer());
    EXPECT_EQ(effect->intensity(), 1.0f);
    effect->appendFilter(makeInvert());
    effect->setIntensity(0.5f);
    ZAVImageHandler handler;
    handler.addFilter(effect);
    for (int size : {8, 16}) {
        Pixels in = makeImage(size, size, [](int x, int y) { return std::array<int, 4>{x * 15, y * 15, 100, 255}; });
        ASSERT_TRUE(handler.initWithRawBufferData(in.data(), size, size, 3, false));
        handler.runFilters();
        Pixels out(handler.resultBufferLength(4));
        ASSERT_TRUE(handler.readResultPixels(out.data(), 3));
        // At 0.5 each channel c mixes with 255 - c, giving 127.5 whatever the input, so grey at
        // both sizes shows the mix follows a change of image size.
        EXPECT_TRUE(imagesNear(out, solidImage(size, size, 128, 128, 128), size, size, 1)) << size;
    }

    // No filters: a pass-through.
    Pixels in = solidImage(4, 4, 1, 2, 3);
    ZAVImageHandler other;
    ASSERT_TRUE(other.initWithRawBufferData(in.data(), 4, 4, 3, false));
    auto* empty = new ZAVMutipleEffectFilter();
    ASSERT_TRUE(empty->initMixer());
    empty->setIntensity(0.5f);
    other.addFilter(empty);
    // The second filter adds 0.5 (127.5 levels), so 1, 2, 3 become about 129, 130, 131; this shows
    // the empty effect passed its input through even at intensity 0.5.
    other.addFilter(makeFormula("c.rgb + 0.5"));
    other.runFilters();
    Pixels out(other.resultBufferLength(4));
    ASSERT_TRUE(other.readResultPixels(out.data(), 3));
    EXPECT_TRUE(imagesNear(out, solidImage(4, 4, 129, 130, 131), 4, 4, 1));
}

TEST_F(EffectFilter, InnerFiltersOwnership) {
    int destroyed = 0;
    auto effect = std::make_unique<ZAVMutipleEffectFilter>();
    // makeInvert counts destructions in destroyed; the null append is not kept, leaving 2 filters.
    effect->appendFilter(makeInvert(&destroyed));
    effect->appendFilter(nullptr);
    effect->appendFilter(makeInvert(&destroyed));
    EXPECT_EQ(effect->filters().size(), 2u);
    // innerFilters(false) returns the pointers and keeps them; innerFilters(true) hands them over
    // and empties the list, so resetting the effect destroys none, and deleting them destroys
    // both.
    auto kept = effect->innerFilters(false);
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_EQ(effect->filters().size(), 2u);
    auto taken = effect->innerFilters(true);
    EXPECT_TRUE(effect->filters().empty());
    effect.reset();
    EXPECT_EQ(destroyed, 0);
    for (auto* f : taken) delete f;
    EXPECT_EQ(destroyed, 2);
}

// Resource loading: the texture-load function first, then the image callbacks.
struct LoaderState {
    int calls = 0;
    GLuint texture = 0;
};
// Returns the texture and a 3 x 2 size only for "known"; every other name gets 0.
GLuint countingTextureLoader(const char* name, GLint* w, GLint* h, void* arg) {
    auto* s = static_cast<LoaderState*>(arg);
    ++s->calls;
    if (std::strcmp(name, "known") != 0) return 0;
    *w = 3;
    *h = 2;
    return s->texture;
}

struct CallbackState {
    int formatIndex = 3;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(2 * 2 * 4, 200);
    void* releasedHandle = nullptr;
    void* releasedArg = nullptr;
};
// Returns its state as the handle, which the release callback later receives along with its own
// argument.
void* fakeImageLoad(const char* name, void** data, int* w, int* h, int* format, void* arg) {
    auto* s = static_cast<CallbackState*>(arg);
    if (std::strcmp(name, "missing") == 0) return nullptr;
    *data = s->pixels.data();
    *w = 2;
    *h = 2;
    *format = s->formatIndex;
    return s;
}
void fakeImageRelease(void* handle, void* arg) {
    auto* s = static_cast<CallbackState*>(handle);
    s->releasedHandle = handle;
    s->releasedArg = arg;
}

TEST_F(EffectFilter, LoadResources) {
    ZAVMutipleEffectFilter f;
    LogCapture log;
    // With neither a loader nor callbacks, loading gives 0 and logs the failure.
    EXPECT_EQ(f.loadResources("anything", nullptr, nullptr), 0u);
    EXPECT_TRUE(log.contains("Load texture anything failed!"));

    LoaderState loader;
    loader.texture = uploadRGBA(solidImage(3, 2, 1, 1, 1), 3, 2);
    f.setTextureLoader(countingTextureLoader, &loader);
    GLint w = 0, h = 0;
    EXPECT_EQ(f.loadResources("known", &w, &h), loader.texture);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(f.loadResources("known", nullptr, nullptr), loader.texture);  // null outs are fine

    CallbackState cb;
    int releaseArg = 0;
    zavSetEngineImageCallbacks(fakeImageLoad, &cb, fakeImageRelease, &releaseArg);
    w = h = 0;
    // The texture loader returns 0 for this name, so the image callbacks supply a 2 x 2 image
    // whose bytes are all 200, and the handle is released afterwards.
    GLuint t = f.loadResources("from-callback", &w, &h);
    ASSERT_NE(t, 0u);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(readTexture(t, 2, 2)[0], 200);
    EXPECT_EQ(cb.releasedHandle, &cb);
    EXPECT_EQ(cb.releasedArg, &releaseArg);
    glDeleteTextures(1, &t);

    log.clear();
    EXPECT_EQ(f.loadResources("missing", &w, &h), 0u);
    EXPECT_TRUE(log.contains("Load texture missing failed!"));

    // Format index 0 is refused, yet the handle must still be released.
    cb.formatIndex = 0;  // 3 channels: refused, still released
    cb.releasedHandle = nullptr;
    log.clear();
    EXPECT_EQ(f.loadResources("rgb", &w, &h), 0u);
    EXPECT_TRUE(log.contains("Load texture rgb failed!"));
    EXPECT_EQ(cb.releasedHandle, &cb);
    // The callbacks are global, so they are cleared before the test ends.
    zavSetEngineImageCallbacks(nullptr, nullptr, nullptr, nullptr);
    glDeleteTextures(1, &loader.texture);
}

}  // namespace
