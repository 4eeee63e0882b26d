// Tests of drawing a mirrored platform image upright.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/image/zavPlatformImage.h"

using namespace platform;

namespace {

// Every orientation's left-right mirror shows the same picture upright, mirrored left to right.
TEST(ImageOrientationMirror, ShowsTheUprightPictureMirroredLeftToRight) {
    const int w = 3, h = 2;
    std::vector<uint8_t> px(size_t(w) * h * 4, 255);
    for (int i = 0; i < w * h; ++i) px[size_t(i) * 4] = uint8_t(i * 40);  // every pixel its own red
    auto raster = Raster::create(w, h, px);
    ASSERT_TRUE(raster);
    for (int o = 0; o < 8; ++o) {
        const auto orientation = ImageOrientation(o);
        auto plain = PlatformImage::create(raster, 1.0, orientation)->uprightRaster();
        auto mirrored = PlatformImage::create(raster, 1.0, leftRightMirrored(orientation))->uprightRaster();
        ASSERT_EQ(plain->width(), mirrored->width()) << o;
        ASSERT_EQ(plain->height(), mirrored->height()) << o;
        const int uw = plain->width(), uh = plain->height();
        for (int y = 0; y < uh; ++y)
            for (int x = 0; x < uw; ++x)
                EXPECT_EQ(plain->pixels()[(size_t(y) * uw + x) * 4], mirrored->pixels()[(size_t(y) * uw + uw - 1 - x) * 4])
                    << "orientation " << o << " at " << x << ", " << y;
        EXPECT_EQ(leftRightMirrored(leftRightMirrored(orientation)), orientation);
    }
}

}  // namespace
