#pragma once
// A thread that belongs to the object that starts it. The owner ends it with join():
// from any other thread that waits for it; from the thread itself (the owner's last
// reference was dropped there, or it stops itself from a callback it runs) the thread
// is handed to the process's worker pool, which joins it once its function has
// returned. No thread is ever let go unjoined.

#include <functional>
#include <thread>

namespace platform {

class WorkerThread {
public:
    WorkerThread() = default;
    // Starts the thread; std::system_error ("cannot start a thread: ...") when it cannot be.
    explicit WorkerThread(std::function<void()> body);
    // join().
    ~WorkerThread();
    WorkerThread(WorkerThread&& other) noexcept = default;
    // Joins the thread held now, then takes the other's.
    WorkerThread& operator=(WorkerThread&& other) noexcept;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // A thread is held (started and not yet joined).
    bool joinable() const { return m_thread.joinable(); }
    // The calling thread is this thread.
    bool isCurrent() const { return m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id(); }
    // Waits for the thread to end, or hands it to the worker pool when called on it.
    void join();

private:
    std::thread m_thread;
};

}  // namespace platform
