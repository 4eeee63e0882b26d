// The animated image view handler: sequences and GIFs, the timer on the manual
// clock, jumps, filters and GIF output.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "ios/interfaces/image/zavDynamicImageViewHandler.h"
#include "platform/files/zavFileOps.h"
#include "platform/image/zavGifIO.h"
#include "ios/interfaces/core/zavImageEffectFilter.h"
#include "platform/dispatch/zavMainLoop.h"
#include "platform/files/zavOutputFiles.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using namespace zavtest;
namespace fs = std::filesystem;

namespace {

// Builds a w x h opaque RGBA frame whose channels depend on x, y and seed, each kept within 0 to
// 255 by % 256, so frames with different seeds differ; for example, seed 1 gives (70, 20, 80, 255)
// at (0, 0).
RGBAImage frameOf(int w, int h, int seed) {
    RGBAImage img;
    img.width = w;
    img.height = h;
    img.pixels = makeImage(w, h, [&](int x, int y) {
        return std::array<int, 4>{(x * 30 + seed * 70) % 256, (y * 40 + seed * 20) % 256, seed * 80 % 256, 255};
    });
    return img;
}

// Wraps the frame's pixels in a raster and then in a platform image, as the handler takes them.
ZAV::ZAVPlatformImageRef imageOf(const RGBAImage& img) {
    return PlatformImage::create(Raster::create(img.width, img.height, img.pixels));
}

// Gives empty pixels for a null image or a missing raster, so a comparison fails instead of
// dereferencing null.
Pixels pixelsOf(const ZAV::ZAVPlatformImageRef& image) {
    auto raster = image ? image->uprightRaster() : nullptr;
    return raster ? raster->data() : Pixels{};
}

// Fixture that gives each test a GL view of 8x6, a handler on it, a temporary directory, and a
// manual clock on the main loop, so timers move only when a test advances the clock.
class DynamicHandler : public ::testing::Test {
protected:
    // The shared GL context is chosen before the view and the handler are made. mkdtemp rewrites
    // templ in place, and the result is copied into dir before templ goes out of scope.
    void SetUp() override {
        ZAV::ZAVSharedGLContext::useGlobalGLContext();
        view = std::make_shared<GLView>(Rect{0, 0, 8, 6});
        handler = ZAV::ZAVDynamicImageViewHandler::initWithGLKView(view);
        char templ[] = "/tmp/zav-anim-XXXXXX";
        dir = mkdtemp(templ);
        clock = std::make_shared<ManualClock>();
        MainLoop::main().setClock(clock);
    }
    // The handler is cleared and dropped, then pending main-loop work is run while the manual
    // clock is still set, so nothing queued outlives the test; only then is the clock reset and
    // the directory removed.
    void TearDown() override {
        if (handler) handler->clear();
        handler.reset();
        MainLoop::main().runPending();
        MainLoop::main().setClock(nullptr);
        fs::remove_all(dir);
    }
    // The size comes from the first frame, so frames must not be empty; counter gives each file
    // its own name, and loop defaults to 0.
    std::string writeGif(const std::vector<RGBAImage>& frames, const std::vector<double>& delays, int loop = 0) {
        GifAnimation gif;
        gif.width = frames[0].width;
        gif.height = frames[0].height;
        gif.loopCount = loop;
        gif.frames = frames;
        gif.delays = delays;
        const std::string path = dir + "/in" + std::to_string(counter++) + ".gif";
        std::string error;
        EXPECT_TRUE(writeGIFFile(path, gif, &error)) << error;
        return path;
    }
    // Pixels of the image the handler currently shows.
    Pixels shown() { return pixelsOf(handler->resultImage()); }

    std::shared_ptr<GLView> view;
    std::shared_ptr<ZAV::ZAVDynamicImageViewHandler> handler;
    std::shared_ptr<ManualClock> clock;
    std::string dir;
    int counter = 0;
};

}  // namespace

// A config holds the images, the per-frame delays and a stable delay; the five cases are no
// images, an empty list, a stable delay of 0 with no delays, no delay at all, and 3 images against
// 2 delays. Each must be refused, logged, and leave no frames.
TEST_F(DynamicHandler, InvalidConfigurations) {
    auto img = imageOf(frameOf(4, 4, 1));
    struct Case {
        const char* name;
        ZAV::ZAVDynamicImageConfig config;
    };
    std::vector<Case> cases;
    cases.push_back({"no images", {std::nullopt, std::vector<double>{0.1}, std::nullopt}});
    cases.push_back({"empty images", {std::vector<ZAV::ZAVPlatformImageRef>{}, std::nullopt, 0.1}});
    cases.push_back({"stable 0 without delays", {std::vector<ZAV::ZAVPlatformImageRef>{img, img}, std::nullopt, 0.0}});
    cases.push_back({"no delays at all", {std::vector<ZAV::ZAVPlatformImageRef>{img}, std::nullopt, std::nullopt}});
    cases.push_back({"3 images, 2 delays",
                     {std::vector<ZAV::ZAVPlatformImageRef>{img, img, img}, std::vector<double>{0.1, 0.2}, std::nullopt}});
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_FALSE(handler->setUIImagesWithConfig(c.config, false)) << c.name;
        EXPECT_TRUE(log.contains("❌Invalid image config!")) << c.name;
        EXPECT_EQ(handler->totalImages(), 0u) << c.name;
    }
}

TEST_F(DynamicHandler, StableDelayAndReinitOnlyOnSizeChange) {
    auto a = imageOf(frameOf(4, 4, 1)), b = imageOf(frameOf(4, 4, 2));
    LogCapture log;
    // The stable delay of 0.1 becomes every frame's delay, and loading 4x4 frames logs one
    // re-initialisation.
    ASSERT_TRUE(handler->setUIImagesWithConfig({std::vector<ZAV::ZAVPlatformImageRef>{a, b, a}, std::nullopt, 0.1}, false));
    EXPECT_EQ(handler->totalImages(), 3u);
    for (const auto& f : handler->frames()) EXPECT_FLOAT_EQ(f.delay, 0.1f);
    EXPECT_EQ(log.count("handler reinit: width 4, height 4"), 1);
    // Explicit delays win here, and a second load of the same 4x4 size adds no further reinit
    // line.
    ASSERT_TRUE(handler->setUIImagesWithConfig({std::vector<ZAV::ZAVPlatformImageRef>{b}, std::vector<double>{0.5}, std::nullopt}, false));
    EXPECT_EQ(log.count("handler reinit"), 1);  // same size: no re-initialisation
    EXPECT_EQ(handler->totalImages(), 1u);
    EXPECT_FLOAT_EQ(handler->frames()[0].delay, 0.5f);
}

// A still picture keeps its source; loading frames of the same size must drop it and zero its
// texture.
TEST_F(DynamicHandler, FramesOfAStillPictureSizeDropItsKeptSource) {
    auto still = imageOf(frameOf(4, 4, 3));
    ASSERT_TRUE(handler->setUIImage(still));
    ASSERT_TRUE(handler->getHandlerIOS()->keepsSource());
    ASSERT_TRUE(handler->setUIImagesWithConfig({std::vector<ZAV::ZAVPlatformImageRef>{still}, std::nullopt, 0.1}, false));
    EXPECT_FALSE(handler->getHandlerIOS()->keepsSource());
    EXPECT_EQ(handler->getHandlerIOS()->sourceTexture(), 0u);
}

TEST_F(DynamicHandler, TimerStepsOnTheManualClock) {
    const std::vector<RGBAImage> frames = {frameOf(5, 3, 1), frameOf(5, 3, 2), frameOf(5, 3, 3)};
    // The third frame has a delay of 0, which the GIF must carry through as 0.
    const std::string path = writeGif(frames, {0.1, 0.25, 0.0});
    ASSERT_TRUE(handler->setGifImage(path));
    ASSERT_EQ(handler->totalImages(), 3u);
    const auto loaded = handler->frames();
    EXPECT_FLOAT_EQ(loaded[0].delay, 0.1f);
    EXPECT_FLOAT_EQ(loaded[1].delay, 0.25f);
    EXPECT_FLOAT_EQ(loaded[2].delay, 0.0f);

    // Starting gives a nonzero timer id and shows frame 0 at once.
    ASSERT_TRUE(handler->startAnimation());
    EXPECT_NE(handler->animTimer(), 0);
    EXPECT_EQ(shown(), frames[0].pixels);
    // Ticks 0.04 s apart: frame 0 (0.1 s) goes at the third, frame 1 (0.25 s) after
    // seven more, frame 2 (0 s) at the very next one.
    std::vector<int> seen;
    // The trace fits delays measured from the last change: frame 1 appears at 0.12 s, and at 0.36
    // s only 0.24 s have passed, under 0.25, while at 0.40 s 0.28 s have passed, so frame 2
    // appears; the frame of 0 s then wraps back to 0 at 0.44 s.
    for (int i = 0; i < 11; ++i) {
        clock->advance(0.04);
        handler->animationLoop();
        seen.push_back(handler->currentImageIndex());
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 0, 1, 1, 1, 1, 1, 1, 1, 2, 0}));
    EXPECT_EQ(shown(), frames[0].pixels);

    // The main loop's timer drives the same ticks: 0.0 delay frames change on every tick.
    handler->jumpToFrame(2);
    // The same stepping done by the main loop's own timer: after a jump to the 0-delay frame, 0.2
    // s of clock and one run of pending work move it on.
    clock->advance(0.2);
    MainLoop::main().runPending();
    EXPECT_NE(handler->currentImageIndex(), 2);

    // Stopping clears the timer id and resets the last shown index to -1; neither the main loop
    // nor a direct animationLoop call may move the frame afterwards.
    handler->stopAnimation();
    EXPECT_EQ(handler->animTimer(), 0);
    EXPECT_EQ(handler->lastImageFrameIndex(), -1);
    const int index = handler->currentImageIndex();
    clock->advance(1.0);
    MainLoop::main().runPending();
    handler->animationLoop();
    EXPECT_EQ(handler->currentImageIndex(), index);
}

TEST_F(DynamicHandler, JumpsAndTheTimerHoldsTheHandlerWeakly) {
    const std::vector<RGBAImage> frames = {frameOf(4, 4, 1), frameOf(4, 4, 2), frameOf(4, 4, 3)};
    ASSERT_TRUE(handler->setGifImage(writeGif(frames, {0.1, 0.1, 0.1})));
    // With 3 frames, only 0 to 2 are valid, so -1 and 3 are refused.
    EXPECT_FALSE(handler->jumpToFrame(-1));
    EXPECT_FALSE(handler->jumpToFrame(3));
    ASSERT_TRUE(handler->jumpToFrame(2));
    EXPECT_EQ(handler->currentImageIndex(), 2);
    EXPECT_EQ(shown(), frames[2].pixels);

    // The running timer must not keep the handler alive: dropping the fixture's only strong
    // reference expires it, and TearDown copes with the null handler.
    ASSERT_TRUE(handler->startAnimation());
    std::weak_ptr<ZAV::ZAVDynamicImageViewHandler> weak = handler;
    handler.reset();
    EXPECT_TRUE(weak.expired());
    clock->advance(1.0);
    MainLoop::main().runPending();  // the timer finds no handler and does nothing
}

TEST_F(DynamicHandler, UnreadableGifKeepsTheOldFramesAndSizeChangesUpdateTheViewArea) {
    // In the 8x6 view, aspect fit scales the 4x4 image to 6x6 centred at x = 1; the 8x2 image
    // keeps width 8 and is centred at y = (6 - 2) / 2 = 2.
    handler->setViewDisplayMode(ZAV::ZAVImageViewHandler::kAspectFit);
    ASSERT_TRUE(handler->setGifImage(writeGif({frameOf(4, 4, 1)}, {0.1})));
    EXPECT_EQ(handler->viewArea(), (Rect{1, 0, 6, 6}));
    ASSERT_TRUE(handler->setGifImage(writeGif({frameOf(8, 2, 1), frameOf(8, 2, 2)}, {0.1, 0.1})));
    EXPECT_EQ(handler->viewArea(), (Rect{0, 2, 8, 2}));
    EXPECT_DOUBLE_EQ(handler->imageSize().width, 8.0);

    // A PNG under a .gif name, then a missing file: both are refused, and the two 8x2 frames stay.
    const std::string notGif = dir + "/x.gif";
    std::vector<uint8_t> png;
    ASSERT_TRUE(encodePNG(frameOf(2, 2, 1), png, nullptr));
    ASSERT_TRUE(writeFileAtomically(notGif, png, nullptr));
    EXPECT_FALSE(handler->setGifImage(notGif));
    EXPECT_FALSE(handler->setGifImage(dir + "/missing.gif"));
    EXPECT_EQ(handler->totalImages(), 2u);
}

// What the process holds resident, in bytes.
long residentBytes() {
    // /proc/self/statm gives the total and resident pages; if the file cannot be opened or read,
    // the result is 0.
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Sets the GIF limits for a test and puts the previous ones back.
struct GifLimits {
    // The initializer list saves the current limits into the members; in the body, frames and
    // bytes name the parameters, which hide the members, so the new values are set while the
    // members keep the old ones for the destructor.
    GifLimits(size_t frames, size_t bytes) : frames(maxGifFrames()), bytes(maxAnimationBytes()) {
        setMaxGifFrames(frames);
        setMaxAnimationBytes(bytes);
    }
    ~GifLimits() {
        setMaxGifFrames(frames);
        setMaxAnimationBytes(bytes);
    }
    size_t frames, bytes;
};

// What a frame costs held as a texture, measured: a sequence of 3000 frames of 8x8
// makes the process grow by no more than the budget counts for them (their pixels and
// the overhead each), so the budget bounds what the frames really take.
TEST_F(DynamicHandler, TheBudgetCountsWhatAFrameReallyTakes) {
    // Under sanitizers the growth would include their bookkeeping, so the measurement is skipped.
    if (zavtest::kUnderSanitizer) GTEST_SKIP() << "the sanitizers' own bookkeeping is not what a frame takes";
    const auto image = imageOf(frameOf(8, 8, 1));
    ZAV::ZAVDynamicImageConfig config;
    // 3000 references to one 8x8 image, so the growth comes from the frames the handler makes, not
    // from the inputs.
    config.images = std::vector<ZAV::ZAVPlatformImageRef>(3000, image);
    config.stableDelayTime = 0.1;
    const long before = residentBytes();
    ASSERT_TRUE(handler->setUIImagesWithConfig(config, false));
    const long grown = residentBytes() - before;
    ASSERT_EQ(handler->totalImages(), 3000u);
    // Records the measured bytes per frame in the test report.
    RecordProperty("bytesPerFrame", int(grown / 3000));
    // A negative growth counts as 0 before it is compared with the budget for 3000 frames of 8x8.
    EXPECT_LE(size_t(std::max(grown, 0L)), animationBytes(3000, 8, 8));
}

// A sequence or a GIF past the frame limit or the animation budget is refused before any
// frame is made, the budget counting each frame's overhead (frames of one pixel take
// kAnimationFrameOverheadBytes each); the frames loaded before stay.
TEST_F(DynamicHandler, FramesPastTheLimitOrTheBudgetAreRefusedAndTheOldFramesStay) {
    // The limits are 40 frames and a budget of exactly fifteen 1x1 frames, so 15 frames load and
    // 16 go over. 41 frames are over both limits, yet the frame-count message is expected, so the
    // count is checked first; the old limits come back when limits leaves scope.
    const GifLimits limits(40, animationBytes(15, 1, 1));
    ASSERT_TRUE(handler->setGifImage(writeGif({frameOf(4, 4, 1), frameOf(4, 4, 2)}, {0.1, 0.1})));
    struct Case {
        int frames;
        std::string reason;  // empty: loads
    } cases[] = {{15, ""},
                 {16, "16 frames of 1x1 take " + std::to_string(animationBytes(16, 1, 1)) +
                          " bytes as textures, over the " + std::to_string(animationBytes(15, 1, 1)) +
                          " bytes an animation may take held at once"},
                 {41, "GIF of 1x1 has more than 40 frames, the most an animation may have here"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        // The 4x4 two-frame GIF is reloaded on each pass, so after a refusal its 2 frames and
        // width 4 show that nothing was replaced.
        ASSERT_TRUE(handler->setGifImage(writeGif({frameOf(4, 4, 1), frameOf(4, 4, 2)}, {0.1, 0.1})));
        const std::string path = dir + "/many.gif";
        ASSERT_TRUE(writeFileAtomically(path, gifOfOnePixelFrames(1, 1, c.frames), nullptr));
        std::string error;
        const bool loaded = handler->setGifImage(path, &error);
        if (c.reason.empty()) {
            EXPECT_TRUE(loaded) << error;
            EXPECT_EQ(handler->totalImages(), size_t(c.frames));
        } else {
            EXPECT_FALSE(loaded);
            EXPECT_EQ(error, c.reason);
            EXPECT_EQ(handler->totalImages(), 2u);
            EXPECT_DOUBLE_EQ(handler->imageSize().width, 4.0);
        }
        // The same frames as a sequence.
        ZAV::ZAVDynamicImageConfig config;
        // The same number of 1x1 frames given as a sequence must load or be refused alike, with a
        // refusal logged as an invalid config.
        config.images = std::vector<ZAV::ZAVPlatformImageRef>(size_t(c.frames), imageOf(frameOf(1, 1, 1)));
        config.stableDelayTime = 0.1;
        LogCapture log;
        EXPECT_EQ(handler->setUIImagesWithConfig(config, false), c.reason.empty());
        if (!c.reason.empty()) {
            EXPECT_TRUE(log.contains("❌Invalid image config!"));
        }
    }
}

// A GIF past the decoding budget is refused with the reason before any frame is made;
// the frames loaded before stay.
TEST_F(DynamicHandler, AGifPastTheDecodingBudgetIsRefusedAndTheOldFramesStay) {
    ASSERT_TRUE(handler->setGifImage(writeGif({frameOf(4, 4, 1), frameOf(4, 4, 2)}, {0.1, 0.1})));
    // One 16384x16384 frame, then 10000 frames of 160x160; each goes past the decoding budget in
    // its own way, and only the "over the" part of the reason is checked.
    for (const auto& [w, h, n] : std::vector<std::array<int, 3>>{{16384, 16384, 1}, {160, 160, 10000}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " x " + std::to_string(n));
        const std::string path = dir + "/bomb.gif";
        ASSERT_TRUE(writeFileAtomically(path, gifOfOnePixelFrames(w, h, n), nullptr));
        std::string error;
        EXPECT_FALSE(handler->setGifImage(path, &error));
        EXPECT_NE(error.find("over the"), std::string::npos) << error;
        EXPECT_EQ(handler->totalImages(), 2u);
        EXPECT_DOUBLE_EQ(handler->imageSize().width, 4.0);
    }
}

TEST_F(DynamicHandler, FilteredFramesMatchTheEngineAndSaveAsGif) {
    // Nothing is loaded yet, so there are no result images.
    EXPECT_FALSE(handler->getResultImages().has_value());
    const std::vector<RGBAImage> frames = {frameOf(6, 4, 1), frameOf(6, 4, 2)};
    ASSERT_TRUE(handler->setGifImage(writeGif(frames, {0.1, 0.2}, 4)));
    const char* rule = "@adjust brightness 0.25";
    ASSERT_TRUE(handler->setFilterWithConfig(rule));
    auto result = handler->getResultImages();
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->images.size(), 2u);
    // Frames keep their delays as float, so the expected list is built from 0.1f and 0.2f, which
    // differ from the doubles 0.1 and 0.2.
    EXPECT_EQ(result->delayTimes, (std::vector<double>{0.1f, 0.2f}));
    for (size_t i = 0; i < 2; ++i) {
        auto expected = ZAV::zavFilterUIImageWithEffectString(imageOf(frames[i]), rule, 1.0f);
        EXPECT_TRUE(imagesNear(pixelsOf(result->images[i]), pixelsOf(expected), 6, 4, 1)) << i;
        EXPECT_NE(pixelsOf(result->images[i]), frames[i].pixels);
    }
    EXPECT_EQ(handler->getHandlerIOS()->bufferLength(), 0u);  // the CPU copy is off again

    const std::string out = dir + "/out.gif";
    // A loop count of -5 is saved as 0, which is read back here.
    ASSERT_TRUE(handler->saveAsGif(out, -5));
    GifAnimation back;
    std::string error;
    ASSERT_TRUE(decodeGIFFile(out, back, &error)) << error;
    EXPECT_EQ(back.loopCount, 0);
    ASSERT_EQ(back.frames.size(), 2u);
    EXPECT_DOUBLE_EQ(back.delays[1], 0.2);
    // The saved GIF holds the filtered frame exactly, not the source frame.
    EXPECT_EQ(back.frames[0].pixels, pixelsOf(result->images[0]));

    {
        LogCapture log;
        // An unknown rule is refused and logged.
        EXPECT_FALSE(handler->setFilterWithConfig("@nonsense 1 2 3"));
        EXPECT_TRUE(log.contains("Invalid Filter Config: @nonsense 1 2 3"));
    }
    // With the textures cleared there is nothing to save: the save fails, logs, and creates no
    // file.
    handler->clearTextures();
    LogCapture log;
    EXPECT_FALSE(handler->saveAsGif(dir + "/none.gif", 0));
    EXPECT_TRUE(log.contains("Save as gif failed!..."));
    EXPECT_FALSE(fs::exists(dir + "/none.gif"));
}

// A GIF streamed through the look: every frame filtered as the engine filters it, with
// its delay, handed out one at a time and none kept; the loop count is the GIF's; a
// visit that says stop stops it; a GIF past the frame limit is refused.
TEST_F(DynamicHandler, FilteringAGifStreamsItsFramesThroughTheLook) {
    const std::vector<RGBAImage> frames = {frameOf(6, 4, 1), frameOf(6, 4, 2), frameOf(6, 4, 3)};
    const std::string path = writeGif(frames, {0.1, 0.2, 0.3}, 5);
    ASSERT_TRUE(handler->setGifImage(writeGif({frameOf(4, 4, 1)}, {0.1})));  // cleared by the stream
    const char* rule = "@adjust brightness 0.25";
    ASSERT_TRUE(handler->setFilterWithConfig(rule));
    std::vector<Pixels> seen;
    std::vector<double> delays;
    std::string error;
    // Each frame is handed to the callback with its delay; returning true asks for the next frame.
    ASSERT_TRUE(handler->filterGifFrames(
        path,
        [&](const ZAV::ZAVPlatformImageRef& image, double delay) {
            seen.push_back(pixelsOf(image));
            delays.push_back(delay);
            return true;
        },
        &error))
        << error;
    // The stream keeps no frames but takes the GIF's loop count and size.
    EXPECT_EQ(handler->totalImages(), 0u);
    EXPECT_EQ(handler->gifLoopCount(), 5);
    EXPECT_DOUBLE_EQ(handler->imageSize().width, 6.0);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(delays, (std::vector<double>{0.1, 0.2, 0.3}));
    for (size_t i = 0; i < 3; ++i) {
        auto expected = ZAV::zavFilterUIImageWithEffectString(imageOf(frames[i]), rule, 1.0f);
        EXPECT_TRUE(imagesNear(seen[i], pixelsOf(expected), 6, 4, 1)) << i;
    }
    EXPECT_EQ(handler->getHandlerIOS()->bufferLength(), 0u);  // the CPU copy is off again

    int visits = 0;
    // The callback returns false on its second visit, so streaming stops there and the call
    // reports false.
    EXPECT_FALSE(handler->filterGifFrames(path, [&](const ZAV::ZAVPlatformImageRef&, double) { return ++visits < 2; },
                                          &error));
    EXPECT_EQ(visits, 2);

    // maxAnimationBytes() passes the current budget through unchanged, so only the frame limit of
    // 2 applies; the 3-frame GIF is refused before any visit.
    const GifLimits limits(2, maxAnimationBytes());
    visits = 0;
    EXPECT_FALSE(handler->filterGifFrames(path, [&](const ZAV::ZAVPlatformImageRef&, double) { return ++visits > 0; },
                                          &error));
    EXPECT_EQ(visits, 0);
    EXPECT_EQ(error, "GIF of 6x4 has more than 2 frames, the most an animation may have here");
}

TEST_F(DynamicHandler, AGifCutShortKeepsTheFramesBeforeTheCut) {
    const std::vector<RGBAImage> frames = {frameOf(6, 6, 1), frameOf(6, 6, 2), frameOf(6, 6, 3)};
    const std::string path = writeGif(frames, {0.1, 0.1, 0.1});
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readFile(path, bytes, nullptr));
    // Find where the last frame's graphics control starts and cut there plus a little.
    size_t last = 0;
    // The loop keeps the last match, so the cut lands in the third frame; the i + 1 bound keeps
    // bytes[i + 1] inside the buffer.
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0x21 && bytes[i + 1] == 0xF9) last = i;
    ASSERT_GT(last, 0u);
    // Keeping 20 bytes past that point leaves the first two frames whole and the third cut short.
    bytes.resize(last + 20);
    ASSERT_TRUE(writeFileAtomically(dir + "/cut.gif", bytes, nullptr));
    LogCapture log;
    // A cut GIF still loads, keeping the 2 whole frames and logging where decoding stopped.
    ASSERT_TRUE(handler->setGifImage(dir + "/cut.gif"));
    EXPECT_EQ(handler->totalImages(), 2u);
    EXPECT_TRUE(log.contains("GIF decoding stopped after 2 frames"));
    // The second frame kept must be shown exactly as it was written.
    ASSERT_TRUE(handler->jumpToFrame(1));
    EXPECT_EQ(shown(), frames[1].pixels);
}
