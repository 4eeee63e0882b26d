#pragma once
// Fixture: the main loop runs on a manual clock for the test. step() moves the
// clock and runs what came due; advance() steps it one 60 Hz refresh at a time as
// the host's "advance" does, letting the work each frame starts finish.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "platform/dispatch/zavDisplayLink.h"
#include "platform/dispatch/zavMainLoop.h"
#include "tests/support/zavTestSupport.h"

namespace zavtest {

class ManualClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<platform::ManualClock>();
        platform::MainLoop::main().setClock(clock);
    }
    void TearDown() override {
        platform::MainLoop::main().setClock(nullptr);
        platform::MainLoop::main().runPending();
    }
    void step(double seconds) {
        clock->advance(seconds);
        platform::MainLoop::main().runPending();
    }
    // Until no frame work is left and nothing more is due.
    void settle() {
        do {
            platform::MainLoop::main().runUntil([] { return platform::DisplayLink::frameWork() <= 0; }, kEventWait);
        } while (platform::MainLoop::main().runPendingReported());
    }
    void advance(double seconds) {
        const double start = clock->now();
        const long steps = std::lround(seconds * 60.0);
        for (long i = 0; i < steps; ++i) {
            settle();
            clock->advance(start + static_cast<double>(i + 1) / 60.0 - clock->now());
            platform::MainLoop::main().runPending();
            settle();
        }
    }

    std::shared_ptr<platform::ManualClock> clock;
};

}  // namespace zavtest
