// A thread owned by the object that starts it: joined by its owner, or handed to the worker pool when the
// owner ends on the thread itself.

#include "platform/dispatch/zavWorkerThread.h"

#include <system_error>

#include "platform/dispatch/zavWorkerPool.h"

namespace platform {

WorkerThread::WorkerThread(std::function<void()> body) {
    try {
        m_thread = std::thread(std::move(body));
    } catch (const std::system_error& e) {
        // Most often the stack could not be mapped (an address-space limit reached).
        throw std::system_error(e.code(), "cannot start a thread");
    }
}

WorkerThread::~WorkerThread() { join(); }

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
    if (this != &other) {
        join();
        m_thread = std::move(other.m_thread);
    }
    return *this;
}

void WorkerThread::join() {
    if (!m_thread.joinable()) return;
    if (m_thread.get_id() == std::this_thread::get_id())
        WorkerPool::shared().adopt(std::move(m_thread));
    else
        m_thread.join();
}

}  // namespace platform
