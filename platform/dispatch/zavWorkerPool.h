#pragma once
// The process's worker pool: a bounded set of threads that run jobs which end on
// their own (a writer's encoding, an export, an asset load, a completion handler),
// and that join the threads whose owners let go of them on those very threads.
// When the process exits the pool is drained: every job queued runs to its end and
// every thread is joined, before the process's static objects go away.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class WorkerPool {
public:
    using Job = std::function<void()>;

    // At most this many threads; further jobs wait for one to be free.
    static constexpr size_t kMaxWorkers = 64;

    // The process's pool, drained at exit.
    static WorkerPool& shared();

    WorkerPool() = default;
    // Drains.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs the job on a worker: an idle one, or a new one while there are fewer than
    // kMaxWorkers. Jobs start in the order given. An exception a job throws is
    // reported, not passed on. Once the pool is drained, jobs run on the caller's thread.
    // When no new thread can be started the job waits for a worker, as at the cap; with
    // no worker at all, std::system_error ("cannot start a worker thread: ...").
    void run(Job job);
    // Joins the thread on a worker: for an owner that ends on its own thread. Handed
    // over on itself once the pool is drained (or when no worker can be started), the
    // thread is joined by the next drain (the destructor's at the latest).
    void adopt(std::thread thread);
    // Waits until every job (also those queued meanwhile) has run, then ends and
    // joins the workers and the threads handed over since the pool was drained.
    // Called from one of the pool's jobs it does nothing.
    void drain();

    // Threads now in the pool, and jobs queued or running (tests).
    size_t workerCount() const;
    size_t pendingJobs() const;
    // Whether the calling thread is one of this pool's workers.
    bool isWorker() const;

private:
    void workerLoop();
    // Queues the job and starts a worker for it if none is free (m_mutex held, not drained).
    void queueLocked(Job job);
    // Joins the threads handed over on themselves after the pool was drained.
    void joinLate();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    std::vector<std::thread> m_workers;
    size_t m_busy = 0;
    size_t m_waiting = 0;  // workers waiting for a job
    bool m_stopping = false;
    bool m_drained = false;
    // Threads handed over on themselves after the pool was drained, joined by the next drain.
    std::vector<std::thread> m_late;
};

}  // namespace platform
