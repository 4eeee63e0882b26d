// Shared test support: the GL fixture, texture upload and read-back, picture comparison, log capture and
// small test pictures and profiles.

#include "tests/support/zavTestSupport.h"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace zavtest {

std::shared_ptr<platform::GLContext> testContext() {
    // A single context per test process, created on the first call and shared by every test; it
    // can be null, which SetUp reports.
    static std::shared_ptr<platform::GLContext> context = platform::GLContext::create();
    return context;
}

void GLTest::SetUp() {
    auto ctx = testContext();
    ASSERT_TRUE(ctx) << "no OpenGL ES 2 context";
    ASSERT_TRUE(ctx->makeCurrent());
    // Drains errors left by earlier code, so that TearDown's check sees only this test's.
    while (glGetError() != GL_NO_ERROR) {
    }
}

void GLTest::TearDown() {
    GLenum e = glGetError();
    // Only the first pending error is reported; any others are drained below.
    EXPECT_EQ(e, static_cast<GLenum>(GL_NO_ERROR)) << "GL error left pending: 0x" << std::hex << e;
    while (glGetError() != GL_NO_ERROR) {
    }
    // Rebinds the default framebuffer, so the next test does not start bound to one this test left
    // behind.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

GLuint uploadRGBA(const Pixels& pixels, int width, int height, GLenum filter) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t);
    // Alignment 1 reads the rows as tightly packed width*4 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels.empty() ? nullptr : pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
    // OpenGL ES 2 needs clamp-to-edge for textures whose sizes are not powers of two.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return t;
}

Pixels readBound(int width, int height) {
    // Reads from the framebuffer currently bound, starting at its bottom-left corner.
    Pixels p(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
}

Pixels readTexture(GLuint texture, int width, int height) {
    GLint previous = 0;
    // Saves the current binding and restores it afterwards, so a caller's own framebuffer stays
    // bound.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint fb = 0;
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    Pixels p = readBound(width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    glDeleteFramebuffers(1, &fb);
    return p;
}

Pixels solidImage(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return makeImage(width, height, [&](int, int) { return std::array<int, 4>{r, g, b, a}; });
}

bool writeScaledDisplayMatrix(const std::string& from, const std::string& to, int factor) {
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t tkhd = bytes.find("tkhd");
    // Takes the first "tkhd" in the file and requires version 0, because version 1 has 64-bit
    // times and so different offsets.
    if (tkhd == std::string::npos || bytes[tkhd + 4] != 0) return false;
    // After the type: version and flags, creation, modification, track ID, reserved, duration,
    // 8 reserved, layer, group, volume, 2 reserved; then the matrix a b u c d v x y w.
    const size_t matrix = tkhd + 4 + 4 + 4 + 4 + 4 + 4 + 4 + 8 + 2 + 2 + 2 + 2;
    // The matrix holds nine 4-byte values, 36 bytes, starting 44 bytes after the box type.
    if (matrix + 36 > bytes.size()) return false;
    for (size_t at : {matrix, matrix + 16}) {  // a and d
        // a and d are 16.16 fixed-point values, written big-endian; factor 2 gives 0x00020000 and
        // scales both axes of the display by 2.
        const uint32_t v = uint32_t(factor) << 16;
        for (int k = 0; k < 4; ++k) bytes[at + size_t(k)] = char(v >> (24 - 8 * k));
    }
    std::ofstream(to, std::ios::binary) << bytes;
    return true;
}

std::vector<uint8_t> smallICCProfile() {
    // A 128-byte header, the tag count and one 12-byte tag entry make 144 bytes, followed by 256
    // bytes of tag data.
    std::vector<uint8_t> p(144 + 256, 0);
    auto be32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    be32(0, uint32_t(p.size()));
    be32(8, 0x02100000);  // version 2.1
    std::memcpy(&p[12], "mntr", 4);
    std::memcpy(&p[16], "RGB ", 4);
    std::memcpy(&p[20], "XYZ ", 4);
    std::memcpy(&p[36], "acsp", 4);
    be32(68, 0x0000F6D6);  // the D50 illuminant
    be32(72, 0x00010000);
    be32(76, 0x0000D32D);
    be32(128, 1);  // one tag: its signature, offset and size
    std::memcpy(&p[132], "zavt", 4);
    be32(136, 144);
    be32(140, 256);
    uint32_t x = 12345;
    // A linear congruential sequence with a fixed seed fills the tag data with the same bytes on
    // every run, taking bits 16 to 23 of each state.
    for (size_t i = 144; i < p.size(); ++i) {
        x = x * 1103515245u + 12345u;
        p[i] = uint8_t(x >> 16);
    }
    return p;
}

std::vector<uint8_t> greyPNG(int width, int height) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng jumps back here on an error; the structs are freed and an empty vector is returned.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // Each block of output is appended to out through the io pointer, and the flush callback does
    // nothing.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + length);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<size_t>(width), 0);
    for (int y = 0; y < height; ++y) {
        // Each row is one level, y*37 cut to 8 bits, so row 7 gets 259 mod 256 = 3.
        std::fill(row.begin(), row.end(), uint8_t(y * 37));
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> gifOfOnePixelFrames(int width, int height, int frames) {
    auto u16 = [](int v) { return std::array<uint8_t, 2>{uint8_t(v & 0xFF), uint8_t(v >> 8)}; };
    const auto w = u16(width), h = u16(height);
    // Header, screen with a global map of two colours (black, white).
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', w[0], w[1], h[0], h[1], 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    // An image of 1 x 1 at (0, 0): LZW with 2-bit codes: clear, index 0, end (bits 100 000 101).
    const uint8_t image[] = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00};
    // Every frame is the same 1 x 1 image at the origin with no graphic control block, while the
    // screen takes the given width and height.
    for (int i = 0; i < frames; ++i) gif.insert(gif.end(), std::begin(image), std::end(image));
    // The trailer byte ends the file.
    gif.push_back(0x3B);
    return gif;
}

::testing::AssertionResult imagesNear(const Pixels& actual, const Pixels& expected, int width, int height,
                                      int tolerance) {
    const size_t n = static_cast<size_t>(width) * height * 4;
    if (actual.size() != n || expected.size() != n)
        return ::testing::AssertionFailure() << "size mismatch: actual " << actual.size() << " bytes, expected "
                                             << expected.size() << " bytes, for " << width << "x" << height;
    std::ostringstream out;
    int bad = 0, worst = 0;
    for (size_t i = 0; i < n; i += 4) {
        int diff = 0;
        // A pixel's difference is its largest channel difference, alpha included: (10,20,30,255)
        // against (12,20,25,255) gives 5.
        for (int k = 0; k < 4; ++k) diff = std::max(diff, std::abs(int(actual[i + k]) - int(expected[i + k])));
        if (diff > tolerance) {
            worst = std::max(worst, diff);
            // Every pixel over the tolerance is counted, but only the first five are described.
            if (bad < 5) {
                const size_t px = i / 4;
                out << "\n  at (" << px % width << "," << px / width << "): actual (" << int(actual[i]) << ","
                    << int(actual[i + 1]) << "," << int(actual[i + 2]) << "," << int(actual[i + 3]) << ") expected ("
                    << int(expected[i]) << "," << int(expected[i + 1]) << "," << int(expected[i + 2]) << ","
                    << int(expected[i + 3]) << ")";
            }
            ++bad;
        }
    }
    if (bad == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " pixels differ by more than " << tolerance << " (worst " << worst
                                         << "):" << out.str();
}

LogCapture::LogCapture() {
    // The sink appends under the mutex, since log lines can arrive from other threads; it captures
    // this, so the capture must stay alive until the destructor puts back the previous sink.
    m_previous = ZAV::zavSetLogSink([this](const std::string& s) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text += s;
    });
}

LogCapture::~LogCapture() { ZAV::zavSetLogSink(m_previous); }

std::string LogCapture::text() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text.clear();
}

int LogCapture::count(const std::string& s) const {
    const std::string all = text();
    int n = 0;
    // Counts matches that do not overlap: "aa" occurs twice in "aaaa".
    for (size_t pos = all.find(s); pos != std::string::npos; pos = all.find(s, pos + s.size())) ++n;
    return n;
}

bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        // Checks one last time at the deadline, so a condition that comes true just then still
        // counts.
        if (std::chrono::steady_clock::now() >= deadline) return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace zavtest
