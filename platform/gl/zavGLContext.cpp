// Logical OpenGL ES 2 contexts on EGL (Mesa, surfaceless, no config).

#include "platform/gl/zavGLContext.h"

#include <EGL/eglext.h>

#include <set>
#include <vector>

#include "platform/dispatch/zavAddressSpace.h"
#include "source/common/zavLog.h"

namespace platform {

namespace {

const EGLint kContextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};

const char* eglErrorName(EGLint e) {
    switch (e) {
        case EGL_SUCCESS: return "EGL_SUCCESS";
        case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
        case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
        case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
        case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
        case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
        case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
        case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
        case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
        case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
        case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
        default: return "EGL error";
    }
}

EGLContext createEGLContext(EGLContext share) {
    EGLDisplay display = eglDisplay();
    if (display == EGL_NO_DISPLAY) {
        ZAV_LOG_ERROR("EGL: no context: %s", eglDisplayError().c_str());
        return EGL_NO_CONTEXT;
    }
    // Mesa does not survive running out of address space while it makes a context.
    if (const std::string shortfall = contextAddressSpaceShortfall(); !shortfall.empty()) {
        ZAV_LOG_ERROR("EGL: no context: %s", shortfall.c_str());
        return EGL_NO_CONTEXT;
    }
    EGLContext ctx = eglCreateContext(display, EGL_NO_CONFIG_KHR, share, kContextAttribs);
    if (ctx == EGL_NO_CONTEXT) {
        const EGLint e = eglGetError();
        ZAV_LOG_ERROR("eglCreateContext failed: %s (0x%x)", eglErrorName(e), e);
    }
    return ctx;
}

// What a thread records: the logical context current on it, and the contexts that
// made an EGL context for it (released when the thread ends).
struct ThreadData {
    std::weak_ptr<GLContext> current;
    std::vector<std::weak_ptr<GLContext>> used;
};

// Every live thread's record, reachable from a global so that a thread still
// ending at process exit holds nothing that looks lost.
std::mutex g_threadDataMutex;
std::set<ThreadData*>& liveThreadData() {
    static auto* all = new std::set<ThreadData*>();  // never destroyed: threads may end after exit
    return *all;
}

struct ThreadState {
    std::unique_ptr<ThreadData> data = std::make_unique<ThreadData>();
    ThreadState() {
        std::lock_guard<std::mutex> lock(g_threadDataMutex);
        liveThreadData().insert(data.get());
    }
    ~ThreadState() {
        {
            std::lock_guard<std::mutex> lock(g_threadDataMutex);
            liveThreadData().erase(data.get());
        }
        EGLDisplay display = eglDisplay();
        if (display != EGL_NO_DISPLAY)
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        const std::thread::id id = std::this_thread::get_id();
        for (auto& weak : data->used)
            if (auto ctx = weak.lock()) ctx->forgetThread(id);
        eglReleaseThread();
    }
};

ThreadData& threadState() {
    thread_local ThreadState state;
    return *state.data;
}

}  // namespace

namespace {

// Why the display could not be brought up ("" while it is up or not yet tried).
std::string& displayErrorSlot() {
    static std::string error;
    return error;
}

EGLDisplay bringUpDisplay() {
    // What fails is kept for eglDisplayError() (and logged by each context asked for).
    // Mesa does not survive a failed allocation while it loads, compiles or draws: under
    // an address-space limit that leaves too little, the renderer is not brought up.
    const std::string shortfall = rendererAddressSpaceShortfall();
    if (!shortfall.empty()) {
        displayErrorSlot() = shortfall;
        return EGL_NO_DISPLAY;
    }
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay d = EGL_NO_DISPLAY;
    if (getPlatformDisplay) d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d == EGL_NO_DISPLAY) {
        displayErrorSlot() = "no surfaceless EGL display";
        return EGL_NO_DISPLAY;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(d, &major, &minor)) {
        const EGLint e = eglGetError();
        displayErrorSlot() = std::string("eglInitialize failed: ") + eglErrorName(e);
        return EGL_NO_DISPLAY;
    }
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        displayErrorSlot() = "eglBindAPI(EGL_OPENGL_ES_API) failed";
        return EGL_NO_DISPLAY;
    }
    return d;
}

}  // namespace

EGLDisplay eglDisplay() {
    static EGLDisplay display = bringUpDisplay();
    return display;
}

std::string eglDisplayError() {
    // Written once, by the display's one-time initialisation, before this can read it.
    return eglDisplay() == EGL_NO_DISPLAY ? displayErrorSlot() : std::string();
}

std::shared_ptr<GLShareGroup> GLShareGroup::create() {
    EGLContext root = createEGLContext(EGL_NO_CONTEXT);
    if (root == EGL_NO_CONTEXT) return nullptr;
    std::shared_ptr<GLShareGroup> group(new GLShareGroup());
    group->m_root = root;
    return group;
}

GLShareGroup::~GLShareGroup() {
    if (m_root != EGL_NO_CONTEXT) eglDestroyContext(eglDisplay(), m_root);
}

bool GLShareGroup::isCurrentHere() const {
    auto current = GLContext::current();
    return current && current->shareGroup().get() == this && eglGetCurrentContext() != EGL_NO_CONTEXT;
}

// The share group's deferred deletion is the one place that deletes GL names by hand rather than through a
// GLName handle: it takes names given up by owners on other threads (a cache texture released on a decoder
// thread, a framebuffer whose context is not current) and deletes them later, in a batch, when a context of
// the group (for a framebuffer, the context it was made in) is next made current. A handle would delete at
// once, where no such context may be current.
void GLShareGroup::deleteTextures(const std::vector<GLuint>& names) {
    if (names.empty()) return;
    if (isCurrentHere()) {
        glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
        return;
    }
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_pendingTextures.insert(m_pendingTextures.end(), names.begin(), names.end());
}

void GLShareGroup::deleteFramebuffer(EGLContext owner, GLuint name) {
    if (name == 0 || owner == EGL_NO_CONTEXT) return;
    if (eglGetCurrentContext() == owner) {
        glDeleteFramebuffers(1, &name);
        return;
    }
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_pendingFramebuffers.emplace(owner, name);
}

void GLShareGroup::runPendingDeletions() {
    std::vector<GLuint> textures, framebuffers;
    const EGLContext here = eglGetCurrentContext();
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        textures.swap(m_pendingTextures);
        auto range = m_pendingFramebuffers.equal_range(here);
        for (auto it = range.first; it != range.second; ++it) framebuffers.push_back(it->second);
        m_pendingFramebuffers.erase(range.first, range.second);
    }
    if (!textures.empty()) glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    if (!framebuffers.empty()) glDeleteFramebuffers(static_cast<GLsizei>(framebuffers.size()), framebuffers.data());
}

void GLShareGroup::forgetContext(EGLContext owner) {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_pendingFramebuffers.erase(owner);
}

size_t GLShareGroup::pendingDeletions() const {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_pendingTextures.size() + m_pendingFramebuffers.size();
}

std::shared_ptr<GLContext> GLContext::create(std::shared_ptr<GLShareGroup> group) {
    if (!group) group = GLShareGroup::create();
    if (!group) return nullptr;
    return std::shared_ptr<GLContext>(new GLContext(std::move(group)));
}

GLContext::~GLContext() {
    EGLDisplay display = eglDisplay();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [id, ctx] : m_perThread) {
        if (id == std::this_thread::get_id() && eglGetCurrentContext() == ctx)
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        // A context still current on another thread is destroyed when that thread releases it.
        eglDestroyContext(display, ctx);
        m_group->forgetContext(ctx);
    }
    m_perThread.clear();
}

EGLContext GLContext::contextForThisThread() {
    const std::thread::id id = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_perThread.find(id);
        if (it != m_perThread.end()) return it->second;
    }
    EGLContext ctx = createEGLContext(m_group->root());
    if (ctx == EGL_NO_CONTEXT) return ctx;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_perThread[id] = ctx;
    }
    threadState().used.push_back(weak_from_this());
    return ctx;
}

void GLContext::forgetThread(std::thread::id id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_perThread.find(id);
    if (it == m_perThread.end()) return;
    eglDestroyContext(eglDisplay(), it->second);
    m_group->forgetContext(it->second);
    m_perThread.erase(it);
}

bool GLContext::makeCurrent() {
    EGLContext ctx = contextForThisThread();
    if (ctx == EGL_NO_CONTEXT) return false;
    if (eglGetCurrentContext() != ctx &&
        !eglMakeCurrent(eglDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) {
        const EGLint e = eglGetError();
        ZAV_LOG_ERROR("eglMakeCurrent failed: %s (0x%x)", eglErrorName(e), e);
        return false;
    }
    threadState().current = weak_from_this();
    m_group->runPendingDeletions();
    return true;
}

EGLContext GLContext::eglContextForThisThread() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_perThread.find(std::this_thread::get_id());
    return it == m_perThread.end() ? EGL_NO_CONTEXT : it->second;
}

bool GLContext::setCurrent(const std::shared_ptr<GLContext>& context) {
    if (context) return context->makeCurrent();
    threadState().current.reset();
    EGLDisplay display = eglDisplay();
    if (display == EGL_NO_DISPLAY) return false;
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)) {
        const EGLint e = eglGetError();
        ZAV_LOG_ERROR("eglMakeCurrent(none) failed: %s (0x%x)", eglErrorName(e), e);
        return false;
    }
    return true;
}

std::shared_ptr<GLContext> GLContext::current() { return threadState().current.lock(); }

bool GLContext::isCurrent() const {
    auto cur = threadState().current.lock();
    return cur.get() == this;
}

}  // namespace platform
