// The video player and its view handler on a manual clock: the frame shown at
// each refresh, pause, looks, display modes, failures that always answer.

#include <atomic>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "platform/dispatch/zavDisplayLink.h"
#include "platform/gl/zavGLView.h"
#include "source/common/zavImageHandler.h"
#include "platform/dispatch/zavMainLoop.h"
#include "tests/support/zavManualClockTest.h"
#include "ios/interfaces/core/zavAppImage.h"
#include "ios/interfaces/core/zavImageEffectFilter.h"
#include "ios/interfaces/core/zavImageOrientation.h"
#include "ios/interfaces/core/zavImageTextures.h"
#include "ios/interfaces/core/zavProcessingContext.h"
#include "tests/support/zavTestSupport.h"
#include "tests/support/zavVideoFixtures.h"
#include "ios/interfaces/video/zavVideoPlayer.h"
#include "ios/interfaces/video/zavVideoPlayerViewHandler.h"

using namespace platform;
using namespace ZAV;

namespace {

class EndDelegate : public ZAVVideoPlayerDelegate {
public:
    void videoPlayingComplete(ZAVVideoPlayer& player, const std::shared_ptr<PlayerItem>&) override {
        ++ends;
        if (loop) player.restart();
    }
    bool respondsToVideoResolutionChanged() const override { return true; }
    void videoResolutionChanged(Size size) override { resolution = size; }
    int ends = 0;
    bool loop = true;
    Size resolution;
};

class VideoPlayerTest : public zavtest::ManualClockTest {
protected:
    void TearDown() override {
        if (handler) handler->clear();
        handler.reset();
        settle();
        ManualClockTest::TearDown();
    }
    // Starts the clip in a view of the given size; returns the start's error.
    ErrorPtr start(const std::string& path, double width, double height, int mode = 0) {
        view = std::make_shared<GLView>(Rect{0, 0, width, height});
        handler = ZAVVideoPlayerViewHandler::initWithGLKView(view);
        handler->setViewDisplayMode(mode);
        handler->videoPlayer()->setPlayerDelegate(delegate);
        std::atomic<bool> done{false};
        ErrorPtr result;
        handler->startWithAsset(Asset::create(path), [&](ErrorPtr e) {
            result = e;
            done = true;
        });
        EXPECT_TRUE(zavtest::waitOnMain([&] { return done.load(); }));
        return result;
    }
    // Waits until frames flow (probing done), then settles.
    void waitLoaded() {
        EXPECT_TRUE(zavtest::waitOnMain([&] { return handler->videoPlayer()->loadingStatus.load() == 1; }));
        settle();
    }
    // The shown pixel at the centre (RGBA), or -1s when nothing was presented.
    std::array<int, 4> centre(int x = -1, int y = -1) {
        int w = 0, h = 0;
        auto px = view->snapshot(&w, &h);
        if (px.empty()) return {-1, -1, -1, -1};
        if (x < 0) x = w / 2;
        if (y < 0) y = h / 2;
        const size_t i = (static_cast<size_t>(y) * w + x) * 4;
        return {px[i], px[i + 1], px[i + 2], px[i + 3]};
    }
    int shownFrame() { return zavtest::frameIndexOfLevel(centre()[1]); }

    std::shared_ptr<GLView> view;
    std::shared_ptr<ZAVVideoPlayerViewHandler> handler;
    std::shared_ptr<EndDelegate> delegate = std::make_shared<EndDelegate>();
};

TEST_F(VideoPlayerTest, ShowsTheFrameDueAtEachRefreshPausesAndLoops) {
    const std::string clip = zavtest::makeClip({});
    ASSERT_EQ(start(clip, 32, 24), nullptr);
    EXPECT_DOUBLE_EQ(delegate->resolution.width, 64);
    EXPECT_DOUBLE_EQ(delegate->resolution.height, 48);
    EXPECT_NEAR(handler->videoDuration().seconds(), 1.0, 0.05);
    handler->resume();
    EXPECT_TRUE(handler->isPlaying());
    waitLoaded();
    advance(1.0 / 60);
    EXPECT_EQ(shownFrame(), 1);  // the frame due at the next refresh (2/60 s)
    advance(0.5 - 1.0 / 60);
    // At 0.5 s the refresh shows the frame due at 0.5 + 1/60 s.
    EXPECT_EQ(shownFrame(), 15);
    handler->pause();
    EXPECT_FALSE(handler->isPlaying());
    const size_t presented = view->displayCount();
    advance(0.25);
    EXPECT_EQ(shownFrame(), 15);  // pause holds the picture
    EXPECT_EQ(view->displayCount(), presented);
    handler->resume();
    advance(0.5);
    EXPECT_EQ(delegate->ends, 1);  // the end came and the delegate restarted the item
    advance(0.1);
    EXPECT_LE(shownFrame(), 5);
    EXPECT_TRUE(handler->isPlaying());
}

// Refresh by refresh: each one that has a newer frame due presents it, none is dropped
// or shown late, and a refresh with nothing new presents nothing.
TEST_F(VideoPlayerTest, EveryRefreshPresentsTheFrameDueAndOnlyThat) {
    const std::string clip = zavtest::makeClip({});
    ASSERT_EQ(start(clip, 32, 24), nullptr);
    handler->resume();
    waitLoaded();
    size_t presented = view->displayCount();
    for (int n = 1; n < 28; ++n) {
        advance(1.0 / 60);
        // The refresh at n/60 s shows the frame due at the next one, (n + 1)/60 s, of a 30 fps clip.
        const int due = (n + 1) / 2;
        const bool fresh = n % 2 == 1;
        EXPECT_EQ(shownFrame(), due) << "refresh " << n;
        EXPECT_EQ(view->displayCount(), presented + (fresh ? 1 : 0)) << "refresh " << n;
        presented = view->displayCount();
    }
}

TEST_F(VideoPlayerTest, ALooksPixelsMatchTheEngineOnTheSameFrame) {
    const std::string clip = zavtest::makeClip({});
    const char* rule = "@adjust brightness 0.25 @adjust contrast 1.4";
    ASSERT_EQ(start(clip, 16, 16), nullptr);
    handler->resume();
    waitLoaded();
    advance(0.2);
    handler->pause();
    settle();
    const auto plain = centre();
    const int frame = zavtest::frameIndexOfLevel(plain[1]);
    // The same frame again, through the look.
    handler->setFilterWithConfig(rule);
    handler->videoPlayer()->avPlayer()->seekToTime(MediaTime::makeWithSeconds(frame / 30.0, 600));
    // A single refresh shows the sought frame (paused: the time stays on it).
    handler->videoPlayer()->displayLink()->setPaused(false);
    advance(1.0 / 60);
    const auto filtered = centre();

    // The engine over the unfiltered frame's pixels.
    zavtest::testContext()->makeCurrent();
    ZAVImageHandler engine;
    std::vector<uint8_t> input(4 * 4 * 4);
    for (size_t i = 0; i < input.size(); i += 4) {
        input[i] = plain[0];
        input[i + 1] = plain[1];
        input[i + 2] = plain[2];
        input[i + 3] = 255;
    }
    ASSERT_TRUE(engine.initWithRawBufferData(input.data(), 4, 4, 3, false));
    ZAVMutipleEffectFilter* f = zavCreateEffectFilter(rule, 1.0f);
    ASSERT_NE(f, nullptr);
    engine.addFilter(f);
    engine.runFilters();
    std::vector<uint8_t> out(4 * 4 * 4);
    ASSERT_TRUE(engine.readResultPixels(out.data(), 3));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(filtered[c], out[c], 2) << "channel " << c;
    EXPECT_GT(std::abs(filtered[1] - plain[1]), 5);  // the look did change the picture
    engine.clearFilters(true);
    engine.releaseBuffers();
}

TEST_F(VideoPlayerTest, DisplayModesPlaceTheFrame) {
    const std::string clip = zavtest::makeClip({});
    struct Case {
        int mode;
        bool topRowsClear;
    };
    // A 4:3 frame in a square view: fit leaves bands above and below, fill and stretch cover it.
    for (Case c : {Case{2, true}, Case{1, false}, Case{0, false}}) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(start(clip, 40, 40, c.mode), nullptr);
        handler->resume();
        waitLoaded();
        advance(2.0 / 60);
        EXPECT_EQ(centre(20, 20)[3], 255);
        EXPECT_EQ(centre(20, 2)[3], c.topRowsClear ? 0 : 255);
        EXPECT_EQ(centre(20, 37)[3], c.topRowsClear ? 0 : 255);
        if (c.mode == 2) {
            const Rect area = handler->viewArea();
            EXPECT_DOUBLE_EQ(area.y, 5);
            EXPECT_DOUBLE_EQ(area.height, 30);
        }
        handler->clear();
        settle();
    }
}

TEST_F(VideoPlayerTest, AZeroRatioKeepsThePreviousAreaAndABadModeIsLogged) {
    view = std::make_shared<GLView>(Rect{0, 0, 40, 40});
    handler = ZAVVideoPlayerViewHandler::initWithGLKView(view);
    handler->setViewDisplayMode(2);
    handler->_updateViewArea(2.0f);
    const Rect area = handler->viewArea();
    EXPECT_DOUBLE_EQ(area.height, 20);
    for (float r : {0.0f, NAN, INFINITY, -1.0f}) {
        handler->setViewDisplayMode(1);
        handler->_updateViewArea(r);
        EXPECT_DOUBLE_EQ(handler->viewArea().height, area.height);
        EXPECT_TRUE(handler->shouldResetViewport());
    }
    zavtest::LogCapture log;
    handler->setViewDisplayMode(5);
    handler->_updateViewArea(2.0f);
    EXPECT_TRUE(log.contains("Error occured, please check the code..."));
}

TEST_F(VideoPlayerTest, StartsThatCannotPlayAlwaysAnswer) {
    const std::string sources[] = {zavtest::makeAudioOnly(), zavtest::makeRandomBytes(),
                                   zavtest::videoTempDir() + "/missing.mp4"};
    for (const std::string& s : sources) {
        SCOPED_TRACE(s);
        EXPECT_NE(start(s, 16, 16), nullptr);
        handler->clear();
    }
    // No asset at all: at once, with "InvalidURL".
    zavtest::LogCapture log;
    ErrorPtr error;
    handler->startWithAsset(nullptr, [&](ErrorPtr e) { error = e; });
    ASSERT_TRUE(error);  // a cleared handler has no player: it says so at once
    view = std::make_shared<GLView>(Rect{0, 0, 8, 8});
    handler = ZAVVideoPlayerViewHandler::initWithGLKView(view);
    error.reset();
    handler->startWithAsset(nullptr, [&](ErrorPtr e) { error = e; });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "InvalidURL");
    EXPECT_TRUE(log.contains("Invalid URL for player..."));
}

TEST_F(VideoPlayerTest, APlayerClearedWhileStartingCountsAsGone) {
    view = std::make_shared<GLView>(Rect{0, 0, 8, 8});
    handler = ZAVVideoPlayerViewHandler::initWithGLKView(view);
    auto player = handler->videoPlayer();
    std::atomic<bool> done{false};
    ErrorPtr error;
    player->startWithAsset(Asset::create(zavtest::makeClip({})), [&](ErrorPtr e) {
        error = e;
        done = true;
    });
    player->clear();
    ASSERT_TRUE(zavtest::waitOnMain([&] { return done.load(); }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "❌The Player Become Nil!!");
}

TEST_F(VideoPlayerTest, AQuarterTurnedSourceReportsItsSizeExchanged) {
    zavtest::ClipOptions o;
    o.rotate = 90;
    ASSERT_EQ(start(zavtest::makeClip(o), 24, 32), nullptr);
    EXPECT_DOUBLE_EQ(delegate->resolution.width, 48);
    EXPECT_DOUBLE_EQ(delegate->resolution.height, 64);
    EXPECT_TRUE(handler->videoPlayer()->reverseTargetSize());
}

}  // namespace
