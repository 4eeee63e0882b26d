// The host script's "advance" action steps a manual clock one refresh at a
// time, waiting for the work frames started.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dispatch/zavDisplayLink.h"
#include "platform/host/zavHost.h"
#include "platform/host/zavHostScript.h"
#include "platform/dispatch/zavMainLoop.h"

using namespace platform;

namespace {

class HostAdvanceTest : public ::testing::Test {
protected:
    void TearDown() override {
        MainLoop::main().setClock(nullptr);
        MainLoop::main().runPending();
    }
};

TEST_F(HostAdvanceTest, AdvanceStepsTheManualClockFrameByFrameAndWaitsForFrameWork) {
    auto clock = std::make_shared<ManualClock>();
    MainLoop::main().setClock(clock);
    Host host([](const Json&) {});
    HostScript script(host, [](const std::string&) {});
    std::atomic<int> finished{0};
    int ticks = 0;
    std::vector<std::thread> workers;
    // Each frame starts work on another thread that takes a while; the step waits for it.
    auto link = DisplayLink::create([&](DisplayLink&) {
        ++ticks;
        DisplayLink::addFrameWork(1);
        workers.emplace_back([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++finished;
            DisplayLink::addFrameWork(-1);
        });
    });
    std::string reason;
    EXPECT_EQ(script.run({R"({"advance": 0.25})"}, &reason), 0) << reason;
    EXPECT_EQ(ticks, 15);
    EXPECT_EQ(finished.load(), 15);  // every frame's work was done when the action returned
    EXPECT_NEAR(clock->now(), 0.25, 1e-9);
    EXPECT_EQ(script.run({R"({"advance": 0.1, "fps": 30})"}, &reason), 0) << reason;
    EXPECT_NEAR(clock->now(), 0.35, 1e-9);
    EXPECT_EQ(ticks, 18);
    link->invalidate();
    for (auto& t : workers) t.join();
    EXPECT_EQ(DisplayLink::frameWork(), 0);
}

TEST_F(HostAdvanceTest, AdvanceNeedsTheManualClockAndSeconds) {
    Host host([](const Json&) {});
    HostScript script(host, [](const std::string&) {});
    std::string reason;
    EXPECT_NE(script.run({R"({"advance": 0.1})"}, &reason), 0);
    EXPECT_NE(reason.find("--manual-clock"), std::string::npos) << reason;
    MainLoop::main().setClock(std::make_shared<ManualClock>());
    EXPECT_NE(script.run({R"({"advance": "soon"})"}, &reason), 0);
    EXPECT_NE(script.run({R"({"advance": -1})"}, &reason), 0);
}

}  // namespace
