// Tests of whole-picture filtering of platform images against the engine.

#include <gtest/gtest.h>

#include "ios/interfaces/core/zavAppImage.h"
#include "ios/interfaces/core/zavImageEffectFilter.h"
#include "source/common/zavImageHandler.h"
#include "source/filters/zavMutipleEffectFilter.h"
#include "ios/interfaces/core/zavProcessingContext.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using namespace zavtest;
using namespace ZAV;

namespace {

Pixels gradient(int w, int h) {
    // Red rises 8 per column and green 8 per row. For the 24 x 16 raster below, red peaks at 184,
    // so no channel reaches 255.
    return makeImage(w, h, [](int x, int y) { return std::array<int, 4>{x * 8, y * 8, 128, 255}; });
}

// The same rule run by the engine directly on the upright pixels.
Pixels engineResult(const Pixels& upright, int w, int h, const char* rule, float intensity) {
    // Four bytes per pixel, filled by readResultPixels.
    Pixels out(size_t(w) * h * 4);
    auto context = testContext();
    context->makeCurrent();
    {
        ZAVImageHandler handler;
        EXPECT_TRUE(handler.initWithRawBufferData(upright.data(), w, h, 3, false));
        // Created with new. On a failed load it is deleted here; otherwise it is handed to
        // addFilter and not touched again in this function.
        auto* effect = new ZAVMutipleEffectFilter();
        effect->setTextureLoader(zavLoadTextureFromAppImage, nullptr);
        if (effect->loadEffectString(rule)) {
            effect->setIntensity(intensity);
            handler.addFilter(effect);
        } else {
            delete effect;
        }
        handler.runFilters();
        EXPECT_TRUE(handler.readResultPixels(out.data(), 3));
    }
    GLContext::setCurrent(nullptr);
    return out;
}

TEST(FilterPicture, WholePictureAgainstTheEngineAtThreeIntensities) {
    LogCapture log;
    const int w = 16, h = 24;
    // Shown turned (right) at scale 2: the filter sees the upright 16 x 24 pixels.
    auto raster = Raster::create(h, w, gradient(h, w));
    auto image = PlatformImage::create(raster, 2.0, ImageOrientation::Right);
    const Pixels upright = image->uprightRaster()->data();
    const char* rule = "@adjust brightness 0.3 @curve RGB(0,0)(128,160)(255,255)";
    for (float intensity : {0.0f, 0.5f, 1.0f}) {
        auto result = zavFilterUIImageWithEffectString(image, rule, intensity);
        ASSERT_TRUE(result) << intensity;
        EXPECT_DOUBLE_EQ(result->scale(), 2.0);
        EXPECT_EQ(result->orientation(), ImageOrientation::Up);
        ASSERT_EQ(result->raster()->width(), w);
        ASSERT_EQ(result->raster()->height(), h);
        // Up to 1 per channel may differ between the picture path and the engine run directly on
        // the upright pixels.
        EXPECT_TRUE(imagesNear(result->raster()->data(), engineResult(upright, w, h, rule, intensity), w, h, 1))
            << "intensity " << intensity;
        // The look leaves the picture alone at 0 and changes it otherwise.
        if (intensity == 0.0f)
            EXPECT_TRUE(imagesNear(result->raster()->data(), upright, w, h, 0));
        else
            EXPECT_FALSE(imagesNear(result->raster()->data(), upright, w, h, 8)) << "intensity " << intensity;
    }
}

TEST(FilterPicture, OwnContextAndPassThroughs) {
    auto image = PlatformImage::create(Raster::create(8, 8, gradient(8, 8)));
    // An empty or null rule hands back the very same image object, not a copy.
    EXPECT_EQ(zavFilterUIImageWithEffectString(image, "", 1.0f), image);
    EXPECT_EQ(zavFilterUIImageWithEffectString(image, nullptr, 1.0f), image);
    // No image in gives nothing out, even with a valid rule.
    EXPECT_EQ(zavFilterUIImageWithEffectString(nullptr, "@adjust brightness 0.1", 1.0f), nullptr);
    auto own = ZAVSharedGLContext::createGlobalSharedContext();
    LogCapture log;
    // A rule with an unknown keyword still yields a new image object, but its pixels equal the
    // input's exactly.
    auto result = zavFilterUIImageWithEffectString(image, "@nosuchkeyword 2", 1.0f, own);
    ASSERT_TRUE(result);
    EXPECT_NE(result, image);
    EXPECT_TRUE(imagesNear(result->raster()->data(), gradient(8, 8), 8, 8, 0));
}

}  // namespace
