// Tests of the GL utilities: the error frame, buffer formats, fitting to a size, textures from buffers and
// extensions.

#include <thread>

#include "source/common/zavGLFunctions.h"
#include "source/common/zavImageHandler.h"
#include "tests/support/zavTestSupport.h"

using namespace ZAV;
using namespace zavtest;

namespace {

// Fixture for the tests that make GL calls; the tests declared with plain TEST make none.
class GLFunctions : public GLTest {};

// With false the message is followed by an empty line before the closing frame; with true the
// closing frame follows the message directly, and the file and line come last either way.
TEST(ErrorFrame, LayoutWithAndWithoutEmptyLine) {
    LogCapture log;
    zavLogErrorFrame(false, "a.cpp", 12, "value %d", 7);
    EXPECT_EQ(log.text(), "\n❌❌❌\nvalue 7\n\n❌❌❌\na.cpp:12\n");
    log.clear();
    zavLogErrorFrame(true, "b.cpp", 3, "tight");
    EXPECT_EQ(log.text(), "\n❌❌❌\ntight\n❌❌❌\nb.cpp:3\n");
}

TEST(BufferFormat, Table) {
    struct Row {
        int index;
        GLenum type, format;
        GLint channels;
    } rows[] = {
        {0, GL_UNSIGNED_BYTE, GL_RGB, 3},      {1, GL_UNSIGNED_SHORT, GL_RGB, 3},
        {2, GL_FLOAT, GL_RGB, 3},              {3, GL_UNSIGNED_BYTE, GL_RGBA, 4},
        {4, GL_UNSIGNED_SHORT, GL_RGBA, 4},    {5, GL_FLOAT, GL_RGBA, 4},
        {6, GL_UNSIGNED_BYTE, GL_BGRA_EXT, 4}, {7, GL_UNSIGNED_SHORT, GL_BGRA_EXT, 4},
        {8, GL_FLOAT, GL_BGRA_EXT, 4},         {9, 0, 0, 0},
        {-1, 0, 0, 0},
    };
    for (const Row& r : rows) {
        // Outputs start at 1, not 0, so rows 9 and -1 show that an index outside the table writes
        // zeros instead of leaving the outputs untouched.
        GLenum type = 1, format = 1;
        GLint channels = 1;
        zavBufferFormatInfo(r.index, &type, &format, &channels);
        EXPECT_EQ(type, r.type) << "index " << r.index;
        EXPECT_EQ(format, r.format) << "index " << r.index;
        EXPECT_EQ(channels, r.channels) << "index " << r.index;
    }
    GLint channels = 0;
    zavBufferFormatInfo(5, nullptr, nullptr, &channels);  // null outputs are skipped
    EXPECT_EQ(channels, 4);
}

TEST(FitBufferToSize, SizesTable) {
    struct Row {
        int w, h, maxW, maxH;
        bool copied;
        int newW, newH;
    } rows[] = {
        {4000, 3000, 4095, 4095, false, 4000, 3000},
        {5000, 2000, 4095, 4095, true, 4094, 1637},
        {4096, 4096, 4095, 4095, true, 4094, 4094},
        {4095, 100, 4095, 4095, true, 4095, 100},
        {5000, 1, 100, 100, true, 100, 1},  // never a height of 0
    };
    for (const Row& r : rows) {
        // Every byte is 7, so the last byte of a copy must also be 7 if the whole resized buffer
        // was filled from the source.
        std::vector<uint8_t> data(static_cast<size_t>(r.w) * r.h * 4, 7);
        GLint w = r.w, h = r.h;
        unsigned char* out = zavFitBufferToSize(data.data(), &w, &h, 4, r.maxW, r.maxH);
        // Only 4000 by 3000 gets no copy; 4095 by 100 is copied though neither side is over the
        // limit, 5000 by 2000 becomes 4094 by 1637, and 4096 by 4096 becomes 4094 by 4094.
        EXPECT_EQ(out != nullptr, r.copied) << r.w << "x" << r.h;
        EXPECT_EQ(w, r.newW) << r.w << "x" << r.h;
        EXPECT_EQ(h, r.newH) << r.w << "x" << r.h;
        if (out) {
            EXPECT_EQ(out[static_cast<size_t>(w) * h * 4 - 1], 7);
        }
        delete[] out;
    }
    GLint w = 10, h = 10;
    EXPECT_EQ(zavFitBufferToSize(nullptr, &w, &h, 4, 5, 5), nullptr);
}

TEST(FitBufferToSize, NearestNeighbourContent) {
    // 8x4 with limits 4x4: scale 2, so destination (x, y) is source (2x, 2y).
    for (int channels : {3, 4}) {
        // Each byte mixes its x, y and channel, so reading the wrong source pixel or channel
        // changes the value compared below.
        std::vector<uint8_t> src(8 * 4 * channels);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                for (int k = 0; k < channels; ++k) src[(y * 8 + x) * channels + k] = uint8_t(y * 16 + x + k * 100);
        GLint w = 8, h = 4;
        unsigned char* out = zavFitBufferToSize(src.data(), &w, &h, channels, 4, 4);
        ASSERT_NE(out, nullptr);
        // The 8-wide side sets the scale, so both sides halve, 8 by 4 becoming 4 by 2 rather than
        // filling the 4 by 4 limit.
        ASSERT_EQ(w, 4);
        ASSERT_EQ(h, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                for (int k = 0; k < channels; ++k)
                    EXPECT_EQ(out[(y * 4 + x) * channels + k], src[((2 * y) * 8 + 2 * x) * channels + k]);
        delete[] out;
    }
}

TEST_F(GLFunctions, TextureFromBuffer) {
    EXPECT_EQ(zavCreateTextureFromBuffer(nullptr, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, 0, 0, GL_LINEAR, GL_CLAMP_TO_EDGE), 0u);
    EXPECT_EQ(zavCreateTextureFromBuffer(nullptr, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, 5, 0, GL_LINEAR, GL_CLAMP_TO_EDGE), 0u);

    // Null data: an empty texture of that size that a framebuffer can draw into.
    GLuint empty = zavCreateTextureFromBuffer(nullptr, 3, 2, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0, GL_LINEAR, GL_CLAMP_TO_EDGE);
    ASSERT_NE(empty, 0u);
    GLuint fb = 0;
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, empty, 0);
    // A complete framebuffer shows that the null-data texture got 3 by 2 storage that can be drawn
    // into.
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glDeleteFramebuffers(1, &fb);
    glDeleteTextures(1, &empty);

    // 3-channel rows of odd width upload without padding (unpack alignment 1).
    std::vector<uint8_t> rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Each row is 9 bytes; with the default alignment of 4 the second row would be read from byte
    // 12, so pixel (0, 1) would get 4, 5, 6 instead of 1, 2, 3.
    GLuint t = zavCreateTextureFromBuffer(rgb.data(), 3, 2, GL_RGB, GL_UNSIGNED_BYTE, 3, 0, GL_NEAREST, GL_CLAMP_TO_EDGE);
    ASSERT_NE(t, 0u);
    Pixels px = readTexture(t, 3, 2);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(px[i * 4 + 0], rgb[i * 3 + 0]);
        EXPECT_EQ(px[i * 4 + 1], rgb[i * 3 + 1]);
        EXPECT_EQ(px[i * 4 + 2], rgb[i * 3 + 2]);
        EXPECT_EQ(px[i * 4 + 3], 255);
    }
    glDeleteTextures(1, &t);

    // BGRA bytes land as RGBA.
    std::vector<uint8_t> bgra = {1, 2, 3, 4};
    GLuint b = zavCreateTextureFromBuffer(bgra.data(), 1, 1, GL_BGRA_EXT, GL_UNSIGNED_BYTE, 4, 0, GL_NEAREST, GL_CLAMP_TO_EDGE);
    ASSERT_NE(b, 0u);
    // The bytes 1, 2, 3, 4 are read as blue, green, red, alpha, so red comes back as 3 and blue as
    // 1.
    EXPECT_EQ(readTexture(b, 1, 1), (Pixels{3, 2, 1, 4}));
    glDeleteTextures(1, &b);
}

TEST_F(GLFunctions, UnsignedShortFormatsAreRefused) {
    LogCapture log;
    // By the table these indices are the unsigned-short RGB, RGBA and BGRA formats, each expected
    // to be refused with one log line.
    for (int index : {1, 4, 7}) {
        GLenum type = 0, format = 0;
        GLint channels = 0;
        zavBufferFormatInfo(index, &type, &format, &channels);
        std::vector<uint16_t> data(4 * 4 * 4, 1000);
        EXPECT_EQ(zavCreateTextureFromBuffer(data.data(), 4, 4, format, type, channels, 0, GL_LINEAR, GL_CLAMP_TO_EDGE), 0u);
    }
    EXPECT_EQ(log.count("cannot be uploaded"), 3);
    ZAVImageHandler handler;
    std::vector<uint16_t> data(4 * 4 * 4, 1000);
    // Format index 4 is unsigned-short RGBA, so the handler refuses it as well.
    EXPECT_FALSE(handler.initWithRawBufferData(data.data(), 4, 4, 4, true));
}

TEST_F(GLFunctions, HasExtensionMatchesWholeNames) {
    std::string all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // The list is space-separated, so the text up to the first space is one full extension name.
    std::string first = all.substr(0, all.find(' '));
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(zavHasGLExtension(first.c_str()));
    // Rejecting a prefix and a suffix of a listed name shows that names are matched whole, not as
    // substrings.
    EXPECT_FALSE(zavHasGLExtension(first.substr(0, first.size() - 1).c_str()));  // a prefix
    EXPECT_FALSE(zavHasGLExtension(first.substr(1).c_str()));                     // a suffix
    EXPECT_FALSE(zavHasGLExtension("GL_ZAV_no_such_extension"));
    EXPECT_FALSE(zavHasGLExtension(""));
    bool withoutContext = true;
    // A new thread has no current GL context, and there the check reports false even for a name
    // the context lists.
    std::thread([&] { withoutContext = zavHasGLExtension(first.c_str()); }).join();
    EXPECT_FALSE(withoutContext);
}

TEST_F(GLFunctions, QuadVertexBuffer) {
    GLuint b = zavCreateQuadVertexBuffer();
    ASSERT_NE(b, 0u);
    GLint bound = 0, size = 0;
    // Each call makes a new 32-byte buffer and leaves it bound to GL_ARRAY_BUFFER; the caller
    // deletes it.
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(static_cast<GLuint>(bound), b);
    EXPECT_EQ(size, 32);
    GLuint c = zavCreateQuadVertexBuffer();
    EXPECT_NE(b, c);
    glDeleteBuffers(1, &b);
    glDeleteBuffers(1, &c);
}

int g_fakeErrors = 0;
// Returns GL_INVALID_VALUE while the counter is positive, counting it down once per call, then
// GL_NO_ERROR.
GLenum fakeErrorSource() { return g_fakeErrors > 0 ? (g_fakeErrors--, GL_INVALID_VALUE) : GL_NO_ERROR; }

TEST_F(GLFunctions, ErrorDrain) {
    LogCapture log;
    EXPECT_FALSE(zavReportGLErrors("nothing", "x.cpp", 1));
    EXPECT_EQ(log.text(), "");

    glEnable(0x1234);  // a real error
    // A pending error makes the report return true and log the label, the error name and code, and
    // the place.
    EXPECT_TRUE(zavReportGLErrors("enable", "x.cpp", 2));
    EXPECT_TRUE(log.contains("After \"enable\" glGetError invalid enum(0x500) at x.cpp:2"));

    log.clear();
    g_fakeErrors = 40;
    zavSetGLErrorSource(fakeErrorSource);
    // Of the 40 queued errors only 32 are read and logged in one call, leaving 8, so the drain
    // stops after 32 reads even while errors remain.
    EXPECT_TRUE(zavReportGLErrors("many", "y.cpp", 9));
    zavSetGLErrorSource(nullptr);
    EXPECT_EQ(log.count("glGetError invalid value(0x501) at y.cpp:9"), 32);
    EXPECT_EQ(g_fakeErrors, 8);
}

TEST(EngineImageCallbacks, EmptyUntilSet) {
    // No test in this file sets these callbacks, so all four getters are expected to return
    // nullptr.
    EXPECT_EQ(zavEngineImageLoader(), nullptr);
    EXPECT_EQ(zavEngineImageLoaderArg(), nullptr);
    EXPECT_EQ(zavEngineImageReleaser(), nullptr);
    EXPECT_EQ(zavEngineImageReleaserArg(), nullptr);
}

}  // namespace
