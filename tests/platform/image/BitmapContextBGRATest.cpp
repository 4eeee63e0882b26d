// Tests of bitmap contexts in BGRA byte order.

#include <gtest/gtest.h>

#include "platform/image/zavBitmapContext.h"

using namespace platform;

// Writer buffers are B G R A in memory, premultiplied: drawing a half-transparent
// red pixel over a blue one must land in that order.
TEST(BitmapContextBGRA, DrawsPremultipliedPixelsInBGRAOrder) {
    std::vector<uint8_t> buffer(2 * 1 * 4 + 8, 0);  // padded row
    // Opaque blue in BGRA, in both pixels.
    for (int i = 0; i < 2; ++i) {
        buffer[size_t(i) * 4 + 0] = 255;
        buffer[size_t(i) * 4 + 3] = 255;
    }
    auto ctx = BitmapContext::create(2, 1, buffer.data(), 16, BitmapPixelOrder::BGRA);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->pixelOrder(), BitmapPixelOrder::BGRA);
    // Left pixel: red at half alpha (premultiplied 128, 0, 0, 128); right: opaque green.
    auto raster = Raster::create(2, 1, {128, 0, 0, 128, 0, 255, 0, 255});
    ASSERT_TRUE(raster);
    ctx->setInterpolationQuality(InterpolationQuality::None);
    ctx->drawImage({0, 0, 2, 1}, *raster);
    // Source-over: B = 255 * (1 - 128/255) = 127, G = 0, R = 128, A = 255.
    EXPECT_NEAR(buffer[0], 127, 1);
    EXPECT_EQ(buffer[1], 0);
    EXPECT_EQ(buffer[2], 128);
    EXPECT_EQ(buffer[3], 255);
    EXPECT_EQ(buffer[4], 0);
    EXPECT_EQ(buffer[5], 255);
    EXPECT_EQ(buffer[6], 0);
    EXPECT_EQ(buffer[7], 255);
    // makeImage gives RGBA back.
    auto image = ctx->makeImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels()[0], 128);
    EXPECT_NEAR(image->pixels()[2], 127, 1);
}
