// The animated image view handler: sequences and GIFs, the timer on the manual
// clock, jumps, filters and GIF output.

#include <chrono>
#include <filesystem>

#include "image/zavDynamicImageViewHandler.h"
#include "zavGifIO.h"
#include "core/zavImageEffectFilter.h"
#include "zavMainLoop.h"
#include "zavTestSupport.h"

using namespace platform;
using namespace zavtest;
namespace fs = std::filesystem;

namespace {

// Builds a w × h opaque frame whose red varies with x, green with y and blue only with seed, each
// wrapped mod 256. Seeds 1 to 3 give different blue values, so those frames differ at every pixel;
// seed 1 at (0, 0) is (70, 20, 80, 255).
RGBAImage frameOf(int w, int h, int seed) {
    RGBAImage img;
    img.width = w;
    img.height = h;
    img.pixels = makeImage(w, h, [&](int x, int y) {
        return std::array<int, 4>{(x * 30 + seed * 70) % 256, (y * 40 + seed * 20) % 256, seed * 80 % 256, 255};
    });
    return img;
}

ZAV::ZAVPlatformImageRef imageOf(const RGBAImage& img) {
    return PlatformImage::create(Raster::create(img.width, img.height, img.pixels));
}

// A null image or a missing raster yields empty Pixels, so a failed result shows up as a mismatch
// in the comparisons rather than a crash.
Pixels pixelsOf(const ZAV::ZAVPlatformImageRef& image) {
    auto raster = image ? image->uprightRaster() : nullptr;
    return raster ? raster->data() : Pixels{};
}

class DynamicHandler : public ::testing::Test {
protected:
    void SetUp() override {
        ZAV::ZAVSharedGLContext::useGlobalGLContext();
        // The 8 × 6 view size sets the viewArea values expected in the aspect-fit test.
        view = std::make_shared<GLView>(Rect{0, 0, 8, 6});
        handler = ZAV::ZAVDynamicImageViewHandler::initWithGLKView(view);
        // mkdtemp fills in the XXXXXX in templ, and dir takes a copy before templ goes out of
        // scope.
        char templ[] = "/tmp/zav-anim-XXXXXX";
        dir = mkdtemp(templ);
        // With the manual clock installed on the main loop, time moves only through
        // clock->advance.
        clock = std::make_shared<ManualClock>();
        MainLoop::main().setClock(clock);
    }
    void TearDown() override {
        // The handler is cleared and dropped before runPending, so tasks it queued get run; only
        // after that is the manual clock detached from the main loop.
        if (handler) handler->clear();
        handler.reset();
        MainLoop::main().runPending();
        MainLoop::main().setClock(nullptr);
        fs::remove_all(dir);
    }
    // The GIF size comes from the first frame, and the counter gives each written GIF its own file
    // name.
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
    Pixels shown() { return pixelsOf(handler->resultImage()); }

    std::shared_ptr<GLView> view;
    std::shared_ptr<ZAV::ZAVDynamicImageViewHandler> handler;
    std::shared_ptr<ManualClock> clock;
    std::string dir;
    int counter = 0;
};

}  // namespace

// Each malformed config must fail, log the invalid-config message and leave no frames. The cases
// are a missing or empty image list, a stable delay of 0 with no per-frame delays, no delays at
// all, and fewer delays than images.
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

// A stable delay of 0.1 is copied to all three frames. A second config of the same 4 × 4 size logs
// no second reinit, and its explicit 0.5 delay replaces the stable one.
TEST_F(DynamicHandler, StableDelayAndReinitOnlyOnSizeChange) {
    auto a = imageOf(frameOf(4, 4, 1)), b = imageOf(frameOf(4, 4, 2));
    LogCapture log;
    ASSERT_TRUE(handler->setUIImagesWithConfig({std::vector<ZAV::ZAVPlatformImageRef>{a, b, a}, std::nullopt, 0.1}, false));
    EXPECT_EQ(handler->totalImages(), 3u);
    for (const auto& f : handler->frames()) EXPECT_FLOAT_EQ(f.delay, 0.1f);
    EXPECT_EQ(log.count("handler reinit: width 4, height 4"), 1);
    ASSERT_TRUE(handler->setUIImagesWithConfig({std::vector<ZAV::ZAVPlatformImageRef>{b}, std::vector<double>{0.5}, std::nullopt}, false));
    EXPECT_EQ(log.count("handler reinit"), 1);  // same size: no re-initialisation
    EXPECT_EQ(handler->totalImages(), 1u);
    EXPECT_FLOAT_EQ(handler->frames()[0].delay, 0.5f);
}

// Loading a still keeps its source; reloading the same picture as a one-frame sequence drops the
// kept source, leaving source texture 0.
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
    // The delays are 0.1, 0.25 and 0 s, and the 0 delay stays 0 after loading.
    const std::string path = writeGif(frames, {0.1, 0.25, 0.0});
    ASSERT_TRUE(handler->setGifImage(path));
    ASSERT_EQ(handler->totalImages(), 3u);
    const auto loaded = handler->frames();
    EXPECT_FLOAT_EQ(loaded[0].delay, 0.1f);
    EXPECT_FLOAT_EQ(loaded[1].delay, 0.25f);
    EXPECT_FLOAT_EQ(loaded[2].delay, 0.0f);

    ASSERT_TRUE(handler->startAnimation());
    // Starting gives a nonzero timer and shows frame 0 at once.
    EXPECT_NE(handler->animTimer(), 0);
    EXPECT_EQ(shown(), frames[0].pixels);
    // Ticks 0.04 s apart: frame 0 (0.1 s) goes at the third, frame 1 (0.25 s) after
    // seven more, frame 2 (0 s) at the very next one.
    std::vector<int> seen;
    for (int i = 0; i < 11; ++i) {
        clock->advance(0.04);
        handler->animationLoop();
        seen.push_back(handler->currentImageIndex());
    }
    // The final 0 shows the wrap: after the last frame the sequence starts again at frame 0, whose
    // pixels are shown.
    EXPECT_EQ(seen, (std::vector<int>{0, 0, 1, 1, 1, 1, 1, 1, 1, 2, 0}));
    EXPECT_EQ(shown(), frames[0].pixels);

    // The main loop's timer drives the same ticks: 0.0 delay frames change on every tick.
    handler->jumpToFrame(2);
    clock->advance(0.2);
    MainLoop::main().runPending();
    EXPECT_NE(handler->currentImageIndex(), 2);

    // Stopping clears the timer and resets lastImageFrameIndex to −1. After that, neither the main
    // loop nor a direct animationLoop call changes the frame.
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
    // With three frames, −1 and 3 are out of range and refused, while 2 is accepted and shown at
    // once.
    EXPECT_FALSE(handler->jumpToFrame(-1));
    EXPECT_FALSE(handler->jumpToFrame(3));
    ASSERT_TRUE(handler->jumpToFrame(2));
    EXPECT_EQ(handler->currentImageIndex(), 2);
    EXPECT_EQ(shown(), frames[2].pixels);

    ASSERT_TRUE(handler->startAnimation());
    // The fixture is the only strong owner, so expiry after reset shows the started timer holds no
    // strong reference; the pending run must then do nothing harmful.
    std::weak_ptr<ZAV::ZAVDynamicImageViewHandler> weak = handler;
    handler.reset();
    EXPECT_TRUE(weak.expired());
    clock->advance(1.0);
    MainLoop::main().runPending();  // the timer finds no handler and does nothing
}

TEST_F(DynamicHandler, UnreadableGifKeepsTheOldFramesAndSizeChangesUpdateTheViewArea) {
    handler->setViewDisplayMode(ZAV::ZAVImageViewHandler::kAspectFit);
    ASSERT_TRUE(handler->setGifImage(writeGif({frameOf(4, 4, 1)}, {0.1})));
    // Aspect fit in the 8 × 6 view: a 4 × 4 image scales to 6 × 6 placed at x = 1, and an 8 × 2
    // one stays 8 × 2 placed at y = 2.
    EXPECT_EQ(handler->viewArea(), (Rect{1, 0, 6, 6}));
    ASSERT_TRUE(handler->setGifImage(writeGif({frameOf(8, 2, 1), frameOf(8, 2, 2)}, {0.1, 0.1})));
    EXPECT_EQ(handler->viewArea(), (Rect{0, 2, 8, 2}));
    EXPECT_DOUBLE_EQ(handler->imageSize().width, 8.0);

    // PNG bytes under a .gif name and a missing file are both refused, and the two frames loaded
    // before remain.
    const std::string notGif = dir + "/x.gif";
    std::vector<uint8_t> png;
    ASSERT_TRUE(encodePNG(frameOf(2, 2, 1), png, nullptr));
    ASSERT_TRUE(writeFileAtomically(notGif, png, nullptr));
    EXPECT_FALSE(handler->setGifImage(notGif));
    EXPECT_FALSE(handler->setGifImage(dir + "/missing.gif"));
    EXPECT_EQ(handler->totalImages(), 2u);
}

// A GIF past the decoding budget is refused with the reason before any frame is made;
// the frames loaded before stay.
TEST_F(DynamicHandler, AGifPastTheDecodingBudgetIsRefusedAndTheOldFramesStay) {
    ASSERT_TRUE(handler->setGifImage(writeGif({frameOf(4, 4, 1), frameOf(4, 4, 2)}, {0.1, 0.1})));
    // One 16384 × 16384 frame and 10000 frames of 160 × 160 are both over the budget. Each must
    // fail with a reason containing "over the", while the 4 × 4 two-frame state stays.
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
    // No result images exist before anything is loaded.
    EXPECT_FALSE(handler->getResultImages().has_value());
    const std::vector<RGBAImage> frames = {frameOf(6, 4, 1), frameOf(6, 4, 2)};
    ASSERT_TRUE(handler->setGifImage(writeGif(frames, {0.1, 0.2}, 4)));
    const char* rule = "@adjust brightness 0.25";
    ASSERT_TRUE(handler->setFilterWithConfig(rule));
    auto result = handler->getResultImages();
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->images.size(), 2u);
    // The expected delays are float literals widened to double, matching delays stored in single
    // precision; the double 0.1 would not compare equal.
    EXPECT_EQ(result->delayTimes, (std::vector<double>{0.1f, 0.2f}));
    for (size_t i = 0; i < 2; ++i) {
        // The reference is the same rule run on each source frame by the engine's one-shot filter
        // function at intensity 1, compared within a tolerance; the next check confirms the rule
        // changed the frame.
        auto expected = ZAV::zavFilterUIImageWithEffectString(imageOf(frames[i]), rule, 1.0f);
        EXPECT_TRUE(imagesNear(pixelsOf(result->images[i]), pixelsOf(expected), 6, 4, 1)) << i;
        EXPECT_NE(pixelsOf(result->images[i]), frames[i].pixels);
    }
    EXPECT_EQ(handler->getHandlerIOS()->bufferLength(), 0u);  // the CPU copy is off again

    const std::string out = dir + "/out.gif";
    // A negative loop count comes back as 0 in the written file, and the delays and the first
    // frame's pixels survive the round trip.
    ASSERT_TRUE(handler->saveAsGif(out, -5));
    GifAnimation back;
    std::string error;
    ASSERT_TRUE(decodeGIFFile(out, back, &error)) << error;
    EXPECT_EQ(back.loopCount, 0);
    ASSERT_EQ(back.frames.size(), 2u);
    EXPECT_DOUBLE_EQ(back.delays[1], 0.2);
    EXPECT_EQ(back.frames[0].pixels, pixelsOf(result->images[0]));

    {
        LogCapture log;
        // An unknown rule is refused and logged with its text.
        EXPECT_FALSE(handler->setFilterWithConfig("@nonsense 1 2 3"));
        EXPECT_TRUE(log.contains("Invalid Filter Config: @nonsense 1 2 3"));
    }
    // With the textures cleared there is nothing to save, so saveAsGif fails, logs the failure and
    // writes no file.
    handler->clearTextures();
    LogCapture log;
    EXPECT_FALSE(handler->saveAsGif(dir + "/none.gif", 0));
    EXPECT_TRUE(log.contains("Save as gif failed!..."));
    EXPECT_FALSE(fs::exists(dir + "/none.gif"));
}

TEST_F(DynamicHandler, AGifCutShortKeepsTheFramesBeforeTheCut) {
    const std::vector<RGBAImage> frames = {frameOf(6, 6, 1), frameOf(6, 6, 2), frameOf(6, 6, 3)};
    const std::string path = writeGif(frames, {0.1, 0.1, 0.1});
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readFile(path, bytes, nullptr));
    // Find where the last frame's graphics control starts and cut there plus a little.
    size_t last = 0;
    // 0x21 0xF9 is the GIF extension introducer followed by the graphic control label; the loop
    // keeps the last offset where that pair occurs.
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0x21 && bytes[i + 1] == 0xF9) last = i;
    ASSERT_GT(last, 0u);
    // Keeping 20 bytes past that offset leaves the third frame incomplete.
    bytes.resize(last + 20);
    ASSERT_TRUE(writeFileAtomically(dir + "/cut.gif", bytes, nullptr));
    LogCapture log;
    ASSERT_TRUE(handler->setGifImage(dir + "/cut.gif"));
    // The decoder keeps the two complete frames and logs where it stopped, and the second frame is
    // shown intact after a jump.
    EXPECT_EQ(handler->totalImages(), 2u);
    EXPECT_TRUE(log.contains("GIF decoding stopped after 2 frames"));
    ASSERT_TRUE(handler->jumpToFrame(1));
    EXPECT_EQ(shown(), frames[1].pixels);
}
