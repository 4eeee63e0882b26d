// Tests of bitmap contexts, platform images and textures made from them in every orientation.

#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/image/zavBitmapContext.h"
#include "platform/image/zavExif.h"
#include "ios/interfaces/core/zavImageHandlerIOS.h"
#include "platform/image/zavImageIO.h"
#include "ios/interfaces/core/zavImageOrientation.h"
#include "ios/interfaces/core/zavImageTextures.h"
#include "platform/files/zavOutputFiles.h"
#include "platform/image/zavPlatformImage.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using namespace zavtest;
using namespace ZAV;

namespace {

// A picture whose every pixel differs, opaque.
Pixels asymmetricPixels(int w, int h) {
    // Every pixel differs. For 5 x 3, red runs 10 to 170, green 20 to 120 and blue 200 down to
    // 104, all within a byte.
    return makeImage(w, h, [](int x, int y) { return std::array<int, 4>{10 + x * 40, 20 + y * 50, 200 - x * 9 - y * 30, 255}; });
}

std::shared_ptr<const Raster> rasterOf(const Pixels& p, int w, int h) { return Raster::create(w, h, p); }

// What the viewer sees, written from the orientation definitions (EXIF 1..8 in
// the platform's order): displayed (X, Y) shows raster (x, y).
Pixels remap(const Pixels& raster, int cw, int ch, int orientation, int* outW, int* outH) {
    // Orientations 2, 3, 6 and 7 swap the sides. With cw 5 and ch 3, orientation 3 gives w 3 and h
    // 5.
    const bool turned = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
    const int w = turned ? ch : cw, h = turned ? cw : ch;
    *outW = w;
    *outH = h;
    Pixels out(size_t(w) * h * 4);
    for (int Y = 0; Y < h; ++Y)
        for (int X = 0; X < w; ++X) {
            int x = 0, y = 0;
            // Orientation 3 with cw 5 and ch 3: displayed (0, 0) reads raster (0, 2). The
            // bottom-left pixel becomes the top-left.
            switch (orientation) {
                case 0: x = X, y = Y; break;                      // up
                case 1: x = cw - 1 - X, y = ch - 1 - Y; break;    // down: half turn
                case 2: x = cw - 1 - Y, y = X; break;             // left: row 0 shown on the left, column 0 at the bottom
                case 3: x = Y, y = ch - 1 - X; break;             // right: row 0 shown on the right, column 0 at the top
                case 4: x = cw - 1 - X, y = Y; break;             // up mirrored
                case 5: x = X, y = ch - 1 - Y; break;             // down mirrored
                case 6: x = Y, y = X; break;                      // left mirrored: transposed
                case 7: x = cw - 1 - Y, y = ch - 1 - X; break;    // right mirrored: transposed the other way
            }
            for (int k = 0; k < 4; ++k) out[(size_t(Y) * w + X) * 4 + k] = raster[(size_t(y) * cw + x) * 4 + k];
        }
    return out;
}

Pixels upscale2(const Pixels& p, int w, int h) {
    // Each source pixel becomes a 2 x 2 block. At scale 2 the big raster then has the small
    // picture's size in points.
    return makeImage(w * 2, h * 2, [&](int x, int y) {
        const uint8_t* s = &p[(size_t(y / 2) * w + x / 2) * 4];
        return std::array<int, 4>{s[0], s[1], s[2], s[3]};
    });
}

Pixels pixelsOf(const PlatformImage& image) { return image.raster()->data(); }

class Images : public GLTest {};

TEST(BitmapContext, SourceOverPremultipliedTable) {
    struct Row {
        std::array<int, 4> dst, src, out;
    } rows[] = {
        {{10, 20, 30, 255}, {200, 100, 50, 255}, {200, 100, 50, 255}},
        {{10, 20, 30, 255}, {0, 0, 0, 0}, {10, 20, 30, 255}},
        {{200, 100, 0, 255}, {64, 0, 64, 128}, {64 + 100, 50, 64, 255}},
        {{0, 0, 0, 0}, {50, 40, 30, 100}, {50, 40, 30, 100}},
        {{100, 100, 100, 200}, {40, 40, 40, 51}, {40 + 80, 40 + 80, 40 + 80, 51 + 160}},
    };
    for (const Row& r : rows) {
        Pixels dst = solidImage(2, 2, r.dst[0], r.dst[1], r.dst[2], r.dst[3]);
        // The context draws straight into dst, which is what the check below reads.
        auto ctx = BitmapContext::create(2, 2, dst.data(), 8);
        auto src = Raster::create(2, 2, solidImage(2, 2, r.src[0], r.src[1], r.src[2], r.src[3]));
        ctx->drawImage({0, 0, 2, 2}, *src);
        // Premultiplied source-over: out = src + dst * (1 - srcAlpha / 255). For row three, 1 -
        // 128/255 ≈ 0.498, giving 200 → 64 + 100, 100 → 50 and alpha 128 + 127 = 255. Results may
        // differ by 1.
        EXPECT_TRUE(imagesNear(dst, solidImage(2, 2, r.out[0], r.out[1], r.out[2], r.out[3]), 2, 2, 1));
    }
}

TEST(BitmapContext, NearestAndBilinearSampling) {
    // 2 x 1 picture stretched over 4 x 1: nearest repeats, bilinear ramps between centres.
    auto src = Raster::create(2, 1, Pixels{0, 0, 0, 255, 200, 200, 200, 255});
    auto nearest = BitmapContext::create(4, 1);
    nearest->setInterpolationQuality(InterpolationQuality::None);
    nearest->drawImage({0, 0, 4, 1}, *src);
    auto bilinear = BitmapContext::create(4, 1);
    bilinear->drawImage({0, 0, 4, 1}, *src);
    // Destination centres map to source x 0.25, 0.75, 1.25 and 1.75. Bilinear clamps the outer two
    // and blends the inner two a quarter of the way between 0 and 200, giving 50 and 150.
    const int n[4] = {0, 0, 200, 200}, b[4] = {0, 50, 150, 200};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(nearest->data()[x * 4], n[x]) << x;
        EXPECT_NEAR(bilinear->data()[x * 4], b[x], 1) << x;
    }
    // y is up: a rectangle at the bottom of user space lands on the last rows.
    auto ctx = BitmapContext::create(2, 4);
    ctx->drawImage({0, 0, 2, 1}, *Raster::create(2, 1, solidImage(2, 1, 9, 9, 9)));
    // A 2-pixel row is 8 bytes, so offset 24 is the start of row 3, the last of the four.
    EXPECT_EQ(ctx->data()[3 * 8], 9);
    EXPECT_EQ(ctx->data()[0], 0);
}

// Transforms that scale or move a picture past what a double (or an int) holds, or that
// are not numbers, draw nothing or what lands inside, never a value overflowing.
TEST(BitmapContext, TransformsPastEveryRangeDrawNothingOrWhatLandsInside) {
    auto src = Raster::create(2, 2, solidImage(2, 2, 50, 60, 70));
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case {
        AffineTransform ctm;
        bool drawsSomething;
    } cases[] = {
        {AffineTransform::makeScale(1e308, 1e308), false},  // corners overflow
        {AffineTransform::makeScale(1e300, 1e300), true},   // one source pixel covers the bitmap
        {AffineTransform::makeTranslation(1e300, -1e300), false},
        {AffineTransform::makeTranslation(-4e9, 0), false},
        {AffineTransform::makeRotation(1e307), true},
        {AffineTransform::makeScale(inf, 1), false},
        {AffineTransform::makeScale(nan, nan), false},
        {AffineTransform::makeScale(1e-300, 1e-300), false},
    };
    // A scale of 1e300 still draws because one source pixel covers the whole 4 x 4 bitmap. A scale
    // of 1e-300 shrinks the picture to nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ctm.a << " " << c.ctm.b << " " << c.ctm.tx << " " << c.ctm.ty);
        auto ctx = BitmapContext::create(4, 4);
        ctx->concatCTM(c.ctm);
        ctx->drawImage({0, 0, 2, 2}, *src);
        bool any = false;
        // A pixel counts as drawn when its alpha byte is non-zero; all 16 pixels are checked.
        for (int i = 0; i < 16; ++i) any = any || ctx->data()[i * 4 + 3] != 0;
        EXPECT_EQ(any, c.drawsSomething);
    }
}

TEST(PlatformImage, SizesInPointsAndRefusals) {
    auto r = Raster::create(6, 4, asymmetricPixels(6, 4));
    struct Row {
        ImageOrientation o;
        double scale, w, h;
    } rows[] = {{ImageOrientation::Up, 1, 6, 4}, {ImageOrientation::Left, 1, 4, 6},
                {ImageOrientation::RightMirrored, 2, 2, 3}, {ImageOrientation::Down, 2, 3, 2}};
    for (const Row& row : rows) {
        // RightMirrored at scale 2 turns 6 x 4 pixels into 4 x 6 and halves them to 2 x 3 points.
        auto img = PlatformImage::create(r, row.scale, row.o);
        EXPECT_DOUBLE_EQ(img->size().width, row.w);
        EXPECT_DOUBLE_EQ(img->size().height, row.h);
    }
    EXPECT_FALSE(PlatformImage::create(nullptr));
    EXPECT_FALSE(PlatformImage::create(r, 0.0));
    // 15 bytes is one short of the 2 * 2 * 4 = 16 a 2 x 2 raster needs.
    EXPECT_FALSE(Raster::create(2, 2, Pixels(15)));
    LogCapture log;
    std::string error;
    const uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0x00, 0x01};
    // An unreadable buffer fails with an error string and exactly one log entry.
    EXPECT_FALSE(PlatformImage::fromData(junk, sizeof junk, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(log.count("❌❌❌\nPlatformImage: cannot read the picture"), 1);
    EXPECT_FALSE(PlatformImage::fromFile("/nonexistent/picture.png", &error));
    EXPECT_TRUE(log.contains("cannot read \"/nonexistent/picture.png\""));
    // A PNG header claiming 100000 x 100000 pixels is refused before anything is allocated.
    const uint8_t huge[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                            0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 6, 0, 0, 0, 0xa8, 0x52, 0x0b, 0xc8,
                            0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xaf, 0x06, 0x1e,
                            0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
    EXPECT_FALSE(PlatformImage::fromData(huge, sizeof huge, &error));
    // The refusal must name the claimed size in its error.
    EXPECT_NE(error.find("100000"), std::string::npos) << error;
}

TEST_F(Images, AllEightOrientationsBecomeUprightTextures) {
    const int cw = 5, ch = 3;
    const Pixels raster = asymmetricPixels(cw, ch);
    for (int o = 0; o < 8; ++o) {
        auto image = PlatformImage::create(rasterOf(raster, cw, ch), 1.0, ImageOrientation(o));
        int w = 0, h = 0;
        const Pixels expected = remap(raster, cw, ch, o, &w, &h);
        // Each texture is compared with remap's upright picture, in size and in every pixel.
        const ZAVTextureInfo info = zavTextureFromUIImage(image);
        ASSERT_NE(info.texture, 0u) << "orientation " << o;
        EXPECT_EQ(info.width, w);
        EXPECT_EQ(info.height, h);
        EXPECT_TRUE(imagesNear(readTexture(info.texture, w, h), expected, w, h, 0)) << "orientation " << o;
        glDeleteTextures(1, &info.texture);
        // The platform image's own upright raster agrees.
        EXPECT_TRUE(imagesNear(image->uprightRaster()->data(), expected, w, h, 0)) << "orientation " << o;
    }
}

// At scale 2 every orientation, mirrored ones included, fills the bitmap of its point size.
TEST_F(Images, ScaleTwoInPointsForEveryOrientation) {
    const int cw = 5, ch = 3;
    const Pixels small = asymmetricPixels(cw, ch);
    const Pixels big = upscale2(small, cw, ch);
    for (int o = 0; o < 8; ++o) {
        auto image = PlatformImage::create(rasterOf(big, cw * 2, ch * 2), 2.0, ImageOrientation(o));
        int w = 0, h = 0;
        const Pixels expected = remap(small, cw, ch, o, &w, &h);
        const ZAVTextureInfo info = zavTextureFromUIImage(image);
        ASSERT_NE(info.texture, 0u);
        // The 10 x 6 raster at scale 2 must give a 5 x 3 texture, so textures are sized in points,
        // not pixels.
        ASSERT_EQ(info.width, w);
        ASSERT_EQ(info.height, h);
        EXPECT_TRUE(imagesNear(readTexture(info.texture, w, h), expected, w, h, 0)) << "orientation " << o;
        glDeleteTextures(1, &info.texture);
    }
}

TEST_F(Images, PictureSmallerThanOnePointIsRefused) {
    LogCapture log;
    // 1 x 3 pixels at scale 2 is 0.5 x 1.5 points, so the width is below one point. A null image
    // also gives texture 0.
    auto tiny = PlatformImage::create(Raster::create(1, 3, solidImage(1, 3, 1, 2, 3)), 2.0);
    const ZAVTextureInfo info = zavTextureFromUIImage(tiny);
    EXPECT_EQ(info.texture, 0u);
    EXPECT_EQ(info.width, 0);
    EXPECT_TRUE(log.contains("smaller than one point"));
    EXPECT_EQ(zavTextureFromUIImage(nullptr).texture, 0u);
}

TEST(UprightImage, RedrawTable) {
    LogCapture log;
    auto wide = PlatformImage::create(Raster::create(100, 50, solidImage(100, 50, 10, 20, 30)));
    // A maxSide of 200, above the longer side of 100, returns the same object, as do -1 and 0.5.
    EXPECT_EQ(zavUprightUIImage(wide, 200), wide);
    EXPECT_EQ(zavUprightUIImage(wide, -1), wide);
    EXPECT_EQ(zavUprightUIImage(wide, 0.5), wide);
    // The longer side 100 becomes 80, and the 50-pixel side shrinks in proportion to 40.
    auto smaller = zavUprightUIImage(wide, 80);
    ASSERT_TRUE(smaller);
    EXPECT_NE(smaller, wide);
    EXPECT_EQ(smaller->raster()->width(), 80);
    EXPECT_EQ(smaller->raster()->height(), 40);
    EXPECT_TRUE(imagesNear(pixelsOf(*smaller), solidImage(80, 40, 10, 20, 30), 80, 40, 1));

    const Pixels raster = asymmetricPixels(5, 3);
    // Orientation 0 is left out; each of the other seven is redrawn upright at scale 1.
    for (int o = 1; o < 8; ++o) {
        auto turned = PlatformImage::create(rasterOf(raster, 5, 3), 1.0, ImageOrientation(o));
        auto upright = zavUprightUIImage(turned, -1);
        ASSERT_TRUE(upright);
        int w = 0, h = 0;
        const Pixels expected = remap(raster, 5, 3, o, &w, &h);
        EXPECT_EQ(upright->orientation(), ImageOrientation::Up);
        EXPECT_DOUBLE_EQ(upright->scale(), 1.0);
        ASSERT_EQ(upright->raster()->width(), w);
        EXPECT_TRUE(imagesNear(pixelsOf(*upright), expected, w, h, 0)) << "orientation " << o;
    }
    // A turned picture is scaled up as well as down, to a longer side of maxSide.
    auto left = PlatformImage::create(Raster::create(20, 10, solidImage(20, 10, 5, 5, 5)), 1.0, ImageOrientation::Left);
    // Left turns 20 x 10 into 10 x 20, and a maxSide of 40 doubles both sides to 20 x 40.
    auto up = zavUprightUIImage(left, 40);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->raster()->width(), 20);
    EXPECT_EQ(up->raster()->height(), 40);
    // Less than a point, or a side that would round to nothing, is a clear failure.
    auto quarter = PlatformImage::create(Raster::create(1, 1, solidImage(1, 1, 1, 1, 1)), 4.0, ImageOrientation::Left);
    // 1 pixel at scale 4 is a quarter point, refused with or without a size limit.
    EXPECT_FALSE(zavUprightUIImage(quarter, 10));
    EXPECT_FALSE(zavUprightUIImage(quarter, -1));
    EXPECT_TRUE(log.contains("smaller than one point"));
    auto thin = PlatformImage::create(Raster::create(1, 100, solidImage(1, 100, 1, 1, 1)), 1.0, ImageOrientation::Down);
    // Down does not swap sides. Scaling 1 x 100 to a longer side of 50 leaves a width of 0.5,
    // which is refused.
    EXPECT_FALSE(zavUprightUIImage(thin, 50));
    EXPECT_TRUE(log.contains("would be empty"));
}

std::string imageTempDir() {
    char pattern[] = "/tmp/zavimgXXXXXX";
    // mkdtemp fills in the XXXXXX of pattern in place; on failure the function returns an empty
    // string.
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}

TEST(UprightImage, JpegWithExifOrientationSixLoadsUpright) {
    // 32 x 16 in four 8-pixel-wide colour bands, top and bottom halves differing.
    RGBAImage picture;
    picture.width = 32;
    picture.height = 16;
    const std::array<int, 3> colours[8] = {{250, 0, 0}, {0, 250, 0}, {0, 0, 250}, {250, 250, 0},
                                           {0, 250, 250}, {250, 0, 250}, {128, 128, 128}, {20, 20, 20}};
    picture.pixels = makeImage(32, 16, [&](int x, int y) {
        // Rows 0 to 7 take colours 0 to 3 and rows 8 to 15 take colours 4 to 7, one colour per
        // 8-column band.
        const auto& c = colours[(y / 8) * 4 + x / 8];
        return std::array<int, 4>{c[0], c[1], c[2], 255};
    });
    std::vector<uint8_t> jpeg, tagged;
    std::string error;
    ASSERT_TRUE(encodeJPEG(picture, 0.95, jpeg, &error)) << error;
    ASSERT_TRUE(writeExif(jpeg, {{kExifDictionaryTIFF, {{"Orientation", "6"}}}}, false, tagged, &error)) << error;
    EXPECT_EQ(readExifOrientation(tagged.data(), tagged.size()), 6);
    const std::string dir = imageTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/portrait.jpg";
    ASSERT_TRUE(writeFileAtomically(path, tagged, &error));

    auto image = PlatformImage::fromFile(path, &error);
    ASSERT_TRUE(image) << error;
    // The orientation tag 6 loads as Right, so the point size swaps to 16 x 32.
    EXPECT_EQ(image->orientation(), ImageOrientation::Right);
    EXPECT_DOUBLE_EQ(image->size().width, 16);
    EXPECT_DOUBLE_EQ(image->size().height, 32);
    auto upright = zavUprightUIImage(image, -1);
    ASSERT_TRUE(upright);
    ASSERT_EQ(upright->raster()->width(), 16);
    ASSERT_EQ(upright->raster()->height(), 32);
    // Exactly the decoded raster turned a quarter clockwise ...
    int w = 0, h = 0;
    EXPECT_TRUE(imagesNear(pixelsOf(*upright), remap(image->raster()->data(), 32, 16, 3, &w, &h), 16, 32, 0));
    // ... and the bands are where a viewer expects them: the top of the picture
    // is its left edge, so the top-left band of the upright image is the raster's
    // bottom-left band.
    const Pixels shown = pixelsOf(*upright);
    // Upright (4, 4) reads raster (4, 11) under orientation 3, which lies in band 4, (0, 250,
    // 250). The tolerance of 12 allows for JPEG loss.
    const uint8_t* p = &shown[(size_t(4) * 16 + 4) * 4];
    EXPECT_NEAR(p[0], 0, 12);
    EXPECT_NEAR(p[1], 250, 12);
    EXPECT_NEAR(p[2], 250, 12);
    // The file and its temporary folder are removed.
    unlink(path.c_str());
    rmdir(dir.c_str());
}

TEST(Exif, TagsRoundTripAndOrientationCanBeDropped) {
    RGBAImage picture;
    picture.width = 8;
    picture.height = 8;
    picture.pixels = solidImage(8, 8, 90, 90, 90);
    std::vector<uint8_t> jpeg, tagged, stripped;
    std::string error;
    ASSERT_TRUE(encodeJPEG(picture, 0.8, jpeg, &error));
    const ExifDictionary tags = {
        {kExifDictionaryExif, {{"DateTimeOriginal", "2026:12:14 06:00:00"}}},
        {kExifDictionaryTIFF, {{"Make", "ZAV"}, {"Orientation", "8"}}},
        {kExifDictionaryGPS, {{"GPSLatitudeRef", "N"}}},
    };
    ASSERT_TRUE(writeExif(jpeg, tags, false, tagged, &error)) << error;
    ExifDictionary read;
    ASSERT_TRUE(readExif(tagged.data(), tagged.size(), read, &error)) << error;
    EXPECT_EQ(read[kExifDictionaryExif]["DateTimeOriginal"], "2026:12:14 06:00:00");
    EXPECT_EQ(read[kExifDictionaryTIFF]["Make"], "ZAV");
    EXPECT_EQ(read[kExifDictionaryGPS]["GPSLatitudeRef"], "N");
    EXPECT_EQ(readExifOrientation(tagged.data(), tagged.size()), 8);
    // Rewriting with an empty dictionary and true drops the orientation, which then reads as 1,
    // while the other tags such as Make survive.
    ASSERT_TRUE(writeExif(tagged, {}, true, stripped, &error));
    EXPECT_EQ(readExifOrientation(stripped.data(), stripped.size()), 1);
    ASSERT_TRUE(readExif(stripped.data(), stripped.size(), read, &error));
    EXPECT_EQ(read[kExifDictionaryTIFF]["Make"], "ZAV");
    // Not JPEG data: refused with a reason.
    EXPECT_FALSE(writeExif(std::vector<uint8_t>{1, 2, 3}, tags, false, tagged, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
