// Tests of the worker pool and of owned worker threads: jobs, growth up to the bound, nested waits,
// draining, threads handed over by owners that end on them.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/zavAddressSpace.h"
#include "tests/support/zavExitTestSupport.h"
#include "platform/dispatch/zavSerialQueue.h"
#include "tests/support/zavTestSupport.h"
#include "platform/dispatch/zavWorkerPool.h"
#include "platform/dispatch/zavWorkerThread.h"

using platform::SerialQueue;
using platform::WorkerPool;
using platform::WorkerThread;

namespace {

// A gate that jobs wait at until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, zavtest::kEventWait, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Sets the process's address-space limit (its soft limit: it can be raised again) to what
// it has mapped and a few megabytes more, too little for a thread's stack (8 MB), or lifts it.
void leaveNoRoomForAThread(bool noRoom = true) {
    struct rlimit limit {};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = noRoom ? rlim_t(platform::addressSpaceInUse() + (4u << 20)) : limit.rlim_max;
    setrlimit(RLIMIT_AS, &limit);
}

// Waits (at most the event wait) until the pool has no job queued or running.
bool poolIdle(const WorkerPool& pool) {
    return zavtest::waitFor([&] { return pool.pendingJobs() == 0; });
}

TEST(WorkerPool, JobsRunOffTheCallerAndABusyPoolGrowsForTheNextJob) {
    WorkerPool pool;
    Gate gate;
    std::promise<std::thread::id> first, second;
    pool.run([&] {
        first.set_value(std::this_thread::get_id());
        gate.wait();
    });
    // The first job holds its worker: the second needs (and gets) a worker of its own.
    pool.run([&] { second.set_value(std::this_thread::get_id()); });
    auto f = first.get_future(), s = second.get_future();
    ASSERT_EQ(s.wait_for(zavtest::kEventWait), std::future_status::ready);
    ASSERT_EQ(f.wait_for(zavtest::kEventWait), std::future_status::ready);
    const auto a = f.get(), b = s.get();
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::this_thread::get_id());
    EXPECT_EQ(pool.workerCount(), 2u);
    gate.open();
    ASSERT_TRUE(poolIdle(pool));
    // An idle worker takes the next job: no new thread.
    for (int i = 0; i < 10; ++i) {
        pool.run([] {});
        ASSERT_TRUE(poolIdle(pool));
    }
    EXPECT_EQ(pool.workerCount(), 2u);
}

TEST(WorkerPool, AJobMayWaitForAJobItQueues) {
    WorkerPool pool;
    std::promise<int> result;
    pool.run([&] {
        // A load that starts another load and waits for it.
        std::promise<int> inner;
        auto innerDone = inner.get_future();
        pool.run([&] { inner.set_value(7); });
        result.set_value(innerDone.wait_for(zavtest::kEventWait) == std::future_status::ready ? innerDone.get() : -1);
    });
    auto r = result.get_future();
    ASSERT_EQ(r.wait_for(zavtest::kEventWait), std::future_status::ready);
    EXPECT_EQ(r.get(), 7);
}

TEST(WorkerPool, NoMoreWorkersThanTheBoundAndEveryJobRuns) {
    WorkerPool pool;
    Gate gate;
    std::atomic<int> ran{0};
    const size_t jobs = WorkerPool::kMaxWorkers + 10;
    for (size_t i = 0; i < jobs; ++i)
        pool.run([&] {
            gate.wait();
            ++ran;
        });
    EXPECT_EQ(pool.workerCount(), WorkerPool::kMaxWorkers);
    EXPECT_EQ(pool.pendingJobs(), jobs);
    gate.open();
    pool.drain();
    EXPECT_EQ(ran.load(), int(jobs));
}

TEST(WorkerPool, DrainRunsWhatJobsQueueThenJobsRunOnTheCaller) {
    WorkerPool pool;
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i)
        pool.run([&] {
            ++ran;
            pool.run([&] { ++ran; });  // queued while the pool drains
        });
    pool.drain();
    EXPECT_EQ(ran.load(), 10);
    EXPECT_EQ(pool.workerCount(), 0u);
    std::thread::id ranOn;
    pool.run([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(WorkerPool, AThrowingJobIsReportedAndThePoolGoesOn) {
    WorkerPool pool;
    zavtest::LogCapture log;
    std::promise<void> after;
    pool.run([] { throw std::runtime_error("job failed"); });
    pool.run([&] { after.set_value(); });
    auto f = after.get_future();
    ASSERT_EQ(f.wait_for(zavtest::kEventWait), std::future_status::ready);
    ASSERT_TRUE(poolIdle(pool));
    EXPECT_TRUE(log.contains("job failed"));
}

TEST(WorkerPool, AnAdoptedThreadIsJoined) {
    WorkerPool pool;
    std::atomic<bool> ended{false};
    std::thread thread([&] { ended = true; });
    pool.adopt(std::move(thread));
    pool.drain();  // joins it (a joinable thread left over would end the process)
    EXPECT_TRUE(ended.load());
}

TEST(WorkerPool, AThreadHandedOverOnItselfAfterTheDrainIsJoinedByTheNextDrain) {
    std::atomic<bool> ended{false};
    {
        WorkerPool pool;
        pool.drain();
        std::promise<void> handedOver;
        std::mutex m;
        std::unique_lock<std::mutex> hold(m);  // the thread waits until it is held
        std::thread thread;
        thread = std::thread([&] {
            { std::lock_guard<std::mutex> held(m); }
            pool.adopt(std::move(thread));  // no worker is left to join it
            handedOver.set_value();
            ended = true;
        });
        hold.unlock();
        auto h = handedOver.get_future();
        ASSERT_EQ(h.wait_for(zavtest::kEventWait), std::future_status::ready);
        EXPECT_EQ(pool.workerCount(), 0u);
        pool.drain();
        EXPECT_TRUE(ended.load());  // joined: the thread has run to its end
    }  // a thread left joinable in the pool would end the process here
}

TEST(WorkerThread, JoinWaitsForTheThread) {
    std::atomic<bool> ended{false};
    WorkerThread thread([&] {
        std::this_thread::yield();
        ended = true;
    });
    EXPECT_TRUE(thread.joinable());
    EXPECT_FALSE(thread.isCurrent());
    thread.join();
    EXPECT_TRUE(ended.load());
    EXPECT_FALSE(thread.joinable());
    thread.join();  // nothing held: nothing to do
}

TEST(WorkerThread, AnOwnerEndingOnItsOwnThreadHandsItToThePool) {
    // The owner (and with it the thread) is let go on the thread itself: the thread ends
    // and the shared pool joins it.
    struct Owner {
        WorkerThread thread;
    };
    auto owner = std::make_shared<Owner>();
    std::promise<bool> current;
    std::mutex m;
    std::unique_lock<std::mutex> hold(m);  // the thread waits until it is owned
    owner->thread = WorkerThread([&, keep = owner]() mutable {
        { std::lock_guard<std::mutex> owned(m); }
        const bool onIt = keep->thread.isCurrent();
        keep.reset();  // the last reference: ~Owner runs here
        current.set_value(onIt);
    });
    std::weak_ptr<Owner> weak = owner;
    owner.reset();
    hold.unlock();
    auto c = current.get_future();
    ASSERT_EQ(c.wait_for(zavtest::kEventWait), std::future_status::ready);
    EXPECT_TRUE(c.get());
    ASSERT_TRUE(poolIdle(WorkerPool::shared()));
    EXPECT_TRUE(weak.expired());
}

TEST(WorkerThread, AQueueDestroyedByItsOwnBlockIsJoinedByThePool) {
    auto queue = std::make_shared<SerialQueue>("self-ending");
    std::atomic<int> ran{0};
    SerialQueue* raw = queue.get();
    for (int i = 0; i < 20; ++i) raw->async([&] { ++ran; });
    // The block holds the only reference: the queue ends on its own worker.
    std::promise<bool> ended;
    raw->async([&, keep = std::move(queue)]() mutable {
        keep.reset();
        ended.set_value(SerialQueue::current() == nullptr);
    });
    auto e = ended.get_future();
    ASSERT_EQ(e.wait_for(zavtest::kEventWait), std::future_status::ready);
    EXPECT_TRUE(e.get());  // the queue is gone while its last block ends
    EXPECT_EQ(ran.load(), 20);
    // The worker's thread was handed to the pool, which joins it.
    EXPECT_TRUE(poolIdle(WorkerPool::shared()));
}

TEST(WorkerPoolDeathTest, WorkQueuedWhenTheProcessExitsIsFinishedFirst) {
    // A job of the process's pool still running when the process exits, and a block still
    // queued on a global queue, run to their end before the exit completes.
    const auto words = zavtest::wordsWrittenAtExit(
        "pool-exit",
        [](const std::string& dir) {
            WorkerPool::shared().run([dir] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));  // under way at exit
                std::ofstream(dir + "/job") << "done";
            });
            platform::globalQueue(platform::QueuePriority::Low).async([dir] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                std::ofstream(dir + "/block") << "done";
            });
            std::exit(0);
        },
        {"job", "block"});
    for (const auto& [name, word] : words) EXPECT_EQ(word, "done") << name;
}

TEST(WorkerPoolDeathTest, AThreadHandedOverWhileTheQueuesFinishAtExitIsJoinedBeforeTheExit) {
    // The global queues are made before the pool is first used; at exit, once the handlers
    // registered after the queues' have run, their last block lets go of a queue that only
    // its own block holds and waits until that queue's thread has handed itself to the
    // pool. The pool drains after the queues: it joins the thread, which runs to its end
    // before the exit completes.
    const auto words = zavtest::wordsWrittenAtExit(
        "pool-order",
        [](const std::string& dir) {
            auto& low = platform::globalQueue(platform::QueuePriority::Low);
            low.sync([] {});
            zavtest::openExitGateAtExit();
            WorkerPool::shared().run([] {});
            low.async([gate = zavtest::exitGate()] { gate.wait(); });
            auto queue = std::make_shared<SerialQueue>("handed over at exit");
            low.async([dir, queue = std::move(queue)]() mutable {
                auto handed = std::make_shared<std::promise<void>>();
                auto h = handed->get_future();
                SerialQueue* raw = queue.get();
                raw->async([dir, handed, keep = std::move(queue)]() mutable {
                    keep.reset();  // the queue ends on its own thread, which goes to the pool
                    handed->set_value();
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // still under way
                    std::ofstream(dir + "/handed") << "done";
                });
                h.wait();
            });
            std::exit(0);
        },
        {"handed"});
    EXPECT_EQ(words.at("handed"), "done");
}

// The tests of threads that cannot start run in a child of their own (a fresh process) whose
// address-space limit leaves no room for a thread's stack.
const char* const kNoLimitUnderSanitizers =
    "the sanitizers reserve terabytes of address space: no limit can be set under them";

TEST(WorkerThreadDeathTest, AThreadThatCannotStartIsAnErrorThatSaysSo) {
    if (!zavtest::kAddressSpaceLimitsApply) GTEST_SKIP() << kNoLimitUnderSanitizers;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            leaveNoRoomForAThread();
            int code = 2;  // the queue started
            try {
                SerialQueue queue("no room");
            } catch (const std::system_error& e) {
                code = std::string(e.what()).rfind("cannot start a thread: ", 0) == 0 ? 0 : 3;
            }
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(WorkerPoolDeathTest, WithoutRoomForAThreadAJobWaitsForABusyWorkerOrIsRefused) {
    if (!zavtest::kAddressSpaceLimitsApply) GTEST_SKIP() << kNoLimitUnderSanitizers;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            WorkerPool pool;
            // No worker at all: the job is refused at once, and nothing is left queued
            // that no thread would ever run (a drain would wait for it for ever).
            leaveNoRoomForAThread();
            bool refused = false;
            try {
                pool.run([] {});
            } catch (const std::system_error& e) {
                refused = std::string(e.what()).rfind("cannot start a worker thread: ", 0) == 0;
            }
            if (!refused || pool.pendingJobs() != 0) std::_Exit(2);
            // A busy worker: the job waits for it, as at the bound.
            leaveNoRoomForAThread(false);
            Gate gate;
            std::atomic<int> ran{0};
            pool.run([&] {
                gate.wait();
                ++ran;
            });
            leaveNoRoomForAThread();
            pool.run([&] { ++ran; });
            gate.open();
            pool.drain();
            std::_Exit(ran.load() == 2 && pool.workerCount() == 0 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(WorkerPoolDeathTest, AThreadHandedOverWithoutRoomForAWorkerIsJoinedAtTheExit) {
    // An owner let go on its own thread hands the thread to the process's pool, which has
    // no worker and cannot start one: the thread is kept for the drain at exit, where it
    // is joined (before, the failed start escaped the owner's destructor and ended the
    // process).
    if (!zavtest::kAddressSpaceLimitsApply) GTEST_SKIP() << kNoLimitUnderSanitizers;
    const auto words = zavtest::wordsWrittenAtExit(
        "pool-no-room",
        [](const std::string& dir) {
            struct Owner {
                WorkerThread thread;
            };
            auto owner = std::make_shared<Owner>();
            auto handed = std::make_shared<std::promise<void>>();
            auto h = handed->get_future();
            std::mutex m;
            std::unique_lock<std::mutex> hold(m);  // the thread waits until it is owned
            owner->thread = WorkerThread([&m, dir, handed, keep = owner]() mutable {
                { std::lock_guard<std::mutex> owned(m); }
                keep.reset();  // the last reference: ~Owner runs here, on the thread
                handed->set_value();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));  // still under way
                std::ofstream(dir + "/handed") << "done";
            });
            owner.reset();
            leaveNoRoomForAThread();
            hold.unlock();
            h.wait();
            std::exit(0);
        },
        {"handed"});
    EXPECT_EQ(words.at("handed"), "done");
}

}  // namespace
