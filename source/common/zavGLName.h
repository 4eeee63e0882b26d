#pragma once
// An owned GL name: a texture, framebuffer, buffer, renderbuffer, program or shader that is deleted when
// its owner resets it or lets it go. Move-only; release() hands the name on without deleting it.
//
// A GL object may be deleted only where a context of its share group is current: a class keeps its handles
// where it deleted the names before (its destructor or teardown running with its context current), and
// releases a name it hands to another owner.

#include <GLES2/gl2.h>

#include <utility>

namespace ZAV {

enum class GLNameKind { kTexture, kFramebuffer, kBuffer, kRenderbuffer, kProgram, kShader };

template <GLNameKind Kind>
class GLName {
public:
    GLName() noexcept = default;
    // Takes ownership of a name made elsewhere (zero is no name).
    explicit GLName(GLuint name) noexcept : m_name(name) {}
    ~GLName() { reset(); }

    GLName(GLName&& other) noexcept : m_name(other.release()) {}
    GLName& operator=(GLName&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    GLName(const GLName&) = delete;
    GLName& operator=(const GLName&) = delete;

    // A new name from glGen*: textures, framebuffers, buffers and renderbuffers. Programs and shaders are
    // made by glCreateProgram / glCreateShader and adopted through the constructor or reset().
    static GLName generate() {
        static_assert(Kind != GLNameKind::kProgram && Kind != GLNameKind::kShader,
                      "programs and shaders are created, not generated");
        GLuint name = 0;
        if constexpr (Kind == GLNameKind::kTexture) glGenTextures(1, &name);
        if constexpr (Kind == GLNameKind::kFramebuffer) glGenFramebuffers(1, &name);
        if constexpr (Kind == GLNameKind::kBuffer) glGenBuffers(1, &name);
        if constexpr (Kind == GLNameKind::kRenderbuffer) glGenRenderbuffers(1, &name);
        return GLName(name);
    }

    GLuint get() const noexcept { return m_name; }
    // Where the name is stored, for readers that follow the current name through a pointer (a sampler
    // uniform bound to a texture the owner may replace). Valid while the handle lives and is not moved.
    const GLuint* address() const noexcept { return &m_name; }
    explicit operator bool() const noexcept { return m_name != 0; }

    // Gives the name up without deleting it.
    GLuint release() noexcept {
        const GLuint name = m_name;
        m_name = 0;
        return name;
    }

    // Deletes the name held (unless it is the one given) and holds the given one.
    void reset(GLuint name = 0) noexcept {
        const GLuint old = m_name;
        m_name = name;
        if (old != 0 && old != name) destroy(old);
    }

    friend void swap(GLName& a, GLName& b) noexcept { std::swap(a.m_name, b.m_name); }

private:
    static void destroy(GLuint name) noexcept {
        if constexpr (Kind == GLNameKind::kTexture) glDeleteTextures(1, &name);
        if constexpr (Kind == GLNameKind::kFramebuffer) glDeleteFramebuffers(1, &name);
        if constexpr (Kind == GLNameKind::kBuffer) glDeleteBuffers(1, &name);
        if constexpr (Kind == GLNameKind::kRenderbuffer) glDeleteRenderbuffers(1, &name);
        if constexpr (Kind == GLNameKind::kProgram) glDeleteProgram(name);
        if constexpr (Kind == GLNameKind::kShader) glDeleteShader(name);
    }

    GLuint m_name = 0;
};

using GLTexture = GLName<GLNameKind::kTexture>;
using GLFramebuffer = GLName<GLNameKind::kFramebuffer>;
using GLBuffer = GLName<GLNameKind::kBuffer>;
using GLRenderbuffer = GLName<GLNameKind::kRenderbuffer>;
using GLProgram = GLName<GLNameKind::kProgram>;
using GLShader = GLName<GLNameKind::kShader>;

}  // namespace ZAV
