// What the tools say of pictures they do not read as they are: other formats are refused
// with the format named and the ones read, an animated PNG is read as its first frame
// with a word, and a picture past the decoding budget is refused in one wording.

#include <cstring>
#include <filesystem>
#include <iterator>

#include "platform/image/zavImageIO.h"
#include "platform/files/zavOutputFiles.h"
#include "tests/support/zavStillFixtures.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

using namespace zavtest;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

void appendBE32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// A small PNG with `chunk` put right after its header (which says width x height when given).
std::vector<uint8_t> pngWith(const std::vector<uint8_t>& chunk, uint32_t width = 0, uint32_t height = 0) {
    platform::RGBAImage img;
    img.width = img.height = 8;
    img.pixels = solidImage(8, 8, 200, 100, 50);
    std::vector<uint8_t> png;
    EXPECT_TRUE(platform::encodePNG(img, png, nullptr));
    if (width) {
        for (int k = 0; k < 4; ++k) {
            png[16 + k] = uint8_t(width >> (24 - 8 * k));
            png[20 + k] = uint8_t(height >> (24 - 8 * k));
        }
        const uint32_t crc = pngCrc(png.data() + 12, 17);
        for (int k = 0; k < 4; ++k) png[29 + size_t(k)] = uint8_t(crc >> (24 - 8 * k));
    }
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    return png;
}

class PictureFormats : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir / name;
        EXPECT_TRUE(platform::writeFileAtomically(path, bytes, nullptr));
        return path;
    }
    ProcessResult filter(const std::string& in, const std::string& out) {
        return runTool("zav-filter", {"-r", "@adjust brightness 0.1", in, out});
    }
    ProcessResult edit(const std::string& picture) {
        const std::string script = write("script.jsonl", bytesOf("{\"open\": \"editor\", \"image\": \"" + picture +
                                                                 "\", \"frame\": [0, 0, 400, 600]}\n"));
        return runTool("zav-edit", {script});
    }
    TempDir dir{"zav-picture-formats"};
};

}  // namespace

// WebP, TIFF, BMP, HEIC and AVIF are found and named, with what is read instead.
TEST_F(PictureFormats, FormatsNotReadAreNamed) {
    const std::string read = "stills are read from JPEG and PNG, animations from GIF";
    struct Case {
        const char* format;
        std::string start;
    };
    const Case cases[] = {
        {"WebP", std::string("RIFF\x24\0\0\0WEBPVP8 \x18\0\0\0", 20) + std::string(24, '\0')},
        {"TIFF", std::string("II*\0\x08\0\0\0", 8) + std::string(24, '\0')},
        {"TIFF", std::string("MM\0*\0\0\0\x08", 8) + std::string(24, '\0')},
        {"BMP", "BM" + std::string(40, '\0')},
        {"HEIC", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24) + std::string(16, '\0')},
        {"AVIF", std::string("\0\0\0\x1c" "ftypavif\0\0\0\0avifmif1miaf", 28) + std::string(16, '\0')},
    };
    // zav-filter, for each; one run for all of them, which goes on past each refusal.
    std::vector<std::string> args = {"-r", "@adjust brightness 0.1", "--format", "png", "--out-dir", dir / "out"};
    std::vector<std::string> said;
    for (size_t i = 0; i < std::size(cases); ++i) {
        args.push_back(write("picture" + std::to_string(i), bytesOf(cases[i].start)));
        said.push_back(std::string("a ") + cases[i].format + " picture, a format not read here: " + read);
    }
    const ProcessResult f = runTool("zav-filter", args);
    EXPECT_EQ(f.status, 1);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_NE(f.err.find("zav-filter: cannot read the input " + args[6 + i] + ": " + said[i] + "\n"),
                  std::string::npos)
            << cases[i].format << "\n" << f.err;
    EXPECT_FALSE(fs::exists(dir / "out/picture0.png"));
    // zav-edit and zav-anim say it in the same words.
    const std::string webp = args[6];
    const ProcessResult e = edit(webp);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, "zav-edit: line 1: cannot read the image: " + said[0] + "\n");
    const ProcessResult a = runTool("zav-anim", {"-r", "@adjust brightness 0.1", webp, dir / "out.gif"});
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(a.err, "zav-anim: cannot read " + webp + ": not a GIF but a WebP picture\n");
    // Data of no known format says what is read all the same.
    const std::string junk = write("junk", bytesOf("not a picture at all"));
    EXPECT_EQ(filter(junk, dir / "out.png").err,
              "zav-filter: cannot read the input " + junk + ": not a picture format known here: " + read + "\n");
}

// An animated PNG is read as its first frame (its still image), and the tools say so.
TEST_F(PictureFormats, AnAnimatedPNGIsReadAsItsFirstFrameWithAWord) {
    std::vector<uint8_t> animation;
    appendBE32(animation, 2);  // frames
    appendBE32(animation, 0);  // plays, 0 for ever
    const std::string apng = write("anim.png", pngWith(pngChunk("acTL", animation)));
    const ProcessResult f = filter(apng, dir / "out.png");
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.err, "zav-filter: " + apng + ": an animated PNG: only its first frame is read\n");
    platform::RGBAImage out;
    ASSERT_TRUE(platform::decodeImageFile(dir / "out.png", out, nullptr));
    EXPECT_EQ(out.width, 8);
    const ProcessResult e = edit(apng);
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.err, "zav-edit: " + apng + ": an animated PNG: only its first frame is read\n");
    // A still PNG says nothing.
    const std::string still = write("still.png", pngWith({}));
    const ProcessResult s = filter(still, dir / "still-out.png");
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.err, "");
}

// A picture past the decoding budget is refused in the same words whatever its size:
// 20000 x 20000 as 9000 x 9000, JPEG as PNG.
TEST_F(PictureFormats, OverLargePicturesAreRefusedInOneWording) {
    // Header-only pictures: a PNG padded with a text chunk to the size its rows could
    // pack into, and a small JPEG whose frame header says more.
    const auto png = [&](uint32_t side) {
        return write("big" + std::to_string(side) + ".png",
                     pngWith(pngChunk("tEXt", std::vector<uint8_t>(size_t(side) * 3 * side / 1000, 'x')), side, side));
    };
    const auto jpeg = [&](uint32_t side) {
        platform::RGBAImage img;
        img.width = img.height = 16;
        img.pixels = solidImage(16, 16, 10, 20, 30);
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(platform::encodeJPEG(img, 0.9, bytes, nullptr));
        for (size_t i = 2; i + 9 < bytes.size(); ++i)
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
                bytes[i + 5] = uint8_t(side >> 8);
                bytes[i + 6] = uint8_t(side);
                bytes[i + 7] = uint8_t(side >> 8);
                bytes[i + 8] = uint8_t(side);
                break;
            }
        return write("big-jpeg" + std::to_string(side) + ".jpg", bytes);
    };
    struct Case {
        std::string path, format;
        uint32_t side;
    };
    const Case cases[] = {{png(9000), "PNG", 9000}, {png(20000), "PNG", 20000}, {jpeg(20000), "JPEG", 20000}};
    // One run for all of them, which goes on past each refusal.
    std::vector<std::string> args = {"-r", "@adjust brightness 0.1", "--format", "png", "--out-dir", dir / "out"};
    for (const Case& c : cases) args.push_back(c.path);
    const ProcessResult r = runTool("zav-filter", args);
    EXPECT_EQ(r.status, 1);
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.side) + "x" + std::to_string(c.side);
        EXPECT_NE(r.err.find("zav-filter: cannot read the input " + c.path + ": " + c.format + " " + size + " takes " +
                             std::to_string(uint64_t(c.side) * c.side * 4) +
                             " bytes decoded, over the 268435456 bytes a picture may take here\n"),
                  std::string::npos)
            << r.err;
    }
}
