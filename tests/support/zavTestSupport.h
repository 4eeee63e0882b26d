#pragma once
// Test support: a current GL context per test, pixel upload and read-back,
// image comparison with a tolerance, capture of the engine's log, small GIFs
// that claim much and a small colour profile.

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gl/zavGLContext.h"
#include "source/common/zavLog.h"

namespace zavtest {

using Pixels = std::vector<uint8_t>;

// A shared context for the test process, made current on the calling thread.
std::shared_ptr<platform::GLContext> testContext();

// Fixture: the process's context is current for each test; the test fails if GL
// errors are left pending at the end.
class GLTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Uploads 8-bit RGBA pixels (row 0 first) into a new texture (nearest filtering).
GLuint uploadRGBA(const Pixels& pixels, int width, int height, GLenum filter = GL_NEAREST);
// Reads width x height RGBA pixels from the framebuffer bound now, row 0 first.
Pixels readBound(int width, int height);
// Reads a texture by attaching it to a temporary framebuffer.
Pixels readTexture(GLuint texture, int width, int height);

// Builds an image from a function of (x, y) -> RGBA.
template <class F>
Pixels makeImage(int width, int height, F f) {
    Pixels p(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto c = f(x, y);
            for (int k = 0; k < 4; ++k) p[(static_cast<size_t>(y) * width + x) * 4 + k] = static_cast<uint8_t>(c[k]);
        }
    return p;
}
Pixels solidImage(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255);

// The bytes of a GIF whose screen is width x height and whose frames are each one
// pixel (15 bytes a frame): what it claims decoded grows with the screen and the
// frame count, not with its size.
std::vector<uint8_t> gifOfOnePixelFrames(int width, int height, int frames);

// A small valid ICC profile (400 bytes): a version 2 RGB display profile with one
// private tag of 256 scrambled bytes (libpng refuses a profile whose compressed data
// is shorter than its header).
std::vector<uint8_t> smallICCProfile();

// The bytes of a real grey PNG of width x height (8-bit, one channel, each row a grey
// level of its own), written row by row: a picture that takes width x height x 4
// bytes decoded from a file of about a thousandth of that.
std::vector<uint8_t> greyPNG(int width, int height);

// Writes a copy of the MP4 movie at `from` to `to` whose first track header (version 0)
// has a display matrix scaling the picture by `factor` each way; false when the
// movie has no such header.
bool writeScaledDisplayMatrix(const std::string& from, const std::string& to, int factor);

// Compares two RGBA images channel by channel; on failure names the first differing pixels.
::testing::AssertionResult imagesNear(const Pixels& actual, const Pixels& expected, int width, int height,
                                      int tolerance);

// Captures everything the engine writes to its log while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string text() const;
    bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }
    int count(const std::string& s) const;
    void clear();

private:
    mutable std::mutex m_mutex;  // engine threads may log while a test reads
    std::string m_text;
    ZAV::LogSink m_previous;
};

// Whether the tests run under AddressSanitizer or ThreadSanitizer (GCC says so with
// __SANITIZE_*__, clang with __has_feature).
constexpr bool kUnderSanitizer =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// How long a test waits for an event, a promise or a frame before it fails:
// generous, since waits return as soon as what they wait for arrives and CI runs
// on a loaded machine, longer still under the sanitizers.
constexpr std::chrono::seconds kEventWait{kUnderSanitizer ? 240 : 60};

// Looks at the predicate every 2 ms until it holds, for at most the timeout (the event
// wait by default), and returns as soon as it does; false when it still does not hold then.
// What every test that waits for a state to come about (a queue full, a file gone) uses.
bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = kEventWait);

// Whether a program's peak memory says anything about the program: not under the
// sanitizers, whose shadow memory and quarantine of freed blocks come on top of it.
constexpr bool kPeakMemoryIsMeaningful = !kUnderSanitizer;

// Whether a program can be run under an address-space limit (ulimit -v): not under the
// sanitizers, which reserve terabytes of shadow memory at start.
constexpr bool kAddressSpaceLimitsApply = kPeakMemoryIsMeaningful;

// Tells when a callback has been let go. The callback captures token(); once every copy
// of it is destroyed, nothing more can come from it, so a count of its calls taken after
// waitLetGo() is final, with no guess at how long a late call might take.
class LetGo {
public:
    LetGo() : m_token(new int(0), [gone = m_gone](int* p) {
                  delete p;
                  gone->set_value();
              }) {}
    // The token to capture (give it away: the LetGo keeps no copy once it is taken).
    std::shared_ptr<int> token() { return std::move(m_token); }
    // Waits, at most kEventWait, until the token is destroyed; false when it still lives.
    bool waitLetGo() { return m_future.wait_for(kEventWait) == std::future_status::ready; }

private:
    std::shared_ptr<std::promise<void>> m_gone = std::make_shared<std::promise<void>>();
    std::future<void> m_future = m_gone->get_future();
    std::shared_ptr<int> m_token;
};

}  // namespace zavtest
