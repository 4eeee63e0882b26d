// Tests of the platform image handler: orientations, scales and the pictures it hands out.

#include <sys/utsname.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ios/interfaces/core/zavAppImage.h"
#include "ios/interfaces/core/zavDeviceModel.h"
#include "ios/interfaces/core/zavImageEffectFilter.h"
#include "ios/interfaces/core/zavImageHandlerIOS.h"
#include "ios/interfaces/core/zavImageTextures.h"
#include "source/filters/zavMutipleEffectFilter.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using namespace zavtest;
using namespace ZAV;

namespace {

Pixels asymmetric(int w, int h) {
    // Every pixel gets its own colour. For 6 x 4, red runs 5 to 155, green 15 to 135 and blue
    // falls from 250 to 144, so no channel leaves 0..255.
    return makeImage(w, h, [](int x, int y) { return std::array<int, 4>{5 + x * 30, 15 + y * 40, 250 - x * 11 - y * 17, 255}; });
}

class ImageHandlerIOS : public GLTest {};

TEST_F(ImageHandlerIOS, LeftOrientedImageBecomesAnUprightSource) {
    // A 6 x 4 raster shown turned: the handler holds 4 x 6 pixels, upright.
    const Pixels raster = asymmetric(6, 4);
    auto image = PlatformImage::create(Raster::create(6, 4, raster), 1.0, ImageOrientation::Left);
    ZAVImageHandlerIOS handler;
    // The image is Left-oriented, so the handler is expected to turn it before holding it.
    ASSERT_TRUE(handler.initWithUIImage(image, false, true));
    EXPECT_EQ(handler.width(), 4);
    EXPECT_EQ(handler.height(), 6);
    EXPECT_EQ(handler.bufferLength(), 4u * 6u * 4u);
    const Pixels expected = makeImage(4, 6, [&](int X, int Y) {
        // Displayed (X, Y) reads raster row X, column 5 - Y. Displayed (0, 0) shows raster (5, 0),
        // and displayed (3, 5) shows raster (0, 3).
        const uint8_t* s = &raster[(size_t(X) * 6 + (6 - 1 - Y)) * 4];  // left: raster(cw-1-Y, X)
        return std::array<int, 4>{s[0], s[1], s[2], s[3]};
    });
    EXPECT_TRUE(imagesNear(readTexture(handler.targetTexture(), 4, 6), expected, 4, 6, 0));
    auto result = handler.resultUIImage();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->orientation(), ImageOrientation::Up);
    EXPECT_TRUE(imagesNear(result->raster()->data(), expected, 4, 6, 0));
}

// Every orientation at scale 2: the handler works in pixels, the result keeps the scale.
TEST_F(ImageHandlerIOS, ScaleTwoResultsForEveryOrientation) {
    const Pixels raster = asymmetric(6, 4);
    for (int o = 0; o < 8; ++o) {
        auto image = PlatformImage::create(Raster::create(6, 4, raster), 2.0, ImageOrientation(o));
        const Pixels expected = image->uprightRaster()->data();
        ZAVImageHandlerIOS handler;
        ASSERT_TRUE(handler.initWithUIImage(image, true, false));
        const int w = handler.width(), h = handler.height();
        // Orientations 2, 3, 6 and 7 swap the sides, so the held width is the raster's height 4;
        // the other four keep 6.
        ASSERT_EQ(w, o == 2 || o == 3 || o == 6 || o == 7 ? 4 : 6);
        auto result = handler.resultUIImage();
        ASSERT_TRUE(result);
        EXPECT_DOUBLE_EQ(result->scale(), 2.0);
        // Point size is pixels divided by scale. A 6-pixel side at scale 2 shows as 3 points.
        EXPECT_DOUBLE_EQ(result->size().width, w / 2.0);
        EXPECT_DOUBLE_EQ(result->size().height, h / 2.0);
        EXPECT_TRUE(imagesNear(result->raster()->data(), expected, w, h, 0)) << "orientation " << o;
    }
}

TEST_F(ImageHandlerIOS, HandedOutImagesNeverChange) {
    auto red = PlatformImage::create(Raster::create(8, 8, solidImage(8, 8, 255, 0, 0)));
    auto blue = PlatformImage::create(Raster::create(8, 8, solidImage(8, 8, 0, 0, 255)));
    ZAVImageHandlerIOS handler;
    ASSERT_TRUE(handler.initWithUIImage(red, true, false));
    auto first = handler.resultUIImage();
    ASSERT_TRUE(first);
    // Same size: the kept buffer is reused for the next picture and the next result.
    ASSERT_TRUE(handler.initWithUIImage(blue, true, false));
    auto second = handler.resultUIImage();
    ASSERT_TRUE(second);
    // The first result still holds red after the buffer was refilled with blue, so a handed-out
    // image does not share the handler's buffer.
    EXPECT_TRUE(imagesNear(first->raster()->data(), solidImage(8, 8, 255, 0, 0), 8, 8, 0));
    EXPECT_TRUE(imagesNear(second->raster()->data(), solidImage(8, 8, 0, 0, 255), 8, 8, 0));
    // A half-transparent picture over the reused buffer shows nothing of the last one.
    auto clear = PlatformImage::create(Raster::create(8, 8, solidImage(8, 8, 0, 0, 0, 0)));
    ASSERT_TRUE(handler.initWithUIImage(clear, true, false));
    EXPECT_TRUE(imagesNear(handler.resultUIImage()->raster()->data(), solidImage(8, 8, 0, 0, 0, 0), 8, 8, 0));
}

TEST_F(ImageHandlerIOS, KeepPixelBufferAndOneCallBuffers) {
    auto image = PlatformImage::create(Raster::create(5, 3, asymmetric(5, 3)));
    ZAVImageHandlerIOS handler;
    // Before any picture is loaded there is no buffer to keep, so the call returns null.
    EXPECT_EQ(handler.setKeepPixelBuffer(true), nullptr);  // nothing set up yet
    ASSERT_TRUE(handler.initWithUIImage(image, true, false));
    uint8_t* kept = handler.setKeepPixelBuffer(true);
    ASSERT_NE(kept, nullptr);
    // Turning keeping off returns null and drops the buffer length to 0, yet the result below is
    // still correct; it does not depend on the kept buffer.
    EXPECT_EQ(handler.setKeepPixelBuffer(false), nullptr);
    EXPECT_EQ(handler.bufferLength(), 0u);
    auto result = handler.resultUIImage();
    ASSERT_TRUE(result);
    EXPECT_TRUE(imagesNear(result->raster()->data(), asymmetric(5, 3), 5, 3, 0));
}

TEST_F(ImageHandlerIOS, RefusedPictures) {
    LogCapture log;
    ZAVImageHandlerIOS handler;
    // A null picture is refused. The following resultUIImage returns nothing and logs the message
    // checked below.
    EXPECT_FALSE(handler.initWithUIImage(nullptr, false, false));
    EXPECT_FALSE(handler.resultUIImage());
    EXPECT_TRUE(log.contains("no picture to return"));
    // A quarter of a point is still one pixel: a picture the handler can hold.
    auto tiny = PlatformImage::create(Raster::create(1, 1, solidImage(1, 1, 1, 1, 1)), 4.0);
    ZAVImageHandlerIOS h2;
    EXPECT_TRUE(h2.initWithUIImage(tiny, false, false));  // 1 x 1 pixels at scale 4 is still a picture
    auto r = h2.resultUIImage();
    ASSERT_TRUE(r);
    // 1 pixel at scale 4 is 1 / 4 = 0.25 points wide.
    EXPECT_DOUBLE_EQ(r->size().width, 0.25);
}

TEST_F(ImageHandlerIOS, RunFiltersWithoutFiltersKeepsThePicture) {
    auto image = PlatformImage::create(Raster::create(4, 4, asymmetric(4, 4)));
    ZAVImageHandlerIOS handler;
    ASSERT_TRUE(handler.initWithUIImage(image, false, false));
    handler.runFilters();
    EXPECT_TRUE(imagesNear(handler.resultUIImage()->raster()->data(), asymmetric(4, 4), 4, 4, 0));
}

// The loader

struct LoaderLog {
    // Number of times loadPicture ran.
    int loads = 0;
    // Number of times releasePicture ran; a load that returns null must not raise it.
    int releases = 0;
    std::string lastName;
    void* releaseArg = nullptr;
    // The image last handed to releasePicture, kept so its orientation can be checked.
    ZAVPlatformImageRef released;
};
// These are globals because the callbacks are plain functions reached only through a void pointer.
// SetUp and TearDown reset gLoader.
LoaderLog gLoader;
int gArgument = 0;

ZAVPlatformImageRef loadPicture(const char* name, void* arg) {
    ++gLoader.loads;
    gLoader.lastName = name ? name : "";
    EXPECT_EQ(arg, &gArgument);
    // The name "missing" makes the loader return null, which tests the path where nothing is
    // released.
    if (gLoader.lastName == "missing") return nullptr;
    // 6 x 4 pixels at scale 2, turned right, show as 2 x 3 points.
    return PlatformImage::create(Raster::create(6, 4, asymmetric(6, 4)), 2.0, ImageOrientation::Right);
}

void releasePicture(const ZAVPlatformImageRef& image, void* arg) {
    ++gLoader.releases;
    gLoader.releaseArg = arg;
    gLoader.released = image;
}

class TextureLoader : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        gLoader = LoaderLog{};
    }
    void TearDown() override {
        // The callbacks are cleared so no later test inherits them.
        zavSetAppImageCallbacks(nullptr, nullptr, nullptr);
        gLoader = LoaderLog{};
        GLTest::TearDown();
    }
};

TEST_F(TextureLoader, NoCallbackGivesNothing) {
    // A release callback without a load callback yields texture 0. w and h are left untouched and
    // nothing is released.
    zavSetAppImageCallbacks(nullptr, releasePicture, &gArgument);
    GLint w = -1, h = -1;
    EXPECT_EQ(zavLoadTextureFromAppImage("any", &w, &h, nullptr), 0u);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(gLoader.releases, 0);
}

TEST_F(TextureLoader, NullImageIsNotReleased) {
    zavSetAppImageCallbacks(loadPicture, releasePicture, &gArgument);
    GLint w = -1, h = -1;
    EXPECT_EQ(zavLoadTextureFromAppImage("missing", &w, &h, nullptr), 0u);
    EXPECT_EQ(gLoader.loads, 1);
    EXPECT_EQ(gLoader.releases, 0);
    EXPECT_EQ(w, -1);
}

TEST_F(TextureLoader, TextureSizeAndReleaseArgument) {
    zavSetAppImageCallbacks(loadPicture, releasePicture, &gArgument);
    int loaderArg = 0;
    GLint w = 0, h = 0;
    // loaderArg is passed as the per-call argument, but loadPicture's own check expects &gArgument
    // here as well.
    const GLuint t = zavLoadTextureFromAppImage("file:///pic.png", &w, &h, &loaderArg);
    ASSERT_NE(t, 0u);
    EXPECT_EQ(gLoader.lastName, "file:///pic.png");
    // Right at scale 2: 6 x 4 pixels show as 2 x 3 points.
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(gLoader.releases, 1);
    EXPECT_EQ(gLoader.releaseArg, &gArgument);  // the stored argument, not the loader's
    ASSERT_TRUE(gLoader.released);
    EXPECT_EQ(gLoader.released->orientation(), ImageOrientation::Right);
    glDeleteTextures(1, &t);
    // Null out-pointers still give the texture.
    const GLuint t2 = zavLoadTextureFromAppImage("other", nullptr, nullptr, nullptr);
    EXPECT_NE(t2, 0u);
    // Each successful load is followed by exactly one release, so two loads give a count of 2.
    EXPECT_EQ(gLoader.releases, 2);
    glDeleteTextures(1, &t2);
}

TEST_F(TextureLoader, EffectFilterFromARuleThatBuildsNothing) {
    LogCapture log;
    EXPECT_EQ(zavCreateEffectFilter("@nosuchkeyword 1", 1.0f), nullptr);
    EXPECT_EQ(zavCreateEffectFilter("", 1.0f), nullptr);
    // The expected log text is matched exactly as written.
    EXPECT_TRUE(log.contains("无法生成任何特效"));
}

TEST(RGBABuffer, PaddedRowsAreCopiedAndTheImageOwnsThem) {
    // Three rows with a stride of 20 bytes: 4 pixels take 16 bytes and the last 4 bytes of each
    // row are padding.
    std::vector<uint8_t> buffer(3 * 20, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            for (int k = 0; k < 4; ++k) buffer[size_t(y) * 20 + size_t(x) * 4 + k] = uint8_t(y * 16 + x * 4 + k);
    auto image = zavUIImageFromRGBABuffer(buffer.data(), 4, 3, 8, 20);
    ASSERT_TRUE(image);
    EXPECT_DOUBLE_EQ(image->scale(), 1.0);
    // Overwriting the source after creation shows the image copied the rows rather than pointing
    // into the buffer.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    const Pixels expected = makeImage(4, 3, [](int x, int y) {
        return std::array<int, 4>{y * 16 + x * 4, y * 16 + x * 4 + 1, y * 16 + x * 4 + 2, y * 16 + x * 4 + 3};
    });
    EXPECT_TRUE(imagesNear(image->raster()->data(), expected, 4, 3, 0));
    LogCapture log;
    // Changing 8 to 16 is refused, a stride of 12 below the 16 bytes a row needs is refused, and a
    // null buffer is refused.
    EXPECT_FALSE(zavUIImageFromRGBABuffer(buffer.data(), 4, 3, 16, 20));
    EXPECT_FALSE(zavUIImageFromRGBABuffer(buffer.data(), 4, 3, 8, 12));
    EXPECT_FALSE(zavUIImageFromRGBABuffer(nullptr, 4, 3, 8, 16));
}

TEST(DeviceModel, MachineNamesTable) {
    struct Row {
        const char* name;
        int family, major, minor;
    } rows[] = {{"iPhone14,2", 2, 14, 2}, {"iPad13,4", 3, 13, 4}, {"iPod9,1", 1, 9, 1},
                {"x86_64", 0, 0, 0},      {"arm64", 0, 0, 0},     {"IPHONE10,6", 2, 10, 6}};
    // Names without a recognised prefix and number parse to all zeros. The upper-case entry parses
    // like its mixed-case form.
    for (const Row& r : rows) {
        const ZAVDeviceModel m = zavParseDeviceModel(r.name);
        EXPECT_EQ(m.family, r.family) << r.name;
        EXPECT_EQ(m.major, r.major) << r.name;
        EXPECT_EQ(m.minor, r.minor) << r.name;
    }
    // This machine: its name as uname gives it, and the record that name reads as.
    struct utsname info;
    ASSERT_EQ(uname(&info), 0);
    // The machine name must equal what uname reports, and the device record must equal that name
    // parsed.
    EXPECT_EQ(zavDeviceMachineName(), std::string(info.machine));
    const ZAVDeviceModel expected = zavParseDeviceModel(info.machine);
    const ZAVDeviceModel& model = zavDeviceModelInfo();
    EXPECT_EQ(model.family, expected.family);
    EXPECT_EQ(model.major, expected.major);
    EXPECT_EQ(model.minor, expected.minor);
    ASSERT_NE(zavDeviceRGBColorSpace(), nullptr);
    // The device colour space exists and carries the name "DeviceRGB".
    EXPECT_STREQ(zavDeviceRGBColorSpace()->name, "DeviceRGB");
}

}  // namespace
