// Damaged and hostile pictures: warnings for corrupt or cut-off data, bombs
// refused without committing their claimed size, CMYK JPEGs read.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "platform/image/zavExif.h"
#include "platform/image/zavImageIO.h"
#include "source/common/zavLog.h"
#include "platform/image/zavPlatformImage.h"
#include "tests/support/zavStillFixtures.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using namespace zavtest;

namespace {

RGBAImage noisy(int w, int h) {
    RGBAImage img;
    img.width = w;
    img.height = h;
    img.pixels = makeImage(w, h, [](int x, int y) {
        const int v = (x * 73 + y * 151 + (x * y) % 97) & 255;
        return std::array<int, 4>{v, (v * 3) & 255, 255 - v, 255};
    });
    return img;
}

// Offset of the first byte after the SOS segment (the entropy-coded data).
size_t scanDataStart(const std::vector<uint8_t>& jpg) {
    for (size_t i = 2; i + 3 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA) return i + 2 + ((size_t(jpg[i + 2]) << 8) | jpg[i + 3]);
    return 0;
}

void setJpegSize(std::vector<uint8_t>& jpg, unsigned w, unsigned h) {
    for (size_t i = 2; i + 8 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && (jpg[i + 1] == 0xC0 || jpg[i + 1] == 0xC2)) {
            jpg[i + 5] = uint8_t(h >> 8), jpg[i + 6] = uint8_t(h);
            jpg[i + 7] = uint8_t(w >> 8), jpg[i + 8] = uint8_t(w);
            return;
        }
}

// A JPEG of one flat CMYK colour, written with or without the Adobe marker;
// with it, the inks are stored inverted as such files do.
std::vector<uint8_t> cmykJpeg(int w, int h, const uint8_t ink[4], bool adobe) {
    std::vector<uint8_t> inks(size_t(w) * h * 4);
    for (size_t i = 0; i < inks.size(); ++i) inks[i] = ink[i % 4];
    return cmykJPEG(inks, w, h, adobe ? CMYKStorage::AdobeInverted : CMYKStorage::Plain, {});
}

TEST(DecoderHardening, CutOrBrokenJpegDecodesWithAWarning) {
    const RGBAImage in = noisy(64, 256);
    std::vector<uint8_t> jpg;
    std::string error;
    ASSERT_TRUE(encodeJPEG(in, 0.9, jpg, &error)) << error;
    const size_t data = scanDataStart(jpg);
    ASSERT_GT(data, 0u);
    const size_t cut = data + (jpg.size() - data) / 2;

    RGBAImage clean;
    ASSERT_TRUE(decodeImage(jpg.data(), jpg.size(), clean, &error)) << error;
    EXPECT_TRUE(clean.warning.empty()) << clean.warning;

    std::vector<uint8_t> truncated(jpg.begin(), jpg.begin() + long(cut));
    std::vector<uint8_t> broken = truncated;  // the data breaks off at an end marker
    broken.push_back(0xFF);
    broken.push_back(0xD9);
    broken.insert(broken.end(), jpg.begin() + long(cut), jpg.end());
    for (auto* bytes : {&truncated, &broken}) {
        RGBAImage out;
        ASSERT_TRUE(decodeImage(bytes->data(), bytes->size(), out, &error)) << error;
        ASSERT_EQ(out.width, 64);
        ASSERT_EQ(out.height, 256);
        EXPECT_NE(out.warning.find("remature end of"), std::string::npos) << out.warning;
        // The top is the picture, the bottom rows (never decoded) opaque grey.
        EXPECT_TRUE(imagesNear(std::vector<uint8_t>(out.pixels.begin(), out.pixels.begin() + 64 * 16 * 4),
                               std::vector<uint8_t>(clean.pixels.begin(), clean.pixels.begin() + 64 * 16 * 4), 64,
                               16, 0));
        const uint8_t* last = out.pixels.data() + size_t(255) * 64 * 4;
        EXPECT_EQ(last[0], 128);
        EXPECT_EQ(last[1], 128);
        EXPECT_EQ(last[2], 128);
        EXPECT_EQ(last[3], 255);
    }
}

TEST(DecoderHardening, DamagedPictureIsLoggedByTheApp) {
    const RGBAImage in = noisy(32, 128);
    std::vector<uint8_t> jpg;
    ASSERT_TRUE(encodeJPEG(in, 0.9, jpg, nullptr));
    const size_t data = scanDataStart(jpg);
    jpg.resize(data + (jpg.size() - data) / 2);
    std::string log;
    auto previous = ZAV::zavSetLogSink([&](const std::string& text) { log += text; });
    std::string error, warning;
    auto image = PlatformImage::fromData(jpg.data(), jpg.size(), &error, 1.0, &warning);
    ZAV::zavSetLogSink(previous);
    ASSERT_TRUE(image) << error;
    EXPECT_FALSE(warning.empty());
    EXPECT_NE(log.find("❌❌❌"), std::string::npos);
    EXPECT_NE(log.find("damaged"), std::string::npos) << log;
    EXPECT_NE(log.find(warning), std::string::npos) << log;
}

// Sets the decoding budget for a scope and puts the previous one back.
struct DecodingBudget {
    explicit DecodingBudget(size_t bytes) : previous(maxDecodedImageBytes()) { setMaxDecodedImageBytes(bytes); }
    ~DecodingBudget() { setMaxDecodedImageBytes(previous); }
    size_t previous;
};

TEST(DecoderHardening, JpegBombFailsWithoutCommittingItsSize) {
    // The decoding budget would refuse the claimed size from the header: it is raised here
    // so that the decoder's own guard against data that holds nothing is what refuses.
    const DecodingBudget budget(size_t(4) << 30);
    // A small JPEG whose header claims 16000x16000, its data cut after the scan header.
    const RGBAImage in = noisy(16, 16);
    std::vector<uint8_t> jpg;
    ASSERT_TRUE(encodeJPEG(in, 0.8, jpg, nullptr));
    const size_t data = scanDataStart(jpg);
    ASSERT_GT(data, 0u);
    jpg.resize(data + 8);
    setJpegSize(jpg, 16000, 16000);
    ASSERT_LT(jpg.size(), 1000u);
    std::string error;
    RGBAImage out;
    EXPECT_FALSE(decodeImage(jpg.data(), jpg.size(), out, &error));
    EXPECT_NE(error.find("before any of the picture was decoded"), std::string::npos) << error;
    const long peak = childPeakMB([&] {
        RGBAImage o;
        return !decodeImage(jpg.data(), jpg.size(), o, nullptr);
    });
    ASSERT_GE(peak, 0);
    EXPECT_LT(peak, 400);  // the claimed picture is 1000 MB
}

TEST(DecoderHardening, PngBombFailsWithoutCommittingItsSize) {
    // A 1x1 PNG (about 70 bytes) whose header is made to claim 16000x16000.
    RGBAImage tiny = noisy(1, 1);
    std::vector<uint8_t> png;
    ASSERT_TRUE(encodePNG(tiny, png, nullptr));
    ASSERT_LT(png.size(), 100u);
    for (int k = 0; k < 4; ++k) {
        png[16 + k] = uint8_t(16000u >> (24 - 8 * k));
        png[20 + k] = uint8_t(16000u >> (24 - 8 * k));
    }
    const uint32_t crc = pngCrc(png.data() + 12, 17);
    for (int k = 0; k < 4; ++k) png[29 + size_t(k)] = uint8_t(crc >> (24 - 8 * k));
    std::string error;
    RGBAImage out;
    EXPECT_FALSE(decodeImage(png.data(), png.size(), out, &error));
    EXPECT_NE(error.find("cannot hold a 16000x16000 picture"), std::string::npos) << error;
    const long peak = childPeakMB([&] {
        RGBAImage o;
        return !decodeImage(png.data(), png.size(), o, nullptr);
    });
    ASSERT_GE(peak, 0);
    EXPECT_LT(peak, 400);
}

TEST(DecoderHardening, CmykJpegsAreRead) {
    // Inks c, m, y, k in 0..255; red = (255 - c)(255 - k) / 255 and so on.
    const uint8_t ink[4] = {30, 200, 120, 60};
    const int expect[3] = {(255 - 30) * (255 - 60) / 255, (255 - 200) * (255 - 60) / 255,
                           (255 - 120) * (255 - 60) / 255};
    for (bool adobe : {true, false}) {
        SCOPED_TRACE(adobe ? "Adobe, inverted" : "plain");
        const auto jpg = cmykJpeg(24, 8, ink, adobe);
        RGBAImage out;
        std::string error;
        ASSERT_TRUE(decodeImage(jpg.data(), jpg.size(), out, &error)) << error;
        ASSERT_EQ(out.width, 24);
        ASSERT_EQ(out.height, 8);
        EXPECT_TRUE(out.warning.empty());
        for (size_t i = 0; i < out.pixels.size(); i += 4) {
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(out.pixels[i + size_t(c)], expect[c], 3) << "pixel " << i / 4;
            ASSERT_EQ(out.pixels[i + 3], 255);
        }
    }
}

// The decoding budget, as a table just below and just above it: a picture within it
// decodes, one a pixel over is refused from its header with the numbers (the size,
// what it takes, the budget), PNG and JPEG alike, and so is its load as a platform image.
TEST(DecoderHardening, PicturesOverTheDecodingBudgetAreRefusedFromTheirHeader) {
    EXPECT_EQ(maxDecodedImageBytes(), size_t(256) << 20);  // the default
    const DecodingBudget budget(64 * 64 * 4);
    struct Case {
        int width, height;
        bool decodes;
    } cases[] = {{64, 64, true}, {64, 65, false}, {65, 64, false}, {32, 128, true},
                 {4096, 1, true}, {4097, 1, false}, {1, 4097, false}, {63, 65, true}};
    for (const Case& c : cases) {
        for (const bool jpeg : {false, true}) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (jpeg ? " JPEG" : " PNG"));
            std::vector<uint8_t> bytes;
            {
                // Encoded under a budget that lets it be made.
                const DecodingBudget roomy(size_t(64) << 20);
                ASSERT_TRUE(jpeg ? encodeJPEG(noisy(c.width, c.height), 0.9, bytes, nullptr)
                                 : encodePNG(noisy(c.width, c.height), bytes, nullptr));
            }
            RGBAImage out;
            std::string error;
            const bool decoded = decodeImage(bytes.data(), bytes.size(), out, &error);
            auto image = PlatformImage::fromData(bytes.data(), bytes.size(), nullptr);
            if (c.decodes) {
                ASSERT_TRUE(decoded) << error;
                EXPECT_EQ(out.width, c.width);
                EXPECT_EQ(out.height, c.height);
                EXPECT_TRUE(image);
            } else {
                EXPECT_FALSE(decoded);
                EXPECT_FALSE(image);
                const size_t takes = size_t(c.width) * size_t(c.height) * 4;
                EXPECT_EQ(error, std::string(jpeg ? "JPEG " : "PNG ") + std::to_string(c.width) + "x" +
                                     std::to_string(c.height) + " takes " + std::to_string(takes) +
                                     " bytes decoded, over the 16384 bytes a picture may take here");
                EXPECT_TRUE(out.pixels.empty());
            }
        }
    }
}

// A real picture (about 80 KB of PNG) one row over the default budget: refused before any
// of it is decoded, the process growing by nothing like the 256 MB it claims.
TEST(DecoderHardening, APictureOverTheDefaultBudgetCommitsNothing) {
    const std::vector<uint8_t> png = greyPNG(8192, 8193);
    ASSERT_FALSE(png.empty());
    ASSERT_LT(png.size(), size_t(200) << 10);
    std::string error;
    RGBAImage out;
    EXPECT_FALSE(decodeImage(png.data(), png.size(), out, &error));
    EXPECT_EQ(error, "PNG 8192x8193 takes 268468224 bytes decoded, over the 268435456 bytes a picture may take here");
    const long base = childPeakMB([] { return true; });
    const long peak = childPeakMB([&] {
        RGBAImage o;
        return !decodeImage(png.data(), png.size(), o, nullptr);
    });
    ASSERT_GE(base, 0);
    ASSERT_GE(peak, 0);
    EXPECT_LT(peak - base, 16);
}

}  // namespace

namespace {

// The head of a QuickTime movie whose file-type box claims `boxSize` bytes.
std::vector<uint8_t> quickTimeHead(uint32_t boxSize) {
    std::vector<uint8_t> bytes = {uint8_t(boxSize >> 24), uint8_t(boxSize >> 16), uint8_t(boxSize >> 8),
                                  uint8_t(boxSize)};
    for (const char* word : {"ftyp", "qt  ", "isom", "mp42"}) bytes.insert(bytes.end(), word, word + 4);
    bytes.resize(200, 0);
    return bytes;
}

}  // namespace

// Metadata is read from still pictures only. exiv2's movie readers trust box sizes: a
// file-type box claiming 256 MB kept the JPEG fuzzer's EXIF reader spinning for minutes.
TEST(DecoderHardening, MetadataOfWhatIsNotAStillPictureIsNotRead) {
    for (const uint32_t boxSize : {0x100000u, 0x10000000u}) {
        SCOPED_TRACE(boxSize);
        const std::vector<uint8_t> movie = quickTimeHead(boxSize);
        ExifDictionary tags;
        std::string error;
        EXPECT_FALSE(readExif(movie.data(), movie.size(), tags, &error));
        EXPECT_EQ(error, "unreadable image data");
        EXPECT_TRUE(tags.empty());
        EXPECT_EQ(readExifOrientation(movie.data(), movie.size()), 1);
        EXPECT_EQ(PlatformImage::fromData(movie.data(), movie.size(), nullptr), nullptr);
    }
}
