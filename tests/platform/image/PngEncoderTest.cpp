// Tests of the PNG encoder: opaque and translucent pictures and refused sizes.

#include <gtest/gtest.h>

#include "platform/image/zavImageIO.h"
#include "tests/support/zavTestSupport.h"

namespace {

// The colour type byte of a PNG's header chunk: 2 RGB, 6 RGBA.
int pngColorType(const std::vector<uint8_t>& png) { return png.size() > 25 ? png[25] : -1; }

// Every alpha is 255, so the encoder writes colour type 2 (RGB, no alpha channel). Decoding fills
// alpha back in as 255, which is why the pixels compare equal byte for byte. The odd 97x41 size
// gives rows that are not multiples of any word size.
TEST(PngEncoder, OpaquePicturesAreWrittenAsRGBAndReadBackExactly) {
    platform::RGBAImage image;
    image.width = 97;
    image.height = 41;
    // The & 255 keeps each channel in byte range. For example, at x = 96, y = 40 the red value is
    // (672 + 40) & 255 = 200.
    image.pixels = zavtest::makeImage(97, 41, [](int x, int y) {
        return std::array<int, 4>{(x * 7 + y) & 255, (y * 13) & 255, (x ^ y) & 255, 255};
    });
    std::vector<uint8_t> png;
    ASSERT_TRUE(platform::encodePNG(image, png, nullptr));
    EXPECT_EQ(pngColorType(png), 2);
    platform::RGBAImage back;
    ASSERT_TRUE(platform::decodePNG(png.data(), png.size(), back, nullptr));
    EXPECT_EQ(back.width, 97);
    EXPECT_EQ(back.height, 41);
    EXPECT_EQ(back.pixels, image.pixels);
    // Decoding the encoder's own output must leave no warning behind.
    EXPECT_TRUE(back.warning.empty());
}

TEST(PngEncoder, TranslucentPicturesKeepTheirAlpha) {
    platform::RGBAImage image;
    image.width = 33;
    image.height = 20;
    image.pixels = zavtest::makeImage(33, 20, [](int x, int y) {
        // A single pixel at alpha 254 is enough to force colour type 6. The other channels stay in
        // range without masking: the largest are 32 * 7 = 224 and 19 * 12 = 228.
        return std::array<int, 4>{x * 7, y * 12, 200, (x == 5 && y == 7) ? 254 : 255};
    });
    std::vector<uint8_t> png;
    ASSERT_TRUE(platform::encodePNG(image, png, nullptr));
    EXPECT_EQ(pngColorType(png), 6);
    platform::RGBAImage back;
    ASSERT_TRUE(platform::decodePNG(png.data(), png.size(), back, nullptr));
    EXPECT_EQ(back.pixels, image.pixels);
}

TEST(PngEncoder, BadSizesAreRefusedWithAReason) {
    platform::RGBAImage image;
    image.width = 10;
    image.height = 10;
    // The buffer holds 10 * 9 * 4 = 360 bytes, but 10 * 10 * 4 = 400 are needed.
    image.pixels.resize(10 * 9 * 4);  // a row short
    std::vector<uint8_t> png{1, 2, 3};
    std::string error;
    // Only the false result and a non-empty reason are checked. What the call leaves in png is not
    // checked.
    EXPECT_FALSE(platform::encodePNG(image, png, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
