#pragma once
// Serial work queues: one worker thread per queue, blocks run one at a time in
// submission order. A thread-local marker records the queue whose block the
// calling thread is running, so code can tell that it is already on a queue.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/zavWorkerThread.h"

namespace platform {

class SerialQueue {
public:
    using Block = std::function<void()>;

    explicit SerialQueue(std::string label);
    // finish(); called from the queue's own worker, the worker ends after the
    // block and its thread is joined by the worker pool.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;

    // Runs the blocks still queued (also those they queue), then ends the worker and
    // joins it; blocks queued afterwards run at once on the caller's thread.
    void finish();

    // Queues the block and returns at once.
    void async(Block block);
    // Runs the block on the worker and waits; an exception thrown by the block is
    // rethrown here. Called from this queue's own worker the block runs inline
    // (waiting for itself would never end).
    void sync(const Block& block);

    // Whether the calling thread is running a block of this queue.
    bool isCurrent() const;
    // The queue whose block the calling thread is running, or null.
    static SerialQueue* current();

    // Queue-specific values: a key (any address) tagged on this queue, read back
    // from inside its blocks with getSpecific.
    void setSpecific(const void* key, void* value);
    // The value for key on the queue the calling thread runs now; null otherwise.
    static void* getSpecific(const void* key);

    struct State;

private:
    std::shared_ptr<State> m_state;
    WorkerThread m_worker;
};

enum class QueuePriority { High, Default, Low };

// The process-wide global queues (one worker thread each, finished when the process exits).
SerialQueue& globalQueue(QueuePriority priority = QueuePriority::Default);

}  // namespace platform
