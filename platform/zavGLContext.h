#pragma once
// Logical OpenGL ES 2 contexts on EGL (Mesa, surfaceless, no config).
//
// An EGL context can be current on one thread only, while a logical context
// may be made current on several threads. So a GLContext holds one EGL context
// per thread that makes it current, created lazily, all sharing objects with
// the hidden root context of its share group. Textures, buffers, shaders and
// programs are shared across the group; framebuffers are not.

#include <EGL/egl.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

// The process's EGL display (surfaceless platform), initialised on first use;
// EGL_NO_DISPLAY when EGL cannot be brought up.
EGLDisplay eglDisplay();

class GLShareGroup {
public:
    ~GLShareGroup();
    static std::shared_ptr<GLShareGroup> create();
    EGLContext root() const { return m_root; }

private:
    GLShareGroup() = default;
    EGLContext m_root = EGL_NO_CONTEXT;
};

class GLContext : public std::enable_shared_from_this<GLContext> {
public:
    ~GLContext();
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    // A new context in the given share group, or in a new group; null when EGL fails.
    static std::shared_ptr<GLContext> create(std::shared_ptr<GLShareGroup> group = nullptr);

    // Makes this context current on the calling thread; failures are logged in the error frame.
    bool makeCurrent();
    // Makes the given context (or none) current on the calling thread.
    static bool setCurrent(const std::shared_ptr<GLContext>& context);
    static std::shared_ptr<GLContext> current();
    bool isCurrent() const;

    const std::shared_ptr<GLShareGroup>& shareGroup() const { return m_group; }

    // Called when a thread that used this context ends.
    void forgetThread(std::thread::id id);

private:
    explicit GLContext(std::shared_ptr<GLShareGroup> group) : m_group(std::move(group)) {}
    EGLContext contextForThisThread();

    std::shared_ptr<GLShareGroup> m_group;
    mutable std::mutex m_mutex;
    std::map<std::thread::id, EGLContext> m_perThread;
};

}  // namespace platform
