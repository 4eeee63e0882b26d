// Tests of serial queues: order, sync on the worker, nesting, queue-specific values and teardown.

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/zavSerialQueue.h"
#include "tests/support/zavTestSupport.h"

using platform::SerialQueue;

namespace {

TEST(SerialQueue, ThousandBlocksRunInOrderWithoutOverlap) {
    SerialQueue queue("order");
    std::vector<int> seen;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::thread::id worker;
    for (int i = 0; i < 1000; ++i) {
        queue.async([&, i] {
            // fetch_add returns the count before this block came in, so any value other than 0
            // means another block was still running.
            if (inside.fetch_add(1) != 0) overlapped = true;
            worker = std::this_thread::get_id();
            seen.push_back(i);
            std::this_thread::yield();
            inside.fetch_sub(1);
        });
    }
    // The empty sync block runs only after every block queued before it, so seen is complete and
    // can be read once sync returns.
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
    EXPECT_FALSE(overlapped.load());
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(SerialQueue, SyncRunsOnTheWorkerAndRethrows) {
    SerialQueue queue("sync");
    std::thread::id ranOn;
    bool current = false;
    queue.sync([&] {
        ranOn = std::this_thread::get_id();
        // Inside a block, current() is the queue that runs it; outside any block it is nullptr, as
        // the checks below show.
        current = SerialQueue::current() == &queue;
    });
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(current);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(SerialQueue::current(), nullptr);
    // An exception thrown by the block reaches the caller of sync.
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("block failed"); }), std::runtime_error);
    // The queue still works after a block threw.
    int value = 0;
    queue.sync([&] { value = 7; });
    EXPECT_EQ(value, 7);
}

TEST(SerialQueue, NestedSyncOnTheSameQueueRunsInline) {
    SerialQueue queue("nested");
    std::vector<int> order;
    queue.sync([&] {
        order.push_back(1);
        // The inner sync runs at once on the same worker, so the 2 comes between 1 and 3; it does
        // not wait behind the outer block, which is still running.
        queue.sync([&] { order.push_back(2); });
        order.push_back(3);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, SpecificValuesAreSeenOnlyOnTheirQueue) {
    SerialQueue a("a"), b("b");
    int keyA = 0, keyB = 0, valueA = 1;
    // The key is the address of keyA, and the value is set on queue a only.
    a.setSpecific(&keyA, &valueA);
    void* onA = nullptr;
    void* onAForB = nullptr;
    void* onB = nullptr;
    a.sync([&] {
        onA = SerialQueue::getSpecific(&keyA);
        onAForB = SerialQueue::getSpecific(&keyB);
        // Inside b's block, even when it is nested in a's, lookups use b's values, so keyA gives
        // nullptr.
        b.sync([&] { onB = SerialQueue::getSpecific(&keyA); });
    });
    EXPECT_EQ(onA, &valueA);
    EXPECT_EQ(onAForB, nullptr);
    EXPECT_EQ(onB, nullptr);
    // The test thread runs no queue, so no value is found.
    EXPECT_EQ(SerialQueue::getSpecific(&keyA), nullptr);
}

TEST(SerialQueue, DestructionRunsWhatIsQueued) {
    std::atomic<int> ran{0};
    {
        SerialQueue queue("drain");
        // The queue's destructor runs all 50 blocks still queued before it returns, so ran is 50
        // once the scope ends.
        for (int i = 0; i < 50; ++i) queue.async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 50);
}

TEST(SerialQueue, LastReferenceDroppedOnItsOwnWorker) {
    auto queue = std::make_shared<SerialQueue>("self");
    std::promise<bool> done;
    std::future<bool> finished = done.get_future();
    SerialQueue* raw = queue.get();
    std::shared_ptr<SerialQueue> keep = std::move(queue);
    // The block holds the only reference and drops it: the queue is destroyed on its own worker.
    raw->async([keep = std::move(keep), &done]() mutable {
        // This drops the last reference, so the queue is destroyed on its own worker while this
        // block is still running; the promise is set afterwards.
        keep.reset();
        done.set_value(true);
    });
    ASSERT_EQ(finished.wait_for(zavtest::kEventWait), std::future_status::ready);
    EXPECT_TRUE(finished.get());
}

TEST(SerialQueue, GlobalQueuesAreDistinctAndRun) {
    auto& high = platform::globalQueue(platform::QueuePriority::High);
    auto& low = platform::globalQueue(platform::QueuePriority::Low);
    EXPECT_NE(&high, &low);
    // Asking again for the same priority gives back the same queue object.
    EXPECT_EQ(&high, &platform::globalQueue(platform::QueuePriority::High));
    int a = 0, b = 0;
    high.sync([&] { a = 1; });
    low.sync([&] { b = 2; });
    EXPECT_EQ(a + b, 3);
}

}  // namespace
