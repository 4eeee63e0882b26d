// An exception escaping a queued block or a command (std::bad_alloc for a
// picture too large for memory, typically) is reported and the work goes on;
// a command's promise is rejected. Nothing ends the process.

#include <atomic>
#include <new>
#include <stdexcept>

#include "platform/host/zavHost.h"
#include "platform/dispatch/zavMainLoop.h"
#include "platform/dispatch/zavSerialQueue.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using namespace zavtest;

namespace {

// Two kinds of escaping exception are tested, std::bad_alloc and a std::runtime_error, and each
// has its own log wording; the third block setting after shows the queue thread went on past both.
TEST(FailureBoundary, QueueReportsAThrowingBlockAndGoesOn) {
    LogCapture log;
    SerialQueue queue("boundary.test");
    std::atomic<bool> after{false};
    queue.async([] { throw std::bad_alloc(); });
    queue.async([] { throw std::runtime_error("broken"); });
    queue.async([&] { after = true; });
    // The queue is serial, so an empty sync returns only after every block queued before it has
    // run; the checks below rely on that ordering rather than on a sleep.
    queue.sync([] {});
    EXPECT_TRUE(after.load());
    EXPECT_TRUE(log.contains("boundary.test: a block ran out of memory and was abandoned"));
    EXPECT_TRUE(log.contains("boundary.test: a block failed and was abandoned: broken"));
    // sync still hands the block's exception to its caller.
    EXPECT_THROW(queue.sync([] { throw std::bad_alloc(); }), std::bad_alloc);
}

TEST(FailureBoundary, MainLoopReportsAThrowingBlockAndGoesOn) {
    LogCapture log;
    bool after = false;
    // The throwing block is posted first, so runUntil can only see after become true if the loop
    // kept running blocks after reporting the bad_alloc.
    MainLoop::main().post([] { throw std::bad_alloc(); });
    MainLoop::main().post([&] { after = true; });
    EXPECT_TRUE(MainLoop::main().runUntil([&] { return after; }, kEventWait));
    EXPECT_TRUE(log.contains("main loop: a block ran out of memory"));
}

class Greedy : public NativeModule {
public:
    std::string moduleName() const override { return "Greedy"; }
    std::map<std::string, CommandFn> methods() override {
        // The command throws instead of settling its promise; the test expects the host to turn
        // that into a rejection with code ERROR and a message naming the method.
        return {{"grab", [](const Json&, const Promise&) { throw std::bad_alloc(); }}};
    }
};

TEST(FailureBoundary, CommandOutOfMemoryRejectsItsPromise) {
    LogCapture log;
    std::vector<Json> lines;
    Host host([&](const Json& line) { lines.push_back(line); });
    host.registerModule(std::make_shared<Greedy>());
    std::string error;
    Promise p = host.callCommand("Greedy", "grab", Json::array(), "p1", &error);
    // The rejection reaches the output callback through the main loop, so the loop is pumped until
    // the first line arrives.
    ASSERT_TRUE(MainLoop::main().runUntil([&] { return !lines.empty(); }, kEventWait));
    const Json& line = lines.front();
    EXPECT_EQ(line.value("promise", ""), "p1");
    ASSERT_TRUE(line.contains("reject")) << line.dump();
    EXPECT_EQ(line["reject"]["code"], "ERROR");
    EXPECT_EQ(line["reject"]["message"], "grab: out of memory");
    EXPECT_TRUE(log.contains("grab: out of memory"));
}

}  // namespace
