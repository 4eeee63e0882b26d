// Serial work queues: one worker thread per queue, blocks run one at a time in submission order.

#include "platform/dispatch/zavSerialQueue.h"

#include "platform/dispatch/zavBlockGuard.h"
#include "platform/dispatch/zavWorkerPool.h"

#include <cstdlib>
#include <exception>
#include <future>

namespace platform {

struct SerialQueue::State {
    std::string label;
    SerialQueue* owner = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Block> blocks;
    bool stopping = false;
    bool ended = false;  // the worker has run its last block
    std::map<const void*, void*> specifics;
};

namespace {

thread_local SerialQueue::State* tRunning = nullptr;

void workerLoop(std::shared_ptr<SerialQueue::State> state) {
    tRunning = state.get();
    for (;;) {
        SerialQueue::Block block;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->blocks.empty(); });
            if (state->blocks.empty()) {  // stopping and drained
                state->ended = true;
                break;
            }
            block = std::move(state->blocks.front());
            state->blocks.pop_front();
        }
        runBlockGuarded(block, state->label.c_str());
    }
    tRunning = nullptr;
}

}  // namespace

SerialQueue::SerialQueue(std::string label) : m_state(std::make_shared<State>()) {
    m_state->label = std::move(label);
    m_state->owner = this;
    m_worker = WorkerThread([state = m_state] { workerLoop(state); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->owner = nullptr;
    }
    finish();
}

void SerialQueue::finish() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    // The worker drains what is queued, then ends; it holds the state it needs.
    // Called on the worker itself, the thread goes to the worker pool to be joined.
    m_worker.join();
}

const std::string& SerialQueue::label() const { return m_state->label; }

void SerialQueue::async(Block block) {
    if (!block) return;
    {
        // Notified under the lock: once it is released the block may run and even
        // destroy this queue, so nothing of the object is touched after that.
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (!m_state->ended) {
            m_state->blocks.push_back(std::move(block));
            m_state->wake.notify_one();
            return;
        }
    }
    runBlockGuarded(block, m_state->label.c_str());  // finished: on the caller's thread
}

void SerialQueue::sync(const Block& block) {
    if (!block) return;
    if (isCurrent()) {
        block();
        return;
    }
    runAndWait([this](std::function<void()> b) { async(std::move(b)); }, block);
}

bool SerialQueue::isCurrent() const { return tRunning == m_state.get(); }

SerialQueue* SerialQueue::current() {
    if (!tRunning) return nullptr;
    std::lock_guard<std::mutex> lock(tRunning->mutex);
    return tRunning->owner;
}

void SerialQueue::setSpecific(const void* key, void* value) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (value)
        m_state->specifics[key] = value;
    else
        m_state->specifics.erase(key);
}

void* SerialQueue::getSpecific(const void* key) {
    State* state = tRunning;
    if (!state) return nullptr;
    std::lock_guard<std::mutex> lock(state->mutex);
    auto it = state->specifics.find(key);
    return it == state->specifics.end() ? nullptr : it->second;
}

namespace {

struct GlobalQueues {
    SerialQueue high{"global.high"};
    SerialQueue normal{"global.default"};
    SerialQueue low{"global.low"};
};

GlobalQueues& globalQueues() {
    // Never destroyed (a block may still be queued on them while the process ends), but
    // finished at exit: what is queued runs and the workers are joined. The worker pool
    // exists first, so that it drains after these queues, when their last blocks may
    // have handed it threads to join.
    static GlobalQueues* const queues = [] {
        WorkerPool::shared();
        auto* q = new GlobalQueues();
        std::atexit([] {
            globalQueues().high.finish();
            globalQueues().normal.finish();
            globalQueues().low.finish();
        });
        return q;
    }();
    return *queues;
}

}  // namespace

SerialQueue& globalQueue(QueuePriority priority) {
    switch (priority) {
        case QueuePriority::High: return globalQueues().high;
        case QueuePriority::Low: return globalQueues().low;
        default: return globalQueues().normal;
    }
}

}  // namespace platform
