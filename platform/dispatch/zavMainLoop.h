#pragma once
// The main thread's run loop: posted blocks, delayed blocks, repeating timers
// and display links, all run on the main thread while it runs the loop
// (runUntil). Times come from a clock: the real monotonic clock, or a manual
// clock that tests advance.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since an arbitrary origin; never goes back.
    virtual double now() const = 0;
};

class RealClock : public Clock {
public:
    double now() const override;
};

// A clock that moves only when told to.
class ManualClock : public Clock {
public:
    double now() const override;
    // Moves the clock forward (negative steps are ignored) and wakes the main loop.
    void advance(double seconds);

private:
    mutable std::mutex m_mutex;
    double m_now = 0.0;
};

class MainLoop {
public:
    using Block = std::function<void()>;
    using FrameCallback = std::function<void(double timestamp)>;
    using Id = int;

    // The loop of the process's main thread.
    static MainLoop& main();
    // Whether the calling thread is the process's main thread.
    static bool isMainThread();

    // Replaces the clock (null restores the real one); timers keep their due times.
    void setClock(std::shared_ptr<Clock> clock);
    std::shared_ptr<Clock> clock() const;

    // Runs the block on the main thread at the loop's next turn (FIFO).
    void post(Block block);
    // Runs the block once, delay seconds of the loop's clock from now.
    Id postAfter(double delay, Block block);
    // Runs the block every interval seconds (first after one interval); 0 when interval <= 0.
    Id addTimer(double interval, Block block);
    // Calls back once per frame of the given rate with the frame's time.
    Id addDisplayLink(FrameCallback callback, int framesPerSecond = 60);
    // Cancels a delayed block, a timer or a display link; unknown ids are ignored.
    void cancel(Id id);

    // Runs the loop on the calling (main) thread until the predicate holds or the
    // timeout (real time) passes; returns the predicate's last value. Called off
    // the main thread it runs nothing and returns false after an error message.
    bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);
    // Runs what is due now (posted blocks, due timers and frames), then returns.
    void runPending();
    // The same; whether anything ran.
    bool runPendingReported();

    // Wakes a waiting loop (the manual clock calls this when it moves).
    void wake();

private:
    MainLoop();
    struct Timed {
        double due = 0.0;
        double interval = 0.0;  // 0: once
        Block block;
        FrameCallback frame;
    };
    bool runDue();
    double nextDueLocked() const;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Block> m_posted;
    std::map<Id, Timed> m_timed;
    std::shared_ptr<Clock> m_clock;
    Id m_nextId = 1;
    bool m_woken = false;
};

}  // namespace platform
