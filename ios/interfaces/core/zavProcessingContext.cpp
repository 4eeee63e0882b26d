// Serial processing queues and the GL contexts that run on them.

#include "ios/interfaces/core/zavProcessingContext.h"

#include "platform/dispatch/zavBlockGuard.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <future>
#include <mutex>
#include <set>
#include <vector>

#include "source/common/zavLog.h"
#include "platform/dispatch/zavMainLoop.h"
#include "platform/dispatch/zavWorkerPool.h"

namespace ZAV {

// Logged by runInlineOrRefuse after a block submitted from its own queue has run inline.
const char* const kZAVRepeatProcessingWarning = "‼️‼️Repeat processing block queue!";
// All processing queues share this label; a queue's context is found by its key, not by the label.
const char* const kZAVProcessingQueueLabel = "zaz.udazed.uve";

namespace {

// Guards every read and write of globalSlot().
std::mutex& globalMutex() {
    static std::mutex m;
    return m;
}

// Never destroyed: the global context lives until the process ends (its queue is
// finished at exit with every other context's).
std::shared_ptr<ZAVSharedGLContext>& globalSlot() {
    static auto* slot = new std::shared_ptr<ZAVSharedGLContext>();
    return *slot;
}

// The queues of the processing contexts, finished when the process exits: what is
// queued runs and each queue's thread is joined, also the queue of a context that
// only its own last block still holds (nothing else would join that thread before the
// process ends). The worker pool exists first, so that it drains after these queues.
struct ContextQueues {
    std::mutex mutex;
    // Weak pointers keep the registry from holding queues alive; expired entries are pruned on
    // each registration.
    std::vector<std::weak_ptr<platform::SerialQueue>> queues;
};

void finishContextQueues();

ContextQueues& contextQueues() {
    static auto* all = [] {  // never destroyed: contexts may be made while the process ends
        platform::WorkerPool::shared();
        auto* q = new ContextQueues();
        std::atexit(finishContextQueues);
        return q;
    }();
    return *all;
}

// A null queue is ignored, so setContextQueue can pass one through unchecked.
void registerContextQueue(const std::shared_ptr<platform::SerialQueue>& queue) {
    if (!queue) return;
    ContextQueues& all = contextQueues();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.queues.erase(std::remove_if(all.queues.begin(), all.queues.end(), [](const auto& q) { return q.expired(); }),
                     all.queues.end());
    all.queues.push_back(queue);
}

void finishContextQueues() {
    // A queue's last blocks may make further contexts: until none is left unfinished.
    std::set<const platform::SerialQueue*> finished;
    for (;;) {
        std::vector<std::shared_ptr<platform::SerialQueue>> live;
        {
            ContextQueues& all = contextQueues();
            std::lock_guard<std::mutex> lock(all.mutex);
            for (const auto& weak : all.queues)
                if (auto queue = weak.lock(); queue && !finished.count(queue.get())) live.push_back(std::move(queue));
        }
        // The loop ends only after a pass finds no new live queue, which covers contexts made by
        // blocks run during earlier passes.
        if (live.empty()) return;
        // Held here, a queue is not destroyed on its own thread while it is finished.
        for (const auto& queue : live) {
            // finish runs outside the registry lock, because a block that creates a context calls
            // registerContextQueue, which takes that mutex.
            queue->finish();
            finished.insert(queue.get());
        }
    }
}

}  // namespace

// ZAVProcessingContext

ZAVProcessingContext::ZAVProcessingContext()
    : m_contextKey(this), m_contextQueue(std::make_shared<platform::SerialQueue>(kZAVProcessingQueueLabel)) {
    // The key is this object's own address, so two contexts never share a key; tagging the queue
    // lets getSpecific on its thread find this context.
    m_contextQueue->setSpecific(m_contextKey, this);
    registerContextQueue(m_contextQueue);
}

ZAVProcessingContext::~ZAVProcessingContext() {
    // Drops this context's reference; the queue object may still be held by the registry's finish
    // pass or by other owners.
    releaseQueue();
    // Cleared so that isOnContextQueue reports false from here on.
    m_contextKey = nullptr;
}

void ZAVProcessingContext::releaseQueue() { m_contextQueue.reset(); }

bool ZAVProcessingContext::isOnContextQueue() const {
    return m_contextKey && platform::SerialQueue::getSpecific(m_contextKey) != nullptr;
}

bool ZAVProcessingContext::runInlineOrRefuse(const ZAVProcessingBlock& block) {
    // Running inline avoids a sync waiting on its own queue. For async, the block runs at once,
    // ahead of anything already queued.
    if (isOnContextQueue()) {
        block();
        ZAV_LOG_INFO("%s", kZAVRepeatProcessingWarning);
        return true;
    }
    // Returning true makes the caller drop the block, so with no queue nothing runs.
    if (!m_contextQueue) {
        ZAV_LOG_ERROR("ZAVProcessingContext: no queue, block not run");
        return true;
    }
    return false;
}

void ZAVProcessingContext::syncProcessingQueue(const ZAVProcessingBlock& block) {
    // An empty std::function is ignored rather than queued.
    if (!block || runInlineOrRefuse(block)) return;
    m_contextQueue->sync(block);
}

void ZAVProcessingContext::asyncProcessingQueue(ZAVProcessingBlock block) {
    if (!block || runInlineOrRefuse(block)) return;
    m_contextQueue->async(std::move(block));
}

void ZAVProcessingContext::setContextQueue(std::shared_ptr<platform::SerialQueue> queue) {
    // The old queue is untagged, so its blocks are no longer seen as running on this context.
    if (m_contextQueue) m_contextQueue->setSpecific(m_contextKey, nullptr);
    m_contextQueue = std::move(queue);
    if (m_contextQueue) m_contextQueue->setSpecific(m_contextKey, this);
    registerContextQueue(m_contextQueue);
}

void ZAVProcessingContext::mainSyncProcessingQueue(const ZAVProcessingBlock& block) {
    if (!block) return;
    if (platform::MainLoop::isMainThread()) {
        block();
        return;
    }
    // Off the main thread, the block is posted to the main loop and the caller blocks until it has
    // run.
    platform::runAndWait([](std::function<void()> b) { platform::MainLoop::main().post(std::move(b)); }, block);
}

void ZAVProcessingContext::mainASyncProcessingQueue(ZAVProcessingBlock block) {
    // Nothing is checked: from the main thread, the block runs later, after the current one, and a
    // null block is posted as it is.
    platform::MainLoop::main().post(std::move(block));
}

// ZAVSharedGLContext

ZAVSharedGLContext::ZAVSharedGLContext() {
    // The GL context is created on the queue's thread, in a new share group.
    syncProcessingQueue([this] { m_context = createContext(nullptr); });
}

ZAVSharedGLContext::~ZAVSharedGLContext() {
    ZAV_LOG_INFO("ZAVShared Context release...");
    // Let the blocks still queued run with the context, then drop it.
    releaseQueue();
    m_context.reset();
}

std::shared_ptr<ZAVSharedGLContext> ZAVSharedGLContext::makeOnOwnQueue(std::shared_ptr<platform::GLShareGroup> group) {
    // The private constructor creates no GL context, so the context can be created on the new
    // object's own queue below.
    auto shared = std::shared_ptr<ZAVSharedGLContext>(new ZAVSharedGLContext(NoContext{}));
    ZAVSharedGLContext* raw = shared.get();
    // Capturing `group` by reference is fine because sync waits; the queue is new, so the block
    // cannot run inline.
    shared->syncProcessingQueue([raw, &group] { raw->m_context = createContext(group); });
    return shared;
}

std::shared_ptr<ZAVSharedGLContext> ZAVSharedGLContext::initWithShareGroup(std::shared_ptr<platform::GLShareGroup> group) {
    return makeOnOwnQueue(std::move(group));
}

std::shared_ptr<ZAVSharedGLContext> ZAVSharedGLContext::initWithContext(const std::shared_ptr<ZAVSharedGLContext>& shared) {
    std::shared_ptr<platform::GLShareGroup> group;
    // When the given context has no GL context, the group stays null and a new share group is
    // made.
    if (shared && shared->context()) group = shared->context()->shareGroup();
    return makeOnOwnQueue(std::move(group));
}

std::shared_ptr<ZAVSharedGLContext> ZAVSharedGLContext::initAsGlobalContext(std::shared_ptr<platform::GLContext> context) {
    // No queue block runs: the GL context is adopted as given, wherever it was made.
    auto shared = std::shared_ptr<ZAVSharedGLContext>(new ZAVSharedGLContext(NoContext{}));
    shared->m_context = std::move(context);
    return shared;
}

std::shared_ptr<platform::GLContext> ZAVSharedGLContext::createContext(std::shared_ptr<platform::GLShareGroup> group) {
    return platform::GLContext::create(std::move(group));
}

void ZAVSharedGLContext::makeCurrent() { platform::GLContext::setCurrent(m_context); }

std::shared_ptr<ZAVSharedGLContext> ZAVSharedGLContext::globalGLContext() {
    std::lock_guard<std::mutex> lock(globalMutex());
    auto& slot = globalSlot();
    // Created on first use under the mutex, so concurrent first callers share one global context;
    // its GL context is made on the calling thread.
    if (!slot) slot = initAsGlobalContext(createContext(nullptr));
    return slot;
}

bool ZAVSharedGLContext::isGlobalGLContextExist() {
    std::lock_guard<std::mutex> lock(globalMutex());
    return globalSlot() != nullptr;
}

std::shared_ptr<ZAVSharedGLContext> ZAVSharedGLContext::bindGlobalGLContext(std::shared_ptr<platform::GLContext> context) {
    // The global context is cleared before taking the lock, because clearGlobalGLContext locks the
    // same non-recursive mutex.
    clearGlobalGLContext();
    if (!context) return nullptr;
    std::lock_guard<std::mutex> lock(globalMutex());
    globalSlot() = initAsGlobalContext(std::move(context));
    return globalSlot();
}

void ZAVSharedGLContext::useGlobalGLContext() { globalGLContext()->makeCurrent(); }

void ZAVSharedGLContext::clearGlobalGLContext() {
    std::shared_ptr<ZAVSharedGLContext> old;
    {
        std::lock_guard<std::mutex> lock(globalMutex());
        // With no global context, this returns without touching the current context.
        if (!globalSlot()) return;
        // The slot is emptied under the lock; the old context is only dropped after the lock is
        // released, so its destructor does not run while the mutex is held.
        old = std::move(globalSlot());
        globalSlot().reset();
    }
    // The GL context is detached first, so any other holder of the old wrapper sees a null
    // context.
    old->setContext(nullptr);
    old.reset();
    // This clears only the calling thread's current context.
    platform::GLContext::setCurrent(nullptr);
}

void ZAVSharedGLContext::globalSyncProcessingQueue(const ZAVProcessingBlock& block) {
    // globalGLContext() creates the global context if none exists yet, so this never runs on a
    // null context.
    globalGLContext()->syncProcessingQueue(block);
}

void ZAVSharedGLContext::globalAsyncProcessingQueue(ZAVProcessingBlock block) {
    globalGLContext()->asyncProcessingQueue(std::move(block));
}

std::shared_ptr<ZAVSharedGLContext> ZAVSharedGLContext::createSharedContext(const std::shared_ptr<ZAVSharedGLContext>& shared) {
    return initWithContext(shared);
}

std::shared_ptr<ZAVSharedGLContext> ZAVSharedGLContext::createGlobalSharedContext() {
    // Creates the global context first if none exists, then joins its share group on a new queue.
    return initWithContext(globalGLContext());
}

}  // namespace ZAV
