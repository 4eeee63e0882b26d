// Serial work queues: one worker thread per queue, blocks run one at a time in submission order.

#include "zavSerialQueue.h"

#include "zavBlockGuard.h"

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
            if (state->blocks.empty()) break;  // stopping and drained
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
    m_worker = std::thread(workerLoop, m_state);
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->owner = nullptr;
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    // The worker drains what is queued, then ends; it holds the state it needs.
    if (tRunning == m_state.get())
        m_worker.detach();
    else
        m_worker.join();
}

const std::string& SerialQueue::label() const { return m_state->label; }

void SerialQueue::async(Block block) {
    if (!block) return;
    // Notified under the lock: once it is released the block may run and even
    // destroy this queue, so nothing of the object is touched after that.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->blocks.push_back(std::move(block));
    m_state->wake.notify_one();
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

SerialQueue& globalQueue(QueuePriority priority) {
    // Never destroyed: blocks may still be queued while the process exits.
    static SerialQueue* high = new SerialQueue("global.high");
    static SerialQueue* normal = new SerialQueue("global.default");
    static SerialQueue* low = new SerialQueue("global.low");
    switch (priority) {
        case QueuePriority::High: return *high;
        case QueuePriority::Low: return *low;
        default: return *normal;
    }
}

}  // namespace platform
