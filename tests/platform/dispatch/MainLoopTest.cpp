// Tests of the main loop: posted and delayed blocks, timers, display links and runUntil.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/zavDisplayLink.h"
#include "platform/dispatch/zavMainLoop.h"
#include "tests/support/zavManualClockTest.h"
#include "tests/support/zavTestSupport.h"

using platform::MainLoop;
using platform::ManualClock;
using namespace std::chrono_literals;

namespace {

class MainLoopTest : public zavtest::ManualClockTest {};

TEST_F(MainLoopTest, PostedBlocksRunInOrderOnTheMainThread) {
    ASSERT_TRUE(MainLoop::isMainThread());
    std::vector<int> order;
    std::atomic<bool> offMain{false};
    MainLoop::main().post([&] { order.push_back(1); });
    std::thread other([&] {
        offMain = !MainLoop::isMainThread();
        MainLoop::main().post([&] { order.push_back(2); });
    });
    other.join();
    MainLoop::main().post([&] { order.push_back(3); });
    EXPECT_TRUE(offMain.load());
    EXPECT_TRUE(order.empty());  // nothing runs until the loop turns
    EXPECT_TRUE(MainLoop::main().runUntil([&] { return order.size() == 3; }, zavtest::kEventWait));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MainLoopTest, DelayedBlocksTimersAndCancelFollowTheClock) {
    std::vector<std::string> events;
    auto& loop = MainLoop::main();
    loop.postAfter(0.5, [&] { events.push_back("half"); });
    loop.postAfter(0.25, [&] { events.push_back("quarter"); });
    const auto cancelled = loop.postAfter(0.3, [&] { events.push_back("cancelled"); });
    const auto timer = loop.addTimer(0.2, [&] { events.push_back("tick"); });
    loop.cancel(cancelled);
    loop.runPending();
    EXPECT_TRUE(events.empty());
    clock->advance(0.2);
    loop.runPending();
    clock->advance(0.05);
    loop.runPending();
    clock->advance(0.25);
    loop.runPending();
    loop.cancel(timer);
    clock->advance(1.0);
    loop.runPending();
    EXPECT_EQ(events, (std::vector<std::string>{"tick", "quarter", "tick", "half"}));
}

// What a cancelled block holds is let go outside the loop's lock: a hold on frame work
// or a guard that posts as it goes must not find the loop locked by its own thread.
TEST_F(MainLoopTest, CancelledBlocksLetGoOfWhatTheyHoldOutsideTheLoopsLock) {
    auto& loop = MainLoop::main();
    struct PostsWhenGone {
        bool* ran;
        ~PostsWhenGone() {
            bool* flag = ran;
            MainLoop::main().post([flag] { *flag = true; });
        }
    };
    bool posted = false;
    const int workBefore = platform::DisplayLink::frameWork();
    auto hold = std::make_shared<platform::FrameWorkHold>();
    auto guard = std::make_shared<PostsWhenGone>(PostsWhenGone{&posted});
    const auto id = loop.postAfter(10.0, [hold, guard] {});
    EXPECT_EQ(platform::DisplayLink::frameWork(), workBefore + 1);
    hold.reset();
    guard.reset();
    loop.cancel(id);
    EXPECT_EQ(platform::DisplayLink::frameWork(), workBefore);
    EXPECT_TRUE(loop.runUntil([&] { return posted; }, zavtest::kEventWait));
}

TEST_F(MainLoopTest, DisplayLinkFiresOncePerFrameAtFrameTimes) {
    auto& loop = MainLoop::main();
    std::vector<double> frames;
    const auto link = loop.addDisplayLink([&](double t) { frames.push_back(t); }, 60);
    for (int i = 0; i < 3; ++i) {
        clock->advance(1.0 / 60.0);
        loop.runPending();
        loop.runPending();  // a second turn in the same frame fires nothing
    }
    // Five frames missed at once give one late frame, as a display does.
    clock->advance(5.0 / 60.0);
    loop.runPending();
    loop.cancel(link);
    clock->advance(1.0);
    loop.runPending();
    ASSERT_EQ(frames.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(frames[i], (i + 1) / 60.0, 1e-9);
    EXPECT_NEAR(frames[3], 8.0 / 60.0, 1e-9);
}

TEST_F(MainLoopTest, RunUntilTimesOutAndRefusesOtherThreads) {
    EXPECT_FALSE(MainLoop::main().runUntil([] { return false; }, 20ms));
    zavtest::LogCapture log;
    bool result = true;
    std::thread other([&] { result = MainLoop::main().runUntil([] { return true; }, 20ms); });
    other.join();
    EXPECT_FALSE(result);
    EXPECT_TRUE(log.contains("runUntil called off the main thread"));
}

}  // namespace
