// Tests of the image handler: read-back row order, filter order and ownership, revert, copies and read-back
// errors.

#include <cmath>
#include <memory>

#include "source/common/zavGLFunctions.h"
#include "source/common/zavImageHandler.h"
#include "tests/support/zavTestFilters.h"
#include "tests/support/zavTestSupport.h"

using namespace ZAV;
using namespace zavtest;

namespace {

class ImageHandler : public GLTest {};

// Red follows x and green follows y, so a flipped or shifted row or column changes the values
// compared; alpha is always 255.
Pixels distinctImage(int w, int h) {
    return makeImage(w, h, [](int x, int y) { return std::array<int, 4>{x * 40 + 3, y * 50 + 7, (x * 7 + y * 13) % 256, 255}; });
}

// Sizes the buffer for four bytes per pixel and reads with format index 3, RGBA bytes, failing the
// test if the read is refused.
Pixels readResult(ZAVImageHandler& h) {
    Pixels p(h.resultBufferLength(4));
    EXPECT_TRUE(h.readResultPixels(p.data(), 3));
    return p;
}

// Applies f to R, G and B as values in [0, 1], clamps, and rounds back to a byte, leaving alpha as
// it was; for inversion 200 gives 1 - 200/255 = 0.2157, stored as 55.
template <class F>
Pixels mapRGB(const Pixels& in, F f) {
    Pixels out = in;
    for (size_t i = 0; i < in.size(); i += 4)
        for (int k = 0; k < 3; ++k) {
            double v = f(in[i + k] / 255.0);
            v = std::min(1.0, std::max(0.0, v));
            out[i + k] = static_cast<uint8_t>(std::lround(v * 255.0));
        }
    return out;
}

TEST_F(ImageHandler, RoundTripKeepsRowOrder) {
    const int w = 5, h = 3;
    Pixels in = distinctImage(w, h);
    ZAVImageHandler handler;
    // Format index 3 is RGBA bytes; true as the last argument keeps the source, which
    // revertToSource needs in the tests below.
    ASSERT_TRUE(handler.initWithRawBufferData(in.data(), w, h, 3, true));
    EXPECT_EQ(handler.width(), w);
    EXPECT_EQ(handler.height(), h);
    EXPECT_EQ(handler.resultBufferLength(4), size_t(w * h * 4));
    EXPECT_EQ(handler.resultRowLength(4), size_t(w * 4));
    handler.runFilters();  // no filters: nothing changes
    // Tolerance 0 on both the read-back and the target texture shows that neither path flips rows.
    EXPECT_TRUE(imagesNear(readResult(handler), in, w, h, 0));
    EXPECT_TRUE(imagesNear(readTexture(handler.targetTexture(), w, h), in, w, h, 0));
}

TEST_F(ImageHandler, FiltersRunInOrder) {
    const int w = 16, h = 16;
    Pixels in = makeImage(w, h, [](int x, int y) { return std::array<int, 4>{x * 16, y * 16, 255 - x * 8, 255}; });
    ZAVImageHandler handler;
    ASSERT_TRUE(handler.initWithRawBufferData(in.data(), w, h, 3, false));
    handler.addFilter(makeFormula("c.rgb * 0.5"));
    handler.addFilter(makeFormula("c.rgb + 0.25"));
    handler.addFilter(makeInvert());
    handler.runFilters();
    // Applied in the order added, a value of 0 gives 1 - 0.25 = 0.75, stored as 191; running the
    // three in reverse would give (1 + 0.25) * 0.5 = 0.625 instead.
    Pixels expected = mapRGB(in, [](double v) { return 1.0 - (v * 0.5 + 0.25); });
    EXPECT_TRUE(imagesNear(readResult(handler), expected, w, h, 1));
}

TEST_F(ImageHandler, RevertRestoresTheSource) {
    const int w = 8, h = 4;
    Pixels in = distinctImage(w, h);
    ZAVImageHandler handler;
    ASSERT_TRUE(handler.initWithRawBufferData(in.data(), w, h, 3, true));
    handler.addFilter(makeInvert());
    handler.runFilters();
    Pixels inverted = mapRGB(in, [](double v) { return 1.0 - v; });
    EXPECT_TRUE(imagesNear(readResult(handler), inverted, w, h, 1));
    glEnable(GL_BLEND);  // reverting must replace the pixels, not blend over them
    glBlendFunc(GL_ONE, GL_ONE);
    ASSERT_TRUE(handler.revertToSource(false));
    // Reverting leaves GL_BLEND enabled as the caller set it.
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    glDisable(GL_BLEND);
    // Tolerance 0 shows a plain replace: with GL_ONE, GL_ONE blending, a byte v drawn over its
    // inverse would sum to 255.
    EXPECT_TRUE(imagesNear(readResult(handler), in, w, h, 0));
    // The filters stay attached after a revert, so running them again gives the inverted image.
    handler.runFilters();
    EXPECT_TRUE(imagesNear(readResult(handler), inverted, w, h, 1));

    ASSERT_TRUE(handler.revertToSource(true));
    // With true the previous-result texture also ends up holding the source pixels.
    EXPECT_TRUE(imagesNear(readTexture(handler.previousResultTexture(), w, h), in, w, h, 0));

    handler.dropKeptSource();
    // Once the kept source is dropped there is nothing to revert to.
    EXPECT_FALSE(handler.revertToSource(false));

    ZAVImageHandler noKeep;
    ASSERT_TRUE(noKeep.initWithRawBufferData(in.data(), w, h, 3, false));
    // A handler loaded with false as the last argument keeps no source, so revert fails from the
    // start.
    EXPECT_FALSE(noKeep.revertToSource(false));
}

TEST_F(ImageHandler, FilterOwnership) {
    Pixels in = solidImage(4, 4, 10, 20, 30);
    int innerDestroyed = 0, wrapperDestroyed = 0;
    {
        ZAVImageHandler handler;
        ASSERT_TRUE(handler.initWithRawBufferData(in.data(), 4, 4, 3, false));
        // The three inner filters share one destruction counter and the wrapper has its own.
        auto* wrapper = new WrapperFilter({makeInvert(&innerDestroyed), makeInvert(&innerDestroyed),
                                           makeFormula("c.rgb", &innerDestroyed)},
                                          &wrapperDestroyed);
        std::vector<ZAVImageFilterInterfaceAbstract*> inner = wrapper->innerFilters(false);
        handler.addFilter(wrapper);
        // Adding the wrapper puts its inner filters in the handler's list in its place and deletes
        // the wrapper at once, while the inner ones live on.
        EXPECT_EQ(wrapperDestroyed, 1);
        EXPECT_EQ(innerDestroyed, 0);
        EXPECT_EQ(handler.filters(), inner);

        LogCapture log;
        handler.addFilter(nullptr);
        EXPECT_TRUE(log.contains("ZAVImageHandler: a null filter is sended. Skipping..."));

        // With false the filters are only removed, not deleted, so they can be added again.
        handler.clearFilters(false);
        EXPECT_TRUE(handler.filters().empty());
        EXPECT_EQ(innerDestroyed, 0);
        for (auto* f : inner) handler.addFilter(f);
        handler.clearFilters(true);
        EXPECT_EQ(innerDestroyed, 3);

        // Two more filters on the same counter: the 3 deleted so far plus these 2 give the 5
        // checked after the handler goes.
        handler.addFilter(makeInvert(&innerDestroyed));
        handler.addFilter(makeInvert(&innerDestroyed));
    }
    EXPECT_EQ(innerDestroyed, 5);  // the handler's destruction deletes each remaining filter once
}

TEST_F(ImageHandler, ReadBackErrors) {
    Pixels buf(64 * 4);
    ZAVImageHandler unloaded;
    LogCapture log;
    // A handler that was never loaded refuses to read back.
    EXPECT_FALSE(unloaded.readResultPixels(buf.data(), 3));
    EXPECT_TRUE(log.contains("Handler is not initialized!"));
    log.clear();
    EXPECT_FALSE(unloaded.readResultPixels(nullptr, 0));
    EXPECT_TRUE(log.contains("data is NULL"));
    // A null destination is reported and refused before the format is checked, so no format
    // message appears.
    EXPECT_FALSE(log.contains("Channel must be 4!"));

    ZAVImageHandler handler;
    Pixels in = solidImage(8, 8, 1, 2, 3);
    ASSERT_TRUE(handler.initWithRawBufferData(in.data(), 8, 8, 3, false));
    // Of the indices tried, only RGBA bytes (3) and BGRA bytes (6) are read back; each of these
    // others is refused with the same message.
    for (int index : {0, 5, 8, 9}) {  // 3 channels, float RGBA, float BGRA, unknown
        log.clear();
        EXPECT_FALSE(handler.readResultPixels(buf.data(), index)) << index;
        EXPECT_TRUE(log.contains("Channel must be 4!")) << index;
    }
    // BGRA bytes are accepted and come out swizzled.
    Pixels bgra(8 * 8 * 4);
    ASSERT_TRUE(handler.readResultPixels(bgra.data(), 6));
    // The solid pixel is 1, 2, 3 in RGBA, so BGRA order puts 3 first and 1 third.
    EXPECT_EQ(bgra[0], 3);
    EXPECT_EQ(bgra[2], 1);

    EXPECT_FALSE(handler.initWithRawBufferData(in.data(), 8, 8, 12, false));
    // Index 12 lies outside the format table, and a refused load keeps the earlier 8 by 8 image.
    EXPECT_EQ(handler.width(), 8);  // an unsupported format changes nothing
}

TEST_F(ImageHandler, CopiesAndDetach) {
    const int w = 6, h = 5;
    Pixels in = distinctImage(w, h);
    GLuint given = 77777;
    {
        ZAVImageHandler unloaded;
        // Unloaded, copyResult hands back the name it was given and copyPreviousResult returns its
        // argument 0.
        EXPECT_EQ(unloaded.copyResult(given), given);
        EXPECT_EQ(unloaded.copyPreviousResult(0), 0u);
    }
    auto handler = std::make_unique<ZAVImageHandler>();
    ASSERT_TRUE(handler->initWithRawBufferData(in.data(), w, h, 3, true));
    handler->addFilter(makeInvert());
    handler->runFilters();
    Pixels inverted = mapRGB(in, [](double v) { return 1.0 - v; });

    GLuint copy = handler->copyResult(0);
    ASSERT_NE(copy, 0u);
    EXPECT_TRUE(imagesNear(readTexture(copy, w, h), inverted, w, h, 1));
    // Given an existing texture, the previous result is copied into it and the same name returned;
    // after one filter the previous result is the unfiltered input.
    GLuint prev = handler->copyPreviousResult(copy);
    EXPECT_EQ(prev, copy);
    EXPECT_TRUE(imagesNear(readTexture(copy, w, h), in, w, h, 0));
    glDeleteTextures(1, &copy);

    GLuint result = handler->detachResultTexture();
    // Detaching also drops the framebuffer and the kept source, and read-back then fails.
    EXPECT_EQ(handler->targetTexture(), 0u);
    EXPECT_EQ(handler->framebuffer(), 0u);
    EXPECT_FALSE(handler->keepsSource());
    Pixels buf(w * h * 4);
    EXPECT_FALSE(handler->readResultPixels(buf.data(), 3));
    handler.reset();  // must not delete the detached texture
    ASSERT_TRUE(glIsTexture(result));
    EXPECT_TRUE(imagesNear(readTexture(result, w, h), inverted, w, h, 1));
    glDeleteTextures(1, &result);
}

TEST_F(ImageHandler, DestructionDeletesItsTexturesAndFramebuffer) {
    auto handler = std::make_unique<ZAVImageHandler>();
    Pixels in = distinctImage(4, 3);
    ASSERT_TRUE(handler->initWithRawBufferData(in.data(), 4, 3, 3, true));
    // The names are collected first because the handler cannot be asked for them once destroyed.
    const GLuint names[] = {handler->sourceTexture(), handler->targetTexture(), handler->previousResultTexture()};
    const GLuint framebuffer = handler->framebuffer();
    for (GLuint t : names) ASSERT_TRUE(glIsTexture(t)) << t;
    ASSERT_TRUE(glIsFramebuffer(framebuffer));
    handler.reset();
    for (GLuint t : names) EXPECT_FALSE(glIsTexture(t)) << t;
    EXPECT_FALSE(glIsFramebuffer(framebuffer));
}

TEST_F(ImageHandler, RunSingleFilter) {
    Pixels in = solidImage(4, 4, 200, 100, 0);
    ZAVImageHandler handler;
    // A null filter and an unloaded handler both make runSingleFilter return false.
    EXPECT_FALSE(handler.runSingleFilter(nullptr));
    std::unique_ptr<FormulaFilter> invert(makeInvert());
    EXPECT_FALSE(handler.runSingleFilter(invert.get()));  // not loaded
    ASSERT_TRUE(handler.initWithRawBufferData(in.data(), 4, 4, 3, false));
    EXPECT_TRUE(handler.runSingleFilter(invert.get()));
    // Inverting 200, 100, 0 gives 55, 155, 255; the filter stays owned by the unique_ptr and is
    // not added to the list.
    EXPECT_TRUE(imagesNear(readResult(handler), solidImage(4, 4, 55, 155, 255), 4, 4, 1));
    EXPECT_TRUE(handler.filters().empty());
}

// A picture larger than the GL's textures is scaled down to their size; one of their size
// (4096 a side here) is kept whole.
TEST_F(ImageHandler, DownscalesToTheTextureLimit) {
    zavSetMaxTextureSizeOverride(4096);
    std::vector<uint8_t> big(size_t(5000) * 2000 * 4, 128);
    ZAVImageHandler handler, atLimit;
    const bool ok = handler.initWithRawBufferData(big.data(), 5000, 2000, 3, false);
    const bool keptWhole = atLimit.initWithRawBufferData(big.data(), 4096, 2, 3, false);
    // The override is cleared before any ASSERT, since a failed ASSERT returns from the test and
    // would leave 4096 in force for later tests.
    zavSetMaxTextureSizeOverride(0);
    ASSERT_TRUE(ok);
    EXPECT_EQ(handler.width(), 4096);
    // The height scales by the same factor as the width: 2000 * 4096 / 5000 = 1638.4, kept as
    // 1638.
    EXPECT_EQ(handler.height(), 1638);
    ASSERT_TRUE(keptWhole);
    EXPECT_EQ(atLimit.width(), 4096);
    EXPECT_EQ(atLimit.height(), 2);
}

// Samples the neighbour one step along samplerSteps: a vertical pass then a horizontal one.
class ShiftTwoStep : public ZAVAdvancedEffectTwoStepFilterHelper {
public:
    bool init() override {
        return initShaders(zavDefaultVertexShader,
                           "precision highp float; varying vec2 textureCoordinate; uniform sampler2D inputImageTexture; "
                           "uniform vec2 samplerSteps; void main() { gl_FragColor = texture2D(inputImageTexture, "
                           "textureCoordinate + samplerSteps); }");
    }
};

class ShiftOneStep : public ZAVAdvancedEffectOneStepFilterHelper {
public:
    bool init() override {
        return initShaders(zavDefaultVertexShader,
                           "precision highp float; varying vec2 textureCoordinate; uniform sampler2D inputImageTexture; "
                           "uniform vec2 samplerSteps; void main() { gl_FragColor = texture2D(inputImageTexture, "
                           "textureCoordinate + vec2(samplerSteps.x, 0.0)); }");
    }
};

TEST_F(ImageHandler, StepHelpers) {
    const int w = 6, h = 4;
    Pixels in = distinctImage(w, h);
    // Clamps to the last column and row, where the shifted shaders are expected to read past the
    // edge.
    auto at = [&](int x, int y) {
        x = std::min(x, w - 1);
        y = std::min(y, h - 1);
        return std::array<int, 4>{in[(y * w + x) * 4], in[(y * w + x) * 4 + 1], in[(y * w + x) * 4 + 2], 255};
    };
    ZAVImageHandler handler;
    ASSERT_TRUE(handler.initWithRawBufferData(in.data(), w, h, 3, false));
    handler.addFilter(ZAVImageFilterInterface::createFilter<ShiftTwoStep>());
    handler.runFilters();
    // After both passes each pixel holds the source pixel one column and one row further on.
    EXPECT_TRUE(imagesNear(readResult(handler), makeImage(w, h, [&](int x, int y) { return at(x + 1, y + 1); }), w, h, 0));
    // The previous-result texture holds the first pass alone, shifted by one row only.
    EXPECT_TRUE(imagesNear(readTexture(handler.previousResultTexture(), w, h),
                           makeImage(w, h, [&](int x, int y) { return at(x, y + 1); }), w, h, 0));

    ZAVImageHandler one;
    ASSERT_TRUE(one.initWithRawBufferData(in.data(), w, h, 3, false));
    one.addFilter(ZAVImageFilterInterface::createFilter<ShiftOneStep>());
    one.runFilters();
    // With a single pass using only the x step, only the column moves.
    EXPECT_TRUE(imagesNear(readResult(one), makeImage(w, h, [&](int x, int y) { return at(x + 1, y); }), w, h, 0));
}

TEST_F(ImageHandler, DrawResultIntoCallersFramebuffer) {
    const int w = 4, h = 4;
    Pixels in = distinctImage(w, h);
    ZAVImageHandler handler;
    ASSERT_TRUE(handler.initWithRawBufferData(in.data(), w, h, 3, false));
    GLuint target = uploadRGBA(solidImage(w, h, 0, 0, 0), w, h);
    GLuint fb = 0;
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    glViewport(0, 0, w, h);
    // drawResult draws into whatever framebuffer and viewport are bound, here the caller's 4 by 4
    // target.
    handler.drawResult();
    EXPECT_TRUE(imagesNear(readBound(w, h), in, w, h, 0));
    ASSERT_NE(handler.resultDrawer(), nullptr);
    glDeleteFramebuffers(1, &fb);
    glDeleteTextures(1, &target);
}

}  // namespace
