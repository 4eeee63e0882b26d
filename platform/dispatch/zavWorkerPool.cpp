// The process's worker pool: bounded threads for jobs that end on their own, joining threads handed to it,
// drained when the process exits.

#include "platform/dispatch/zavWorkerPool.h"

#include <cstdlib>
#include <memory>
#include <system_error>

#include "platform/dispatch/zavBlockGuard.h"

namespace platform {

namespace {
thread_local const WorkerPool* tPool = nullptr;
}  // namespace

WorkerPool& WorkerPool::shared() {
    // Never destroyed (a job may still be handed to it while the process ends), but
    // drained at exit: the handler is registered once the pool exists, so it runs before
    // the static objects made earlier are destroyed. Whatever finishes its own threads at
    // exit and may hand some to the pool (the global queues, the processing contexts'
    // queues) asks for the pool before it registers its handler, so the pool drains last.
    static WorkerPool* const pool = [] {
        auto* p = new WorkerPool();
        std::atexit([] { WorkerPool::shared().drain(); });
        return p;
    }();
    return *pool;
}

WorkerPool::~WorkerPool() { drain(); }

void WorkerPool::run(Job job) {
    if (!job) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_drained) {
            queueLocked(std::move(job));
            return;
        }
    }
    runBlockGuarded(job, "worker pool (drained)");
}

void WorkerPool::queueLocked(Job job) {
    m_jobs.push_back(std::move(job));
    if (m_waiting < m_jobs.size() && m_workers.size() < kMaxWorkers) {
        try {
            m_workers.emplace_back([this] { workerLoop(); });
        } catch (const std::system_error& e) {
            // No new thread (an address-space limit reached, say): the job waits for a
            // worker to be free, as at the cap; with no worker at all it is refused.
            if (m_workers.empty()) {
                m_jobs.pop_back();
                throw std::system_error(e.code(), "cannot start a worker thread");
            }
        }
    }
    m_wake.notify_one();
}

void WorkerPool::adopt(std::thread thread) {
    if (!thread.joinable()) return;
    const bool onIt = thread.get_id() == std::this_thread::get_id();
    auto handed = std::make_shared<std::thread>(std::move(thread));
    {
        // Whether the pool is drained is decided once, under the lock: a drain between
        // the look and the queueing would have the job run here, joining itself.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_drained) {
            try {
                queueLocked([handed] { handed->join(); });
                return;
            } catch (const std::system_error&) {
                // No worker to join it: joined below, or on itself by the next drain.
            }
        }
        if (onIt) {
            // No worker is left to join it: the next drain does, once the thread has ended.
            m_late.push_back(std::move(*handed));
            return;
        }
    }
    handed->join();
}

void WorkerPool::drain() {
    if (isWorker()) return;
    std::vector<std::thread> workers;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_idle.wait(lock, [this] { return m_jobs.empty() && m_busy == 0; });
        m_stopping = true;
        m_drained = true;
        workers = std::move(m_workers);
    }
    m_wake.notify_all();
    for (auto& t : workers) t.join();
    joinLate();
}

void WorkerPool::joinLate() {
    std::vector<std::thread> late;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        late.swap(m_late);
    }
    for (auto& t : late) {
        if (t.get_id() != std::this_thread::get_id()) {
            t.join();
            continue;
        }
        // Drained from the very thread that was handed over: it stays for a later drain.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_late.push_back(std::move(t));
    }
}

size_t WorkerPool::workerCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_workers.size();
}

size_t WorkerPool::pendingJobs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_jobs.size() + m_busy;
}

bool WorkerPool::isWorker() const { return tPool == this; }

void WorkerPool::workerLoop() {
    tPool = this;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        ++m_waiting;
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        --m_waiting;
        if (m_jobs.empty()) break;  // stopping, and nothing is left
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        ++m_busy;
        lock.unlock();
        runBlockGuarded(job, "worker pool");
        job = nullptr;  // what the job held goes before the pool counts it done
        lock.lock();
        --m_busy;
        if (m_busy == 0 && m_jobs.empty()) m_idle.notify_all();
    }
    tPool = nullptr;
}

}  // namespace platform
