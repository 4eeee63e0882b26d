// The colours of stills through zav-filter: 16-bit PNGs keep their levels, CMYK and
// grey JPEGs are turned into sRGB through their own profiles, and no output carries a
// profile of another colour space than its RGB pixels; a PNG's profile goes into a JPEG.

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>

#include "platform/files/zavOutputFiles.h"
#include "tests/support/zavStillFixtures.h"
#include "platform/image/zavImageIO.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

using namespace zavtest;
namespace fs = std::filesystem;

namespace {

// Writes a PNG with libpng: `samples` holds width x height x channels values of
// `depth` bits, with an iCCP chunk when `profile` is not empty.
bool writeStillPNG(const std::string& path, int width, int height, int colourType, int depth,
              const std::vector<uint16_t>& samples, const std::vector<uint8_t>& profile = {}) {
    const int channels = colourType == PNG_COLOR_TYPE_GRAY        ? 1
                         : colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                         : colourType == PNG_COLOR_TYPE_RGB        ? 3
                                                                   : 4;
    std::vector<uint8_t> rows(size_t(width) * height * channels * (depth / 8));
    for (size_t i = 0; i < samples.size(); ++i) {
        if (depth == 16) {
            rows[i * 2] = uint8_t(samples[i] >> 8);
            rows[i * 2 + 1] = uint8_t(samples[i]);
        } else {
            rows[i] = uint8_t(samples[i]);
        }
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!profile.empty()) png_set_iCCP(png, info, "test", 0, profile.data(), png_uint_32(profile.size()));
    png_write_info(png, info);
    const size_t stride = size_t(width) * channels * (depth / 8);
    for (int y = 0; y < height; ++y) png_write_row(png, rows.data() + size_t(y) * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

class StillColour : public ::testing::Test {
protected:
    // zav-filter with a look that changes nothing, from the test folder's pictures named
    // into DIR/png or DIR/jpeg (as `format`), in one run.
    void filter(const std::vector<std::string>& names, const std::string& format) {
        std::vector<std::string> args = {"-r", "@adjust brightness 0", "--format", format, "--out-dir", dir / format};
        for (const std::string& name : names) args.push_back(dir / name);
        const ProcessResult r = runTool("zav-filter", args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The output for picture `name` in `format`, and the profile it carries.
    std::string output(const std::string& name, const std::string& format) {
        return dir / (format + "/" + fs::path(name).stem().string() + (format == "png" ? ".png" : ".jpg"));
    }
    platform::RGBAImage read(const std::string& path) {
        platform::RGBAImage image;
        std::string error;
        EXPECT_TRUE(platform::decodeImageFile(path, image, &error)) << error;
        return image;
    }
    TempDir dir{"zav-still-colour"};
};

std::array<int, 3> pixelAt(const platform::RGBAImage& image, int x, int y) {
    const size_t at = (size_t(y) * image.width + x) * 4;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

::testing::AssertionResult near(const std::array<int, 3>& got, const std::array<int, 3>& want, int tolerance) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(got[c] - want[c]) > tolerance)
            return ::testing::AssertionFailure() << "got (" << got[0] << ", " << got[1] << ", " << got[2]
                                                 << "), expected (" << want[0] << ", " << want[1] << ", "
                                                 << want[2] << ") within " << tolerance;
    return ::testing::AssertionSuccess();
}

}  // namespace

// 16-bit samples without a gAMA, sRGB or iCCP chunk are sRGB-coded: 64, 128 and 192
// (times 257) come out as 64, 128 and 192, grey or colour.
TEST_F(StillColour, SixteenBitPNGsWithoutGammaKeepTheirLevels) {
    struct Case {
        const char* name;
        int colourType;
        int channels;
    };
    const Case cases[] = {{"grey", PNG_COLOR_TYPE_GRAY, 1}, {"rgba", PNG_COLOR_TYPE_RGBA, 4}};
    const int levels[3] = {64, 128, 192};
    for (const Case& c : cases) {
        std::vector<uint16_t> samples;
        for (int x = 0; x < 3; ++x) {
            for (int k = 0; k < c.channels; ++k) {
                if (k == 3) samples.push_back(65535);
                else samples.push_back(uint16_t(levels[(x + k) % 3] * 257));
            }
        }
        ASSERT_TRUE(writeStillPNG(dir / (std::string(c.name) + ".png"), 3, 1, c.colourType, 16, samples));
    }
    filter({"grey.png", "rgba.png"}, "png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::RGBAImage out = read(output(std::string(c.name) + ".png", "png"));
        ASSERT_EQ(out.width, 3);
        for (int x = 0; x < 3; ++x) {
            const std::array<int, 3> want = c.channels == 1 ? std::array<int, 3>{levels[x], levels[x], levels[x]}
                                                            : std::array<int, 3>{levels[x % 3], levels[(x + 1) % 3],
                                                                                 levels[(x + 2) % 3]};
            EXPECT_TRUE(near(pixelAt(out, x, 0), want, 1)) << "x " << x;
        }
    }
}

// CMYK JPEGs (plain, Adobe-inverted, YCCK) with a CMYK profile come out as the profile
// turns them into sRGB; without a profile as the plain conversion does. A grey JPEG
// with a linear-light grey profile is turned into sRGB too. No output, PNG or JPEG,
// carries a profile other than an RGB one.
TEST_F(StillColour, CMYKAndGreyJPEGsAreTurnedIntoSRGBThroughTheirProfiles) {
    const std::vector<uint8_t> cmykProfile = cmykTestProfile();
    // Four blocks of 16 x 16 (whole blocks at any subsampling): red, a mixed ink, a
    // dark grey from black ink alone, paper white.
    const std::array<uint8_t, 4> inks[4] = {{0, 255, 255, 0}, {40, 100, 10, 30}, {0, 0, 0, 200}, {0, 0, 0, 0}};
    std::vector<uint8_t> cmyk(64 * 16 * 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x)
            for (int k = 0; k < 4; ++k) cmyk[(size_t(y) * 64 + x) * 4 + k] = inks[x / 16][k];
    std::array<int, 3> throughProfile[4], plain[4];
    for (int i = 0; i < 4; ++i) {
        throughProfile[i] = cmykToSRGB(cmykProfile, inks[i]);
        for (int c = 0; c < 3; ++c) plain[i][c] = (255 - inks[i][c]) * (255 - inks[i][3]) / 255;
    }
    ASSERT_FALSE(near(throughProfile[0], plain[0], 12));  // the profile's own red, not (255, 0, 0)

    struct Case {
        const char* name;
        CMYKStorage storage;
        bool withProfile;
    };
    const Case cases[] = {{"adobe.jpg", CMYKStorage::AdobeInverted, true},
                          {"ycck.jpg", CMYKStorage::YCCK, true},
                          {"plain.jpg", CMYKStorage::Plain, true},
                          {"adobe-without-profile.jpg", CMYKStorage::AdobeInverted, false}};
    std::vector<std::string> names;
    for (const Case& c : cases) {
        const std::vector<uint8_t> profile = c.withProfile ? cmykProfile : std::vector<uint8_t>();
        ASSERT_TRUE(platform::writeFileAtomically(dir / c.name, cmykJPEG(cmyk, 64, 16, c.storage, profile), nullptr));
        names.push_back(c.name);
    }
    // Grey 128 in linear light is sRGB's 188; with no profile it stays 128.
    const std::vector<uint8_t> flat(16 * 16, 128);
    ASSERT_TRUE(platform::writeFileAtomically(dir / "grey.jpg", greyJPEG(flat, 16, 16, greyTestProfile(1.0)), nullptr));
    ASSERT_TRUE(platform::writeFileAtomically(dir / "grey-without-profile.jpg", greyJPEG(flat, 16, 16, {}), nullptr));
    names.insert(names.end(), {"grey.jpg", "grey-without-profile.jpg"});
    for (const std::string format : {"png", "jpeg"}) {
        filter(names, format);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " as " + format);
            const platform::RGBAImage picture = read(output(c.name, format));
            ASSERT_EQ(picture.width, 64);
            for (int i = 0; i < 4; ++i)
                EXPECT_TRUE(near(pixelAt(picture, i * 16 + 8, 8), c.withProfile ? throughProfile[i] : plain[i], 4))
                    << "block " << i;
            EXPECT_EQ(embeddedProfile(output(c.name, format)), std::vector<uint8_t>());
        }
        for (const std::string name : {"grey.jpg", "grey-without-profile.jpg"}) {
            SCOPED_TRACE(name + " as " + format);
            const int want = name == "grey.jpg" ? 188 : 128;
            EXPECT_TRUE(near(pixelAt(read(output(name, format)), 8, 8), {want, want, want}, 2));
            EXPECT_EQ(embeddedProfile(output(name, format)), std::vector<uint8_t>());
        }
    }
}

// A PNG's RGB profile (Adobe RGB) goes into a JPEG made from it as into a PNG; a grey
// PNG's grey profile goes into neither, since both hold RGB pixels.
TEST_F(StillColour, RGBProfilesOfPNGsGoAlongAndGreyOnesDoNot) {
    const std::vector<uint8_t> adobe = adobeRGBLikeProfile();
    ASSERT_EQ(profileSpace(adobe), "RGB ");
    std::vector<uint16_t> rgb;
    for (int i = 0; i < 8 * 8; ++i) rgb.insert(rgb.end(), {uint16_t(i * 3), 120, uint16_t(255 - i * 3)});
    ASSERT_TRUE(writeStillPNG(dir / "adobe.png", 8, 8, PNG_COLOR_TYPE_RGB, 8, rgb, adobe));
    const std::vector<uint8_t> grey = greyTestProfile(2.2);
    ASSERT_TRUE(writeStillPNG(dir / "grey.png", 8, 8, PNG_COLOR_TYPE_GRAY, 8, std::vector<uint16_t>(64, 100), grey));
    for (const std::string format : {"png", "jpeg"}) {
        SCOPED_TRACE(format);
        filter({"adobe.png", "grey.png"}, format);
        EXPECT_EQ(embeddedProfile(output("adobe.png", format)), adobe);
        EXPECT_EQ(embeddedProfile(output("grey.png", format)), std::vector<uint8_t>());
        EXPECT_TRUE(near(pixelAt(read(output("grey.png", format)), 4, 4), {100, 100, 100}, 2));
    }
}

// A grey PNG carrying a grey profile is turned into sRGB through it, as a grey JPEG is: grey
// 128 in linear light is sRGB's 188, its alpha kept. Without a profile it stays 128. No
// output carries the grey profile.
TEST_F(StillColour, GreyPNGsAreTurnedIntoSRGBThroughTheirProfiles) {
    const std::vector<uint8_t> linear = greyTestProfile(1.0);
    std::vector<uint16_t> greyAlpha;
    for (int i = 0; i < 64; ++i) greyAlpha.insert(greyAlpha.end(), {128, 200});
    ASSERT_TRUE(writeStillPNG(dir / "grey.png", 8, 8, PNG_COLOR_TYPE_GRAY, 8, std::vector<uint16_t>(64, 128), linear));
    ASSERT_TRUE(writeStillPNG(dir / "grey-alpha.png", 8, 8, PNG_COLOR_TYPE_GRAY_ALPHA, 8, greyAlpha, linear));
    ASSERT_TRUE(writeStillPNG(dir / "plain.png", 8, 8, PNG_COLOR_TYPE_GRAY, 8, std::vector<uint16_t>(64, 128)));
    const std::vector<std::string> names = {"grey.png", "grey-alpha.png", "plain.png"};
    for (const std::string format : {"png", "jpeg"}) {
        filter(names, format);
        for (const std::string& name : names) {
            SCOPED_TRACE(name + " as " + format);
            const platform::RGBAImage out = read(output(name, format));
            ASSERT_EQ(out.width, 8);
            const int want = name == "plain.png" ? 128 : 188;
            EXPECT_TRUE(near(pixelAt(out, 4, 4), {want, want, want}, 2));
            if (name == "grey-alpha.png" && format == "png") {
                EXPECT_NEAR(out.pixels[(4 * 8 + 4) * 4 + 3], 200, 1);
            }
            EXPECT_EQ(embeddedProfile(output(name, format)), std::vector<uint8_t>());
        }
    }
}
