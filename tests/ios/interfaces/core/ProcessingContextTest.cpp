// Tests of processing contexts: inline runs from inside, queued blocks and their GL contexts.

#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/zavExitTestSupport.h"
#include "source/common/zavGLFunctions.h"
#include "platform/dispatch/zavMainLoop.h"
#include "ios/interfaces/core/zavProcessingContext.h"
#include "tests/support/zavTestSupport.h"
#include "source/common/zavTextureDrawer.h"

using namespace ZAV;
using namespace zavtest;
using namespace std::chrono_literals;

namespace {

// The line a processing-queue call logs when it is made from inside that same context's queue; the
// tests count how often it appears.
const std::string kWarning = "‼️‼️Repeat processing block queue!";

// A sync call from inside the context's own queue runs inline rather than waiting on itself, and
// logs the warning exactly once.
TEST(ProcessingContext, SyncFromInsideRunsInlineWithOneWarning) {
    ZAVProcessingContext context;
    LogCapture log;
    std::vector<int> order;
    std::thread::id outer, inner;
    context.syncProcessingQueue([&] {
        outer = std::this_thread::get_id();
        order.push_back(1);
        // The order 1, 2, 3 proves the inner block ran to its end before the outer block went on.
        context.syncProcessingQueue([&] {
            inner = std::this_thread::get_id();
            order.push_back(2);
        });
        order.push_back(3);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(outer, inner);
    // Blocks run on the context's own thread, never on the caller's.
    EXPECT_NE(outer, std::this_thread::get_id());
    EXPECT_EQ(log.count(kWarning), 1);
}

// An async call from inside the queue is not put after the current block; it runs inline, so its
// effect is already seen on the next line.
TEST(ProcessingContext, AsyncFromInsideRunsInlineBeforeReturning) {
    ZAVProcessingContext context;
    LogCapture log;
    std::vector<int> order;
    context.syncProcessingQueue([&] {
        context.asyncProcessingQueue([&] { order.push_back(1); });
        order.push_back(2);  // the inner block already ran
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(log.count(kWarning), 1);
    // Exactly one newline in the whole log means the warning was written as a single line and
    // nothing else was logged.
    EXPECT_EQ(log.count("\n"), 1);  // the warning is a plain line, no error frame
}

// Calls from a's queue into b's are ordinary cross-queue calls: they are queued on b and log no
// warning.
TEST(ProcessingContext, AnotherContextsBlocksAreQueued) {
    ZAVProcessingContext a, b;
    LogCapture log;
    std::vector<int> onBOrder;
    std::thread::id onA, onB, asyncRanOn;
    a.syncProcessingQueue([&] {
        onA = std::this_thread::get_id();
        b.asyncProcessingQueue([&] {
            asyncRanOn = std::this_thread::get_id();
            onBOrder.push_back(1);
        });
        // b is serial, so this sync returns only after the earlier async block, which gives the
        // order 1, 2.
        b.syncProcessingQueue([&] {
            onB = std::this_thread::get_id();
            onBOrder.push_back(2);
        });
    });
    EXPECT_EQ(onBOrder, (std::vector<int>{1, 2}));
    EXPECT_EQ(asyncRanOn, onB);
    EXPECT_NE(onA, onB);
    EXPECT_EQ(log.count(kWarning), 0);
}

// 1000 async blocks must run one at a time and in the order they were sent; inside would exceed
// zero if two blocks overlapped.
TEST(ProcessingContext, AsyncBlocksRunInOrderWithoutOverlap) {
    ZAVProcessingContext context;
    std::vector<int> seen;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 1000; ++i)
        context.asyncProcessingQueue([&, i] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            seen.push_back(i);
            inside.fetch_sub(1);
        });
    // An empty sync block acts as a barrier: it returns only after every block queued before it,
    // so seen can be read without a lock.
    context.syncProcessingQueue([] {});
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
    EXPECT_FALSE(overlapped.load());
}

TEST(ProcessingContext, MainThreadHandOffs) {
    // The inline and deferred cases below depend on the test itself running on the main thread.
    ASSERT_TRUE(platform::MainLoop::isMainThread());
    LogCapture log;
    bool inlineRan = false;
    // On the main thread the sync form runs the block at once.
    ZAVProcessingContext::mainSyncProcessingQueue([&] { inlineRan = true; });
    EXPECT_TRUE(inlineRan);

    bool deferred = false;
    // The async form is deferred even on the main thread and runs only when the main loop turns.
    ZAVProcessingContext::mainASyncProcessingQueue([&] { deferred = true; });
    EXPECT_FALSE(deferred);

    // From another thread the sync form waits for the main loop to run it.
    std::atomic<bool> ranOnMain{false}, returned{false};
    std::thread other([&] {
        ZAVProcessingContext::mainSyncProcessingQueue([&] { ranOnMain = platform::MainLoop::isMainThread(); });
        returned = true;
    });
    // runUntil pumps the main loop until the deferred block has run and the other thread's sync
    // call has returned, giving up after kEventWait.
    EXPECT_TRUE(platform::MainLoop::main().runUntil([&] { return deferred && returned.load(); }, zavtest::kEventWait));
    other.join();
    EXPECT_TRUE(ranOnMain.load());
    EXPECT_EQ(log.count(kWarning), 0);
}

// Eight threads race on the first globalGLContext call; all of them must get one and the same
// non-null context.
TEST(SharedGLContext, RacingFirstUsesCreateOneGlobalContext) {
    ZAVSharedGLContext::clearGlobalGLContext();
    ASSERT_FALSE(ZAVSharedGLContext::isGlobalGLContextExist());
    std::vector<std::shared_ptr<ZAVSharedGLContext>> got(8);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] {
            // Spin barrier: each thread counts itself and then waits for the others, so the eight
            // first calls overlap as closely as possible.
            ++ready;
            while (ready.load() < static_cast<int>(got.size())) std::this_thread::yield();
            got[i] = ZAVSharedGLContext::globalGLContext();
        });
    for (auto& t : threads) t.join();
    std::set<ZAVSharedGLContext*> distinct;
    for (auto& g : got) distinct.insert(g.get());
    EXPECT_EQ(distinct.size(), 1u);
    EXPECT_NE(*distinct.begin(), nullptr);
    EXPECT_EQ(ZAVSharedGLContext::globalGLContext(), got[0]);
}

// With the global context cleared, the global sync call creates it and runs the block on its
// queue's thread.
TEST(SharedGLContext, GlobalSyncCreatesTheGlobalContextAndRunsOnItsQueue) {
    ZAVSharedGLContext::clearGlobalGLContext();
    bool onQueue = false;
    std::thread::id ranOn;
    ZAVSharedGLContext::globalSyncProcessingQueue([&] {
        onQueue = ZAVSharedGLContext::globalGLContext()->isOnContextQueue();
        ranOn = std::this_thread::get_id();
    });
    EXPECT_TRUE(ZAVSharedGLContext::isGlobalGLContextExist());
    EXPECT_TRUE(onQueue);
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(SharedGLContext, ShareGroupsOfNewContexts) {
    auto global = ZAVSharedGLContext::globalGLContext();
    ASSERT_TRUE(global->context());
    // A new context with its own queue in the global context's share group.
    auto joined = ZAVSharedGLContext::createGlobalSharedContext();
    ASSERT_TRUE(joined->context());
    EXPECT_EQ(joined->context()->shareGroup(), global->context()->shareGroup());
    EXPECT_NE(joined->context(), global->context());
    EXPECT_NE(joined->contextQueue(), global->contextQueue());

    // No context to share with, so a new share group is made.
    auto fresh = ZAVSharedGLContext::initWithContext(nullptr);
    ASSERT_TRUE(fresh->context());
    EXPECT_NE(fresh->context()->shareGroup(), global->context()->shareGroup());

    auto dropped = ZAVSharedGLContext::createSharedContext(global);
    // A context whose GL context is dropped has nothing to share, so the context built from it
    // also starts a new group.
    dropped->setContext(nullptr);
    auto fromDropped = ZAVSharedGLContext::initWithContext(dropped);
    ASSERT_TRUE(fromDropped->context());
    EXPECT_NE(fromDropped->context()->shareGroup(), global->context()->shareGroup());

    auto inGroup = ZAVSharedGLContext::initWithShareGroup(global->context()->shareGroup());
    EXPECT_EQ(inGroup->context()->shareGroup(), global->context()->shareGroup());
}

// Clearing when no global context exists leaves the thread's current context untouched, both in
// the platform wrapper and in EGL.
TEST(SharedGLContext, ClearWithoutGlobalChangesNothing) {
    ZAVSharedGLContext::clearGlobalGLContext();
    auto own = testContext();
    ASSERT_TRUE(own->makeCurrent());
    ZAVSharedGLContext::clearGlobalGLContext();
    EXPECT_EQ(platform::GLContext::current(), own);
    EXPECT_EQ(eglGetCurrentContext(), own->eglContextForThisThread());
    // Leaves the thread with no context current for the tests that follow.
    platform::GLContext::setCurrent(nullptr);
}

// Draws the texture through a plain drawer into a fresh w x h target and reads it back.
Pixels drawAndRead(GLuint texture, int w, int h) {
    // Fresh RGBA target, 4 channels, nearest filtering and clamped edges, so each pixel is copied
    // without blending.
    GLuint target = zavCreateTextureFromBuffer(nullptr, w, h, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0, GL_NEAREST,
                                               GL_CLAMP_TO_EDGE);
    GLuint fb = 0;
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    glViewport(0, 0, w, h);
    std::unique_ptr<TextureDrawer> drawer(TextureDrawer::create());
    // If the drawer cannot be created, the target keeps its unset contents and the comparison
    // fails.
    if (drawer) drawer->drawTexture(texture);
    // readBound reads the framebuffer bound at the time of the call, so it has to come before the
    // unbind.
    Pixels out = readBound(w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fb);
    glDeleteTextures(1, &target);
    return out;
}

TEST(SharedGLContext, TextureMadeOnOneQueueIsSampledOnAnother) {
    const int w = 16, h = 16;
    // Red grows with x and green with y, 16 steps each: pixel (15, 3) is (240, 48, 200, 255),
    // which stays within a byte on a 16 by 16 image.
    const Pixels picture = makeImage(w, h, [](int x, int y) { return std::array<int, 4>{x * 16, y * 16, 200, 255}; });
    auto maker = ZAVSharedGLContext::createGlobalSharedContext();
    auto user = ZAVSharedGLContext::createGlobalSharedContext();
    GLuint texture = 0;
    maker->syncProcessingQueue([&] {
        maker->makeCurrent();
        texture = uploadRGBA(picture, w, h);
        // glFinish completes the upload before another context samples the texture; without it the
        // other context could read it unfinished.
        glFinish();
    });
    ASSERT_NE(texture, 0u);
    Pixels seen;
    GLenum error = GL_NO_ERROR;
    user->syncProcessingQueue([&] {
        user->makeCurrent();
        seen = drawAndRead(texture, w, h);
        // The texture name is valid in user's context because both contexts share the global
        // group, so it can be deleted here too.
        glDeleteTextures(1, &texture);
        error = glGetError();
    });
    EXPECT_EQ(error, static_cast<GLenum>(GL_NO_ERROR));
    // A tolerance of 0 requires every byte to match exactly.
    EXPECT_TRUE(imagesNear(seen, picture, w, h, 0));
}

// The global context is made current on three threads in turn: the main thread, the global queue
// and a new serial queue, three rounds over.
TEST(SharedGLContext, GlobalContextUsedInTurnOnThreeThreads) {
    LogCapture log;
    const int w = 8, h = 8;
    auto clearAndRead = [&](int value) {
        ZAVSharedGLContext::useGlobalGLContext();
        // Checks that useGlobalGLContext really made a context current on the calling thread.
        const bool current = eglGetCurrentContext() != EGL_NO_CONTEXT;
        const EGLint eglError = eglGetError();
        GLuint target = zavCreateTextureFromBuffer(nullptr, w, h, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0, GL_NEAREST,
                                                   GL_CLAMP_TO_EDGE);
        GLuint fb = 0;
        glGenFramebuffers(1, &fb);
        glBindFramebuffer(GL_FRAMEBUFFER, fb);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        glViewport(0, 0, w, h);
        // Red is value/255, so the read-back red byte should equal value; for example round 1 on
        // the global queue clears to 101.
        glClearColor(value / 255.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        Pixels p = readBound(w, h);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fb);
        glDeleteTextures(1, &target);
        // Every check is folded into one bool so the lambda can run on other threads without
        // calling gtest asserts there.
        const bool ok = current && eglError == EGL_SUCCESS && glGetError() == GL_NO_ERROR &&
                        imagesNear(p, solidImage(w, h, static_cast<uint8_t>(value), 0, 0), w, h, 0);
        return ok;
    };
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(clearAndRead(10 + round)) << "main thread, round " << round;
        bool onGlobal = false, onThird = false;
        ZAVSharedGLContext::globalSyncProcessingQueue([&] { onGlobal = clearAndRead(100 + round); });
        // Made anew each round, so each round starts on a new thread.
        platform::SerialQueue third("third");
        third.sync([&] { onThird = clearAndRead(200 + round); });
        EXPECT_TRUE(onGlobal) << "global queue, round " << round;
        EXPECT_TRUE(onThird) << "third queue, round " << round;
    }
    platform::GLContext::setCurrent(nullptr);
    // No error marker may appear in the log from any thread.
    EXPECT_FALSE(log.contains("❌"));
}

TEST(SharedGLContextDeathTest, AContextOnlyItsOwnBlockHoldsAtExitIsFinishedBeforeTheExit) {
    // A context let go by everything but the block on its queue, still drawing when the
    // process exits: its queue is finished at exit, so the block runs to its end and the
    // queue's thread (with its GL state) is joined before the process ends.
    const auto words = zavtest::wordsWrittenAtExit(
        "context-exit",
        [](const std::string& dir) {
            // After the move below, the block's capture is the only owner of the context.
            auto context = ZAVSharedGLContext::initWithShareGroup(nullptr);
            ZAVSharedGLContext* raw = context.get();
            // The queue is reached through a raw pointer because the shared pointer is moved into
            // the block, which keeps the context alive.
            raw->asyncProcessingQueue([dir, gate = zavtest::exitGate(), keep = std::move(context)] {
                keep->makeCurrent();
                // The gate opens only when the exit handler runs, so the block is still mid-run
                // when exit begins.
                gate.wait();  // until the process exits
                std::this_thread::sleep_for(std::chrono::milliseconds(200));  // still under way
                std::ofstream(dir + "/drawn") << "done";
            });
            // Registered so it is the first exit handler to run, opening the gate once exit is
            // under way.
            zavtest::openExitGateAtExit();  // the first handler to run at exit
            std::exit(0);
        },
        {"drawn"});
    // The file holds "done" only if the block finished before the process ended.
    EXPECT_EQ(words.at("drawn"), "done");
}

}  // namespace
