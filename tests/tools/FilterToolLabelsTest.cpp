// zav-filter's PNG outputs keep what describes the input's colours and its text: the
// ICC profile, gAMA, cHRM and sRGB chunks and the tEXt, zTXt and iTXt chunks, read
// back with libpng; a gamma the decoder turned to sRGB's is said as sRGB's.

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/image/zavImageIO.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

using namespace zavtest;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 8, kHeight = 4;

struct Text {
    std::string key, value;
    int compression;  // PNG_TEXT_COMPRESSION_NONE, _zTXt or PNG_ITXT_COMPRESSION_NONE
};

struct Labels {
    std::vector<uint8_t> icc;
    double gamma = 0;  // 0: no gAMA
    int srgbIntent = -1;  // -1: no sRGB
    bool chromaticities = false;
    std::vector<Text> texts;
};

// The chromaticities written and expected back (Adobe RGB's primaries).
const double kChrm[8] = {0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06};

uint8_t storedValue(int x, int y, int c) { return uint8_t((x * 29 + y * 53 + c * 71) & 255); }

bool writePNG(const std::string& path, const Labels& labels) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // No C++ objects are made between setjmp and the last libpng call.
    png_text texts[8];
    uint8_t row[kWidth * 3];
    if (labels.texts.size() > 8) return false;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!labels.icc.empty())
        png_set_iCCP(png, info, "test profile", 0, labels.icc.data(), png_uint_32(labels.icc.size()));
    if (labels.gamma > 0) png_set_gAMA(png, info, labels.gamma);
    if (labels.srgbIntent >= 0) png_set_sRGB(png, info, labels.srgbIntent);
    if (labels.chromaticities)
        png_set_cHRM(png, info, kChrm[0], kChrm[1], kChrm[2], kChrm[3], kChrm[4], kChrm[5], kChrm[6], kChrm[7]);
    for (size_t i = 0; i < labels.texts.size(); ++i) {
        std::memset(&texts[i], 0, sizeof(png_text));
        texts[i].compression = labels.texts[i].compression;
        texts[i].key = const_cast<char*>(labels.texts[i].key.c_str());
        texts[i].text = const_cast<char*>(labels.texts[i].value.c_str());
    }
    if (!labels.texts.empty()) png_set_text(png, info, texts, int(labels.texts.size()));
    png_write_info(png, info);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + c] = storedValue(x, y, c);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// What libpng reads back: the labels, and the pixels as stored (no gamma applied).
struct ReadBack {
    bool ok = false;
    Labels labels;
    double chrm[8] = {};
    std::vector<uint8_t> rgb;  // kWidth x kHeight, 3 bytes a pixel
};

ReadBack readPNG(const std::string& path) {
    ReadBack r;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return r;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> row;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        r.ok = false;
        return r;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLength))
        r.labels.icc.assign(profile, profile + profileLength);
    double gamma = 0;
    if (png_get_gAMA(png, info, &gamma)) r.labels.gamma = gamma;
    int intent = 0;
    if (png_get_sRGB(png, info, &intent)) r.labels.srgbIntent = intent;
    double* c = r.chrm;
    r.labels.chromaticities = png_get_cHRM(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) != 0;
    png_textp texts = nullptr;
    const int count = png_get_text(png, info, &texts, nullptr);
    for (int i = 0; i < count; ++i)
        r.labels.texts.push_back({texts[i].key, texts[i].text ? texts[i].text : "", texts[i].compression});
    // Whatever the output's colour type, the pixels as RGB.
    png_set_strip_alpha(png);
    png_read_update_info(png, info);
    row.resize(png_get_rowbytes(png, info));
    if (row.size() != size_t(kWidth) * 3 || png_get_image_height(png, info) != png_uint_32(kHeight)) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return r;
    }
    for (int y = 0; y < kHeight; ++y) {
        png_read_row(png, row.data(), nullptr);
        r.rgb.insert(r.rgb.end(), row.begin(), row.end());
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    r.ok = true;
    return r;
}

// Flips a byte inside the data of the first chunk of `type`: its CRC no longer matches.
bool damageChunk(const std::string& path, const char* type) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = bytes.find(type);
    if (at == std::string::npos) return false;
    bytes[at + 5] ^= 0x20;
    std::ofstream(path, std::ios::binary) << bytes;
    return true;
}

struct LabelCase {
    const char* name;
    Labels in;
    Labels expected;  // what the output says
    std::string note;  // on standard error ("" for none)
    bool gammaTurned;  // the pixels come out turned from gamma 1 to sRGB's
    const char* damage = nullptr;  // a chunk damaged in the input
};

const std::vector<Text> kTexts = {{"Title", "A cat", PNG_TEXT_COMPRESSION_NONE},
                                  {"Comment", std::string(300, 'z'), PNG_TEXT_COMPRESSION_zTXt},
                                  {"Author", "Zoë Ångström", PNG_ITXT_COMPRESSION_NONE}};

TEST(FilterToolLabels, PNGOutputsKeepColourChunksAndText) {
    const std::vector<uint8_t> profile = smallICCProfile();
    const std::vector<LabelCase> cases = {
        {"profile, chromaticities, gamma and text", {profile, 0.45455, -1, true, kTexts},
         {profile, 0.45455, -1, true, kTexts}, "", false},
        {"sRGB", {{}, 0.45455, 1, false, {}}, {{}, 0.45455, 1, false, {}}, "", false},
        {"nothing", {}, {}, "", false},
        // libpng decodes a linear picture to sRGB's gamma: the output says so, and the profile,
        // which describes the linear pixels, is left out.
        {"linear gamma with a profile", {profile, 1.0, -1, true, {}}, {{}, 0.45455, -1, true, {}},
         "the colour profile was not kept: the pixels were turned from gamma 1", true},
        {"a damaged text chunk", {{}, 0, -1, false, {kTexts[0]}}, {}, "a damaged tEXt chunk was not kept", false,
         "tEXt"},
    };
    TempDir tmp("zav-filter-labels");
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = tmp / "in.png", out = tmp / "out.png";
        ASSERT_TRUE(writePNG(in, c.in));
        if (c.damage) {
            ASSERT_TRUE(damageChunk(in, c.damage));
        }
        const ProcessResult r = runTool("zav-filter", {"-r", "@adjust brightness 0", in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.note.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find("zav-filter: " + in + ": " + c.note), std::string::npos) << r.err;
        }
        const ReadBack back = readPNG(out);
        ASSERT_TRUE(back.ok);
        EXPECT_EQ(back.labels.icc, c.expected.icc);
        EXPECT_NEAR(back.labels.gamma, c.expected.gamma, 1e-5);
        EXPECT_EQ(back.labels.srgbIntent, c.expected.srgbIntent);
        // An sRGB chunk implies sRGB's chromaticities to libpng: only a cHRM of its own is compared.
        if (c.expected.srgbIntent < 0) {
            EXPECT_EQ(back.labels.chromaticities, c.expected.chromaticities);
        }
        if (c.expected.chromaticities) {
            for (int i = 0; i < 8; ++i) EXPECT_NEAR(back.chrm[i], kChrm[i], 1e-5) << i;
        }
        ASSERT_EQ(back.labels.texts.size(), c.expected.texts.size());
        for (size_t i = 0; i < c.expected.texts.size(); ++i) {
            EXPECT_EQ(back.labels.texts[i].key, c.expected.texts[i].key);
            EXPECT_EQ(back.labels.texts[i].value, c.expected.texts[i].value);
            EXPECT_EQ(back.labels.texts[i].compression, c.expected.texts[i].compression);
        }
        // The look changes nothing: the stored values come back, or turned to sRGB's gamma.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int k = 0; k < 3; ++k) {
                    const double v = storedValue(x, y, k);
                    const double want = c.gammaTurned ? 255.0 * std::pow(v / 255.0, 0.45455) : v;
                    EXPECT_NEAR(back.rgb[(size_t(y) * kWidth + x) * 3 + k], want, 2.0) << x << "," << y << " " << k;
                }
        fs::remove(out);
    }
}

}  // namespace
