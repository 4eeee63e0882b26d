// The main thread's run loop: posted blocks, delayed blocks, repeating timers and display links, all run on
// the main thread while it runs the loop (runUntil).

#include "platform/dispatch/zavMainLoop.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "platform/dispatch/zavBlockGuard.h"
#include "source/common/zavLog.h"

namespace platform {

namespace {

// Static initialisation runs on the process's main thread, before main().
const std::thread::id kMainThreadId = std::this_thread::get_id();

}  // namespace

double RealClock::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double ManualClock::now() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_now;
}

void ManualClock::advance(double seconds) {
    // The negated test turns away zero, negative steps and NaN alike, so the clock never goes back
    // and a wasted wake is avoided.
    if (!(seconds > 0.0)) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += seconds;
    }
    // The wake comes after the lock is released: runUntil does not turn a manual clock's due times
    // into real waits, so without it a step would only be noticed at the loop's next
    // five-millisecond look.
    MainLoop::main().wake();
}

MainLoop::MainLoop() : m_clock(std::make_shared<RealClock>()) {}

MainLoop& MainLoop::main() {
    static MainLoop* loop = new MainLoop();  // lives until the process ends
    return *loop;
}

bool MainLoop::isMainThread() { return std::this_thread::get_id() == kMainThreadId; }

void MainLoop::setClock(std::shared_ptr<Clock> clock) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Due times set under the old clock are compared unchanged against the new clock's now.
        m_clock = clock ? std::move(clock) : std::make_shared<RealClock>();
    }
    wake();
}

std::shared_ptr<Clock> MainLoop::clock() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clock;
}

void MainLoop::post(Block block) {
    if (!block) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posted.push_back(std::move(block));
        // The flag is set under the lock, so a loop about to wait sees it and does not sleep
        // through the block.
        m_woken = true;
    }
    m_wake.notify_all();
}

MainLoop::Id MainLoop::postAfter(double delay, Block block) {
    if (!block) return 0;
    Id id;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = m_nextId++;
        Timed t;
        // A negative delay becomes zero: the block is due at once and runs at the next turn, after
        // that turn's posted blocks.
        t.due = m_clock->now() + std::max(0.0, delay);
        t.block = std::move(block);
        m_timed.emplace(id, std::move(t));
        m_woken = true;
    }
    m_wake.notify_all();
    return id;
}

MainLoop::Id MainLoop::addTimer(double interval, Block block) {
    // The negated test also refuses NaN; 0 can stand for "nothing added" because ids start at 1.
    if (!block || !(interval > 0.0)) return 0;
    Id id;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = m_nextId++;
        Timed t;
        t.due = m_clock->now() + interval;
        t.interval = interval;
        t.block = std::move(block);
        m_timed.emplace(id, std::move(t));
        m_woken = true;
    }
    m_wake.notify_all();
    return id;
}

MainLoop::Id MainLoop::addDisplayLink(FrameCallback callback, int framesPerSecond) {
    if (!callback || framesPerSecond <= 0) return 0;
    Id id;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = m_nextId++;
        Timed t;
        t.interval = 1.0 / framesPerSecond;
        // Frames fall on whole multiples of the interval, the next one after now.
        t.due = (std::floor(m_clock->now() / t.interval) + 1.0) * t.interval;
        t.frame = std::move(callback);
        m_timed.emplace(id, std::move(t));
        m_woken = true;
    }
    m_wake.notify_all();
    return id;
}

void MainLoop::cancel(Id id) {
    Timed dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_timed.find(id);
        if (it == m_timed.end()) return;
        dropped = std::move(it->second);
        m_timed.erase(it);
    }
    // `dropped` goes here, outside the lock: what its block holds may post, wake the
    // loop or end frame work as it is destroyed.
}

void MainLoop::wake() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_woken = true;
    }
    m_wake.notify_all();
}

double MainLoop::nextDueLocked() const {
    double next = std::numeric_limits<double>::infinity();
    for (const auto& [id, t] : m_timed) next = std::min(next, t.due);
    return next;
}

bool MainLoop::runDue() {
    std::deque<Block> posted;
    std::vector<std::pair<Id, double>> due;
    double now;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The posted queue is swapped out, so blocks posted while these run wait for the next
        // turn, and nothing runs with the lock held.
        posted.swap(m_posted);
        now = m_clock->now();
        for (const auto& [id, t] : m_timed)
            if (t.due <= now + 1e-9) due.emplace_back(id, t.due);  // clock sums drift by ulps
    }
    for (Block& b : posted) runBlockGuarded(b, "main loop");
    // Due entries are run earliest first, while the map orders them by id; std::sort leaves the
    // order of equal due times unspecified.
    std::sort(due.begin(), due.end(), [](auto& a, auto& b) { return a.second < b.second; });
    for (const auto& [id, when] : due) {
        Block block;
        FrameCallback frame;
        double frameTime = 0.0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_timed.find(id);
            if (it == m_timed.end()) continue;  // cancelled by an earlier block
            Timed& t = it->second;
            if (t.frame) {
                // A display link skips the frames it missed, as a display does.
                frameTime = std::floor(now / t.interval + 1e-9) * t.interval;
                t.due = frameTime + t.interval;
                frame = t.frame;
            } else if (t.interval > 0.0) {
                // The next due time follows the previous one, keeping the timer's phase; a timer
                // behind by several intervals is set to now, so it runs once more at the next turn
                // rather than once per missed interval.
                t.due = std::max(t.due + t.interval, now);
                block = t.block;
            } else {
                // A one-shot block is moved out and erased before it runs, so cancelling its own
                // id from inside does nothing.
                block = std::move(t.block);
                m_timed.erase(it);
            }
        }
        if (frame) runBlockGuarded([&] { frame(frameTime); }, "main loop");
        if (block) runBlockGuarded(block, "main loop");
    }
    // Anything run makes runUntil look at its predicate again at once instead of waiting.
    return !posted.empty() || !due.empty();
}

void MainLoop::runPending() {
    if (!isMainThread()) {
        ZAV_LOG_ERROR("MainLoop: runPending called off the main thread");
        return;
    }
    runDue();
}

bool MainLoop::runPendingReported() {
    if (!isMainThread()) {
        ZAV_LOG_ERROR("MainLoop: runPending called off the main thread");
        return false;
    }
    return runDue();
}

bool MainLoop::runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    if (!isMainThread()) {
        ZAV_LOG_ERROR("MainLoop: runUntil called off the main thread");
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A predicate already true returns before anything runs.
        if (predicate && predicate()) return true;
        if (runDue()) continue;
        if (std::chrono::steady_clock::now() >= deadline) return predicate ? predicate() : false;
        std::unique_lock<std::mutex> lock(m_mutex);
        // A block posted after runDue took the queue is run without waiting.
        if (!m_posted.empty()) continue;
        // Predicates often turn true from other threads, which do not wake the
        // loop: look again at least every few milliseconds.
        auto until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
        const double next = nextDueLocked();
        // With a manual clock, due times are not real waits: the loop sleeps until advance wakes
        // it or the five milliseconds pass.
        const bool manual = dynamic_cast<ManualClock*>(m_clock.get()) != nullptr;
        if (!manual && next != std::numeric_limits<double>::infinity()) {
            // An overdue timer gives a wait of zero, so the loop does not sleep before running it.
            const double wait = std::max(0.0, next - m_clock->now());
            const auto at = std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(wait));
            until = std::min(until, at);
        }
        m_wake.wait_until(lock, until, [this] { return m_woken; });
        // The flag is cleared under the lock after each wait; a wake that came while the loop was
        // running stays set, so the next wait returns at once and the wake is not lost.
        m_woken = false;
    }
}

}  // namespace platform
