// Tests of display links: one tick per frame, pausing and invalidation.

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/zavDisplayLink.h"
#include "platform/dispatch/zavMainLoop.h"
#include "tests/support/zavManualClockTest.h"

using platform::DisplayLink;
using platform::MainLoop;
using platform::ManualClock;

namespace {

class DisplayLinkTest : public zavtest::ManualClockTest {};

// At 50 frames a second the duration is 1/50 = 0.02 s, and each 0.02 s step gives one tick stamped
// with the clock's time, 0.02 and then 0.04.
TEST_F(DisplayLinkTest, TicksOncePerFrameWithTimestampAndDuration) {
    std::vector<double> stamps;
    auto link = DisplayLink::create([&](DisplayLink& l) { stamps.push_back(l.timestamp()); }, 50);
    EXPECT_DOUBLE_EQ(link->duration(), 0.02);
    step(0.02);
    step(0.02);
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_NEAR(stamps[0], 0.02, 1e-9);
    EXPECT_NEAR(stamps[1], 0.04, 1e-9);
    // Missed frames are skipped, not queued.
    step(0.1);
    ASSERT_EQ(stamps.size(), 3u);
    // The clock goes from 0.04 to 0.14, five frames' worth, but only one tick comes, stamped 0.14.
    EXPECT_NEAR(stamps[2], 0.14, 1e-9);
    // The callback writes to stamps by reference, so the link is invalidated before stamps goes
    // out of scope.
    link->invalidate();
}

TEST_F(DisplayLinkTest, PausedLinksSkipFramesAndInvalidatedLinksNeverCallAgain) {
    int ticks = 0;
    auto holder = std::make_shared<int>(7);
    // The callback keeps a copy of holder, so the use count shows whether the link still holds the
    // callback.
    auto link = DisplayLink::create([&, holder](DisplayLink&) { ++ticks; });
    link->setPaused(true);
    EXPECT_TRUE(link->isPaused());
    step(1.0 / 60);
    EXPECT_EQ(ticks, 0);
    link->setPaused(false);
    step(1.0 / 60);
    EXPECT_EQ(ticks, 1);
    // Two owners: the test's holder and the callback's copy.
    EXPECT_EQ(holder.use_count(), 2);
    link->invalidate();
    EXPECT_FALSE(link->isValid());
    EXPECT_EQ(holder.use_count(), 1);  // the callback and what it held are gone
    step(1.0 / 60);
    EXPECT_EQ(ticks, 1);
    // Unpausing does not bring back an invalidated link.
    link->setPaused(false);
    step(1.0 / 60);
    EXPECT_EQ(ticks, 1);
}

TEST_F(DisplayLinkTest, ACallbackMayInvalidateItsOwnLink) {
    int ticks = 0;
    std::shared_ptr<DisplayLink> link;
    link = DisplayLink::create([&](DisplayLink& l) {
        ++ticks;
        // The link is invalidated from inside its own tick; the second step finds it invalid and
        // does not call it again.
        l.invalidate();
    });
    step(1.0 / 60);
    step(1.0 / 60);
    EXPECT_EQ(ticks, 1);
}

TEST_F(DisplayLinkTest, PauseFromAnotherThreadIsSafe) {
    std::atomic<int> ticks{0};
    auto link = DisplayLink::create([&](DisplayLink&) { ++ticks; });
    std::thread other([&] {
        // The pause state flips 100 times while the main thread steps frames, and it ends
        // unpaused, so the step after the join must tick.
        for (int i = 0; i < 100; ++i) link->setPaused(i % 2 == 0);
        link->setPaused(false);
    });
    for (int i = 0; i < 20; ++i) step(1.0 / 60);
    other.join();
    step(1.0 / 60);
    EXPECT_GE(ticks.load(), 1);
    link->invalidate();
}

}  // namespace
