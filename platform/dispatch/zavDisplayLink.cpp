// A display link: a callback on the main loop once per frame of the screen's refresh rate, driven by the main
// loop's clock (real or manual).

#include "platform/dispatch/zavDisplayLink.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<int> g_frameWork{0};
}  // namespace

void DisplayLink::addFrameWork(int delta) {
    // A host waiting on the main loop for the work to end is woken when it does, not
    // at the loop's next look at its predicates.
    if (g_frameWork.fetch_add(delta) + delta <= 0 && delta < 0) MainLoop::main().wake();
}
int DisplayLink::frameWork() { return g_frameWork.load(); }

DisplayLink::DisplayLink(Callback callback, int framesPerSecond)
    : m_callback(std::move(callback)), m_duration(1.0 / (framesPerSecond > 0 ? framesPerSecond : 60)) {}

std::shared_ptr<DisplayLink> DisplayLink::create(Callback callback, int framesPerSecond) {
    std::shared_ptr<DisplayLink> link(new DisplayLink(std::move(callback), framesPerSecond));
    std::weak_ptr<DisplayLink> weak = link;
    const MainLoop::Id id = MainLoop::main().addDisplayLink(
        [weak](double time) {
            if (auto l = weak.lock()) l->tick(time);
        },
        framesPerSecond > 0 ? framesPerSecond : 60);
    std::lock_guard<std::mutex> lock(link->m_mutex);
    link->m_id = id;
    return link;
}

DisplayLink::~DisplayLink() { invalidate(); }

void DisplayLink::setPaused(bool paused) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_paused = paused;
}

bool DisplayLink::isPaused() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_paused;
}

void DisplayLink::invalidate() {
    MainLoop::Id id;
    Callback dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_valid) return;
        m_valid = false;
        id = m_id;
        m_id = 0;
        dropped = std::move(m_callback);
        m_callback = nullptr;
    }
    MainLoop::main().cancel(id);
    // `dropped` is destroyed here, outside the lock: it may own objects whose
    // destruction comes back to this link.
}

bool DisplayLink::isValid() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_valid;
}

double DisplayLink::timestamp() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timestamp;
}

double DisplayLink::duration() const { return m_duration; }

void DisplayLink::tick(double time) {
    Callback callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_valid || m_paused) return;
        m_timestamp = time;
        callback = m_callback;
    }
    // Keep the link alive while its callback runs, even if the callback invalidates it.
    auto self = shared_from_this();
    if (callback) callback(*this);
}

}  // namespace platform
