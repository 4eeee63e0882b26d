#pragma once
// Logical OpenGL ES 2 contexts on EGL (Mesa, surfaceless, no config).
//
// An EGL context can be current on one thread only, while a logical context
// may be made current on several threads. So a GLContext holds one EGL context
// per thread that makes it current, created lazily, all sharing objects with
// the hidden root context of its share group. Textures, buffers, shaders and
// programs are shared across the group; framebuffers are not.

#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// The process's EGL display (surfaceless platform), initialised on first use;
// EGL_NO_DISPLAY when EGL cannot be brought up, or when an address-space limit
// leaves too little for the renderer (it is then not tried).
EGLDisplay eglDisplay();
// Why eglDisplay() is EGL_NO_DISPLAY, in a few words; "" when it is up. Brings the
// display up when that has not been tried.
std::string eglDisplayError();

class GLShareGroup {
public:
    ~GLShareGroup();
    static std::shared_ptr<GLShareGroup> create();
    EGLContext root() const { return m_root; }

    // Deletes textures of this group now when a context of the group is current on
    // the calling thread; otherwise the next time one is made current.
    void deleteTextures(const std::vector<GLuint>& names);
    // Framebuffers belong to the EGL context they were made in (not shared): deleted
    // now when that context is current here, else when it is next made current, and
    // forgotten when it is destroyed (its framebuffers go with it).
    void deleteFramebuffer(EGLContext owner, GLuint name);

    // Runs the deletions waiting for the context now current (a context of this group).
    void runPendingDeletions();
    // Forgets the framebuffers waiting for a destroyed EGL context.
    void forgetContext(EGLContext owner);
    // How many deletions are waiting (for tests).
    size_t pendingDeletions() const;

private:
    GLShareGroup() = default;
    bool isCurrentHere() const;
    EGLContext m_root = EGL_NO_CONTEXT;
    mutable std::mutex m_pendingMutex;
    std::vector<GLuint> m_pendingTextures;
    std::multimap<EGLContext, GLuint> m_pendingFramebuffers;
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
    // The EGL context that stands for this context on the calling thread, if made yet.
    EGLContext eglContextForThisThread() const;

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
