#pragma once
// A display link: a callback on the main loop once per frame of the screen's
// refresh rate, driven by the main loop's clock (real or manual). It can be
// paused and resumed, and once invalidated it never calls back again.
// timestamp() is the time of the frame being delivered, duration() the time
// between frames.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/zavMainLoop.h"

namespace platform {

class DisplayLink : public std::enable_shared_from_this<DisplayLink> {
public:
    using Callback = std::function<void(DisplayLink& link)>;

    // A running link on the main loop; framesPerSecond <= 0 gives 60.
    static std::shared_ptr<DisplayLink> create(Callback callback, int framesPerSecond = 60);
    ~DisplayLink();
    DisplayLink(const DisplayLink&) = delete;
    DisplayLink& operator=(const DisplayLink&) = delete;

    // A paused link keeps its place on the loop but skips its frames.
    void setPaused(bool paused);
    bool isPaused() const;
    // Stops the link for good and drops the callback (and what it holds).
    void invalidate();
    bool isValid() const;

    // Clock time of the frame last delivered (0 before the first one).
    double timestamp() const;
    // Seconds between frames.
    double duration() const;

    // Work that frames started and that is still going on (a frame in flight, a
    // decoder filling its frames ahead): a host stepping a manual clock waits until
    // there is none before and after each step, so that what a step shows does not
    // depend on thread timing.
    static void addFrameWork(int delta);
    static int frameWork();

private:
    DisplayLink(Callback callback, int framesPerSecond);
    void tick(double time);

    mutable std::mutex m_mutex;
    Callback m_callback;
    MainLoop::Id m_id = 0;
    double m_duration;
    double m_timestamp = 0.0;
    bool m_paused = false;
    bool m_valid = true;
};

// One piece of frame work held from construction until release() or destruction
// (whichever comes first): a start that frames wait for (a movie loading until its
// first frame can be shown) counts while it goes on.
class FrameWorkHold {
public:
    FrameWorkHold() { DisplayLink::addFrameWork(1); }
    ~FrameWorkHold() { release(); }
    FrameWorkHold(const FrameWorkHold&) = delete;
    FrameWorkHold& operator=(const FrameWorkHold&) = delete;
    void release() {
        if (!m_released.exchange(true)) DisplayLink::addFrameWork(-1);
    }

private:
    std::atomic<bool> m_released{false};
};

}  // namespace platform
