// Tests of PNG and JPEG reading and writing: round trips, damaged files and atomic outputs.

#include <sys/stat.h>
#include <unistd.h>

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/files/zavFileOps.h"
#include "platform/image/zavImageIO.h"
#include "platform/files/zavOutputFiles.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using namespace zavtest;

namespace {

// Creates a fresh private directory under /tmp by letting mkdtemp fill in the six X characters. On
// failure it returns an empty string, which AtomicWrite checks but the FIFO case does not.
std::string tempDir() {
    char templ[] = "/tmp/zav-imageio-XXXXXX";
    const char* d = mkdtemp(templ);
    return d ? d : "";
}

// Builds a w by h RGBA picture whose channels vary with x, y and x^y, so a moved or altered pixel
// changes the comparison. For 13x7 every value stays within 0..255; for example, red peaks at
// 12*20 = 240.
RGBAImage sample(int w, int h) {
    RGBAImage img;
    img.width = w;
    img.height = h;
    img.pixels = makeImage(w, h, [](int x, int y) { return std::array<int, 4>{x * 20, y * 30, (x ^ y) * 9, 255 - x}; });
    return img;
}

TEST(ImageIO, PNGRoundTripIsExact) {
    RGBAImage in = sample(13, 7);
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(encodePNG(in, bytes, &error)) << error;
    EXPECT_EQ(sniffImageType(bytes.data(), bytes.size()), ImageFileType::PNG);
    RGBAImage out;
    ASSERT_TRUE(decodeImage(bytes.data(), bytes.size(), out, &error)) << error;
    EXPECT_EQ(out.width, 13);
    EXPECT_EQ(out.height, 7);
    // PNG is lossless, so every byte, alpha included, must come back unchanged.
    EXPECT_EQ(out.pixels, in.pixels);
}

TEST(ImageIO, JPEGRoundTripIsClose) {
    RGBAImage in;
    in.width = 32;
    in.height = 16;
    // A smooth gradient with constant full alpha. JPEG is lossy, so the check below asks only that
    // each value lie within 12 of the original.
    in.pixels = makeImage(32, 16, [](int x, int y) { return std::array<int, 4>{x * 8, y * 16, 128, 255}; });
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(encodeJPEG(in, 0.95, bytes, &error)) << error;
    EXPECT_EQ(sniffImageType(bytes.data(), bytes.size()), ImageFileType::JPEG);
    RGBAImage out;
    ASSERT_TRUE(decodeImage(bytes.data(), bytes.size(), out, &error)) << error;
    ASSERT_EQ(out.width, 32);
    ASSERT_EQ(out.height, 16);
    EXPECT_TRUE(imagesNear(out.pixels, in.pixels, 32, 16, 12));
    std::vector<uint8_t> low;
    // Quality 0.1 must encode smaller than 0.95, which shows the quality argument reaches the
    // encoder.
    ASSERT_TRUE(encodeJPEG(in, 0.1, low, &error));
    EXPECT_LT(low.size(), bytes.size());
}

// CRC-32 as PNG chunks use it: the reflected polynomial 0xEDB88320, with the register started at
// all ones and complemented at the end. 0u - (crc & 1u) is all ones when the low bit is set and
// zero otherwise, so the polynomial is XORed in only then.
uint32_t crc32Of(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG with one more chunk after its header.
std::vector<uint8_t> withChunkAfterHeader(const std::vector<uint8_t>& png, const char* type,
                                          const std::vector<uint8_t>& data) {
    std::vector<uint8_t> chunk;
    const uint32_t n = static_cast<uint32_t>(data.size());
    // The length is written big-endian, with k = 0..3 shifting by 24, 16, 8 and 0.
    for (int k = 0; k < 4; ++k) chunk.push_back(static_cast<uint8_t>(n >> (24 - 8 * k)));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The CRC covers the type and data but not the length, hence the start four bytes in.
    const uint32_t crc = crc32Of(chunk.data() + 4, chunk.size() - 4);
    for (int k = 0; k < 4; ++k) chunk.push_back(static_cast<uint8_t>(crc >> (24 - 8 * k)));
    // 33 = the 8 signature bytes plus IHDR's 4 length, 4 type, 13 data and 4 CRC bytes, so the new
    // chunk lands straight after IHDR.
    std::vector<uint8_t> out(png.begin(), png.begin() + 33);  // signature and IHDR
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

TEST(ImageIO, ColourLabelWarningsAreNotDamage) {
    // An unusable colour profile leaves the pixels intact: no warning, same pixels.
    RGBAImage in = sample(8, 8);
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(encodePNG(in, png, &error));
    const std::vector<uint8_t> profile = {'x', 0, 0, 0x78, 0x9c, 1, 2, 3, 4, 5};
    // The spliced chunk carries a correct CRC, so only the profile's contents are unusable, not
    // the file's structure.
    const std::vector<uint8_t> labelled = withChunkAfterHeader(png, "iCCP", profile);
    RGBAImage out;
    ASSERT_TRUE(decodeImage(labelled.data(), labelled.size(), out, &error)) << error;
    EXPECT_EQ(out.warning, "");
    EXPECT_EQ(out.pixels, in.pixels);
}

TEST(ImageIO, ChunkLongerThanTheFileIsRefusedBeforeAllocating) {
    // A text chunk claiming about 1.9 GB in an 82-byte file (found by the PNG fuzzer).
    RGBAImage in = sample(3, 3);
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(encodePNG(in, png, &error));
    // Keeps the signature and IHDR, then splices a bare chunk in front of the rest of the file.
    std::vector<uint8_t> bomb(png.begin(), png.begin() + 33);
    // Four length bytes, four type bytes and four CRC bytes with no data between them, so the
    // stated length runs past the end of the buffer.
    const uint8_t chunk[] = {0x73, 0x42, 0x49, 0x54, 'z', 'T', 'X', 't', 0xbe, 0x00, 0xae, 0xce};
    bomb.insert(bomb.end(), chunk, chunk + sizeof(chunk));
    bomb.insert(bomb.end(), png.begin() + 33, png.end());
    RGBAImage out;
    EXPECT_FALSE(decodeImage(bomb.data(), bomb.size(), out, &error));
    // Finding "claims" in the message ties the refusal to the length check rather than to some
    // other decoding error.
    EXPECT_NE(error.find("claims"), std::string::npos) << error;
}

TEST(ImageIO, BadInputFailsCleanly) {
    std::string error;
    RGBAImage out;
    EXPECT_FALSE(decodeImage(nullptr, 0, out, &error));
    const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_FALSE(decodeImage(junk, sizeof(junk), out, &error));
    // Nine bytes that match no known signature must give exactly this wording.
    EXPECT_EQ(error, "not a picture format known here: stills are read from JPEG and PNG, animations from GIF");

    // Truncated files of both kinds.
    RGBAImage in = sample(16, 16);
    std::vector<uint8_t> png, jpg;
    ASSERT_TRUE(encodePNG(in, png, &error));
    ASSERT_TRUE(encodeJPEG(in, 0.8, jpg, &error));
    for (auto* bytes : {&png, &jpg}) {
        // Keeps the first third of each encoding (size / 3, cast to long for the iterator
        // arithmetic). Each decoder must then report an error with a message, not succeed.
        std::vector<uint8_t> cut(bytes->begin(), bytes->begin() + static_cast<long>(bytes->size() / 3));
        error.clear();
        RGBAImage o;
        EXPECT_FALSE(decodeImage(cut.data(), cut.size(), o, &error));
        EXPECT_FALSE(error.empty());
    }

    // A PNG header claiming a huge size is refused before any allocation.
    std::vector<uint8_t> huge = png;
    const uint32_t side = 100000;
    for (int k = 0; k < 4; ++k) {
        // Bytes 16..19 and 20..23 are IHDR's width and height (after 8 signature, 4 length and 4
        // type bytes), so the header now claims 100000x100000.
        huge[16 + k] = static_cast<uint8_t>(side >> (24 - 8 * k));
        huge[20 + k] = static_cast<uint8_t>(side >> (24 - 8 * k));
    }
    EXPECT_FALSE(decodeImage(huge.data(), huge.size(), out, &error));

    EXPECT_FALSE(decodeImageFile("/nonexistent/zav.png", out, &error));
    EXPECT_NE(error.find("/nonexistent/zav.png"), std::string::npos);
    EXPECT_FALSE(decodeImageFile("/tmp", out, &error));  // a directory
    const std::string fifo = tempDir() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(decodeImageFile(fifo, out, &error));  // not a regular file, and no wait for a writer
    // Removes the whole temporary directory, found by cutting "/fifo" off the path.
    std::filesystem::remove_all(fifo.substr(0, fifo.rfind('/')));
    // Zero width is refused. 30000x30000 is 900,000,000 pixels, while 4000x3000 is 12,000,000.
    EXPECT_FALSE(imageSizeAllowed(0, 10));
    EXPECT_FALSE(imageSizeAllowed(40000, 1));
    EXPECT_FALSE(imageSizeAllowed(30000, 30000));
    EXPECT_TRUE(imageSizeAllowed(4000, 3000));
}

// 16-bit samples with no gAMA or sRGB chunk are sRGB-coded as 8-bit ones are: a level
// keeps its value whether opaque or half transparent (alpha not applied to the colour).
TEST(ImageIO, SixteenBitPNGSamplesAreSRGBCoded) {
    // One row of two 16-bit RGBA pixels, big-endian, written with no colour chunk at all.
    const uint16_t samples[8] = {64 * 257, 128 * 257, 192 * 257, 65535, 64 * 257, 128 * 257, 192 * 257, 128 * 257};
    uint8_t row[16];
    for (size_t i = 0; i < 8; ++i) {
        row[i * 2] = uint8_t(samples[i] >> 8);
        row[i * 2 + 1] = uint8_t(samples[i]);
    }
    std::vector<uint8_t> png;
    // Writing with libpng directly means no gAMA, sRGB or iCCP chunk is added.
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(writer);
    // libpng reports errors by longjmp back here. setjmp returns zero on the first pass, and a
    // nonzero return after a write error fails the assertion.
    ASSERT_FALSE(setjmp(png_jmpbuf(writer)));
    png_set_write_fn(
        writer, &png,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(writer, info, 2, 1, 16, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(writer, info);
    png_write_row(writer, row);
    png_write_end(writer, info);
    png_destroy_write_struct(&writer, &info);
    RGBAImage out;
    std::string error;
    ASSERT_TRUE(decodeImage(png.data(), png.size(), out, &error)) << error;
    ASSERT_EQ(out.pixels.size(), 8u);
    const std::vector<uint8_t> want = {64, 128, 192, 255, 64, 128, 192, 128};
    // A tolerance of 1 allows for rounding when 16-bit samples are reduced to 8 bits.
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(out.pixels[i], want[i], 1) << i;
}

// Within a raised budget, a picture past the fixed caps is refused in the budget's words.
TEST(ImageIO, PicturesPastTheCapsAreRefusedWithTheirSize) {
    // Saves the global budget and restores it at the end for later tests; only EXPECTs come
    // between, so the restore always runs. Raising it to 2^40 bytes leaves only the fixed caps
    // able to refuse.
    const size_t before = maxDecodedImageBytes();
    setMaxDecodedImageBytes(size_t(1) << 40);
    std::string error;
    EXPECT_FALSE(decodedSizeWithinBudget("PNG", 40000, 1, &error));
    EXPECT_EQ(error, "PNG 40000x1 is over the 32768 pixels a side a picture may have here");
    // 20000x20000 = 400,000,000 pixels, over 268,435,456, while each side stays under 32768.
    // 8000x8000 = 64,000,000 passes both caps.
    EXPECT_FALSE(decodedSizeWithinBudget("JPEG", 20000, 20000, &error));
    EXPECT_EQ(error, "JPEG 20000x20000 is over the 268435456 pixels a picture may have here");
    EXPECT_TRUE(decodedSizeWithinBudget("PNG", 8000, 8000, &error));
    setMaxDecodedImageBytes(before);
}

TEST(ImageIO, AtomicWrite) {
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/out.bin";
    std::string error;
    ASSERT_TRUE(writeFileAtomically(path, {1, 2, 3}, &error)) << error;
    // The second write replaces the first, so reading back sees only {4, 5}.
    ASSERT_TRUE(writeFileAtomically(path, {4, 5}, &error)) << error;
    std::vector<uint8_t> back;
    ASSERT_TRUE(readFile(path, back, &error));
    EXPECT_EQ(back, (std::vector<uint8_t>{4, 5}));
    // Fails because the parent directory does not exist; afterwards the directory must still hold
    // only out.bin.
    EXPECT_FALSE(writeFileAtomically(dir + "/missing/out.bin", {1}, &error));
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);  // no temporary left behind
    std::filesystem::remove_all(dir);
}

TEST(ImageIO, TypeByExtension) {
    // Matching ignores case and directory parts. An unlisted extension, or none at all, gives
    // Unknown.
    EXPECT_EQ(imageTypeForPath("a/b.PNG"), ImageFileType::PNG);
    EXPECT_EQ(imageTypeForPath("x.jpeg"), ImageFileType::JPEG);
    EXPECT_EQ(imageTypeForPath("x.JPG"), ImageFileType::JPEG);
    EXPECT_EQ(imageTypeForPath("x.gif"), ImageFileType::GIF);
    EXPECT_EQ(imageTypeForPath("x.tiff"), ImageFileType::Unknown);
    EXPECT_EQ(imageTypeForPath("noext"), ImageFileType::Unknown);
}

}  // namespace
