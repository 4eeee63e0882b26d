#pragma once
// Serial processing queues and the GL contexts that run on them.
//
// ZAVProcessingContext: a serial queue tagged with a key of its own, so that a
// block submitted while already running on the queue runs inline instead of
// waiting for itself.
// ZAVSharedGLContext: a processing context with an OpenGL ES 2 context made on
// its queue, plus the process-wide global context whose share group every other
// context of the pipeline joins.
//
// Submitting never makes a context current: each block of GL work starts with
// makeCurrent() (or useGlobalGLContext()), because successive blocks may run on
// different threads.

#include <functional>
#include <memory>

#include "platform/gl/zavGLContext.h"
#include "platform/dispatch/zavSerialQueue.h"

namespace ZAV {

using ZAVProcessingBlock = std::function<void()>;

// The warning written after a block submitted from inside its own queue ran inline.
extern const char* const kZAVRepeatProcessingWarning;
// The label every processing queue carries.
extern const char* const kZAVProcessingQueueLabel;

class ZAVProcessingContext {
public:
    ZAVProcessingContext();
    virtual ~ZAVProcessingContext();
    ZAVProcessingContext(const ZAVProcessingContext&) = delete;
    ZAVProcessingContext& operator=(const ZAVProcessingContext&) = delete;

    // Runs the block on the queue and waits; inline (with the warning) when already on it.
    void syncProcessingQueue(const ZAVProcessingBlock& block);
    // Queues the block; inline (with the warning) when already on the queue.
    void asyncProcessingQueue(ZAVProcessingBlock block);

    // On the main thread: runs the block inline; elsewhere hands it to the main loop
    // and waits until it has run there.
    static void mainSyncProcessingQueue(const ZAVProcessingBlock& block);
    // Always hands the block to the main loop, also from the main thread.
    static void mainASyncProcessingQueue(ZAVProcessingBlock block);

    const std::shared_ptr<platform::SerialQueue>& contextQueue() const { return m_contextQueue; }
    void setContextQueue(std::shared_ptr<platform::SerialQueue> queue);

    // Whether the calling thread runs a block of this context's queue.
    bool isOnContextQueue() const;

protected:
    // Runs the block inline when already on the queue (with the warning), or refuses it
    // when there is no queue; true when it was dealt with here.
    bool runInlineOrRefuse(const ZAVProcessingBlock& block);
    // Drains and ends the queue (blocks already queued still run).
    void releaseQueue();

private:
    const void* m_contextKey = nullptr;
    std::shared_ptr<platform::SerialQueue> m_contextQueue;
};

class ZAVSharedGLContext : public ZAVProcessingContext {
public:
    // A context in a new share group (the same as initWithContext(nullptr)).
    ZAVSharedGLContext();
    ~ZAVSharedGLContext() override;

    // A new context made on its own queue in the given share group (null: a new group).
    static std::shared_ptr<ZAVSharedGLContext> initWithShareGroup(std::shared_ptr<platform::GLShareGroup> group);
    // A new context made on its own queue in the share group of the given one; with
    // none, or one whose context was dropped, in a new group.
    static std::shared_ptr<ZAVSharedGLContext> initWithContext(const std::shared_ptr<ZAVSharedGLContext>& shared);
    // Adopts an existing GL context; nothing is created.
    static std::shared_ptr<ZAVSharedGLContext> initAsGlobalContext(std::shared_ptr<platform::GLContext> context);

    // A new OpenGL ES 2 context in the given share group, or in a new one; null on failure.
    static std::shared_ptr<platform::GLContext> createContext(std::shared_ptr<platform::GLShareGroup> group);

    // Makes the context current on the calling thread (none when it is null).
    void makeCurrent();

    const std::shared_ptr<platform::GLContext>& context() const { return m_context; }
    void setContext(std::shared_ptr<platform::GLContext> context) { m_context = std::move(context); }

    // The global context, created on the calling thread on first use.
    static std::shared_ptr<ZAVSharedGLContext> globalGLContext();
    static bool isGlobalGLContextExist();
    // Replaces the global context by one adopting the given GL context (none: just clears it).
    static std::shared_ptr<ZAVSharedGLContext> bindGlobalGLContext(std::shared_ptr<platform::GLContext> context);
    static void useGlobalGLContext();
    static void clearGlobalGLContext();
    static void globalSyncProcessingQueue(const ZAVProcessingBlock& block);
    static void globalAsyncProcessingQueue(ZAVProcessingBlock block);

    static std::shared_ptr<ZAVSharedGLContext> createSharedContext(const std::shared_ptr<ZAVSharedGLContext>& shared);
    // A context (and queue) sharing GL objects with the global one.
    static std::shared_ptr<ZAVSharedGLContext> createGlobalSharedContext();

private:
    struct NoContext {};
    explicit ZAVSharedGLContext(NoContext) {}
    static std::shared_ptr<ZAVSharedGLContext> makeOnOwnQueue(std::shared_ptr<platform::GLShareGroup> group);

    std::shared_ptr<platform::GLContext> m_context;
};

}  // namespace ZAV
