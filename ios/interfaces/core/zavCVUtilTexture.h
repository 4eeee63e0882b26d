#pragma once
// One texture with two faces: a BGRA pixel buffer the CPU can lock and read or
// write, and a GL texture over it through the texture cache; the framebuffer
// variant can be rendered into and mapped for CPU access afterwards.
// Every GL call needs the context the texture belongs to current.

#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <cstdint>
#include <memory>

#include "platform/gl/zavGLContext.h"
#include "platform/media/zavPixelBuffer.h"
#include "platform/media/zavTextureCache.h"

namespace ZAV {

// What mapBuffer gives: all zero when mapping failed.
struct ZAVCVBufferData {
    void* data = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    int channels = 0;
};

class ZAVCVUtilTexture {
public:
    ZAVCVUtilTexture() = default;
    virtual ~ZAVCVUtilTexture();
    ZAVCVUtilTexture(const ZAVCVUtilTexture&) = delete;
    ZAVCVUtilTexture& operator=(const ZAVCVUtilTexture&) = delete;

    // A set-up object, or null (after clear) when the set-up failed.
    static std::shared_ptr<ZAVCVUtilTexture> initWithSize(int width, int height,
                                                          std::shared_ptr<platform::PixelBufferPool> pool = nullptr);
    // True when the buffer, the cache and the texture exist.
    bool setupWithSize(int width, int height, std::shared_ptr<platform::PixelBufferPool> pool);
    virtual void clear();

    // A pool of BGRA buffers of that size, or null.
    static std::shared_ptr<platform::PixelBufferPool> makePixelBufferPoolRef(int width, int height);
    static void releasePixelBufferPoolRef(std::shared_ptr<platform::PixelBufferPool>& pool);
    // A new object with a texture, or null.
    static std::shared_ptr<ZAVCVUtilTexture> makeCVTexture(int width, int height,
                                                           std::shared_ptr<platform::PixelBufferPool> pool = nullptr);

    const std::shared_ptr<platform::PixelBuffer>& pixelBufferRef() const { return m_pixelBufferRef; }
    const std::shared_ptr<platform::CacheTexture>& textureRef() const { return m_textureRef; }
    const std::shared_ptr<platform::TextureCache>& textureCacheRef() const { return m_textureCacheRef; }
    GLenum textureTarget() const { return m_textureTarget; }
    GLuint textureID() const { return m_textureID; }
    int textureWidth() const { return m_textureWidth; }
    int textureHeight() const { return m_textureHeight; }

protected:
    std::shared_ptr<platform::PixelBuffer> m_pixelBufferRef;
    std::shared_ptr<platform::CacheTexture> m_textureRef;
    std::shared_ptr<platform::TextureCache> m_textureCacheRef;
    GLuint m_textureID = 0;  // m_textureRef's name: the cache texture owns it
    GLenum m_textureTarget = 0;
    int m_textureWidth = 0;
    int m_textureHeight = 0;
};

class ZAVCVUtilTextureWithFramebuffer : public ZAVCVUtilTexture {
public:
    ZAVCVUtilTextureWithFramebuffer() = default;
    ~ZAVCVUtilTextureWithFramebuffer() override;

    static std::shared_ptr<ZAVCVUtilTextureWithFramebuffer> initWithSize(
        int width, int height, std::shared_ptr<platform::PixelBufferPool> pool = nullptr);
    static std::shared_ptr<ZAVCVUtilTextureWithFramebuffer> makeCVTexture(
        int width, int height, std::shared_ptr<platform::PixelBufferPool> pool = nullptr);

    void clear() override;
    GLuint framebuffer() const { return m_framebufferID; }
    // Binds the framebuffer and sets the viewport to the texture's size.
    void bindTextureFramebuffer();
    // Locks the buffer for CPU access (GL's rendering must be finished first).
    ZAVCVBufferData mapBuffer(uint64_t lockFlags);
    void unmapBuffer(uint64_t lockFlags);

private:
    void clearFramebuffer();
    // Handed to the share group on clear, which deletes it in the context that made it.
    GLuint m_framebufferID = 0;
    EGLContext m_framebufferOwner = EGL_NO_CONTEXT;
};

}  // namespace ZAV
