#pragma once
// The texture cache: GL textures over pixel-buffer planes, for the contexts of
// one share group. Luma planes become one-channel textures (GL_RED_EXT or
// GL_LUMINANCE), chroma planes two-channel GL_RG_EXT textures, BGRA and RGBA
// buffers RGBA textures. Padded rows go through GL_UNPACK_ROW_LENGTH.
//
// With no shared memory between CPU and GPU here, a texture is filled from its
// plane when it is made; for a packed 32-bit buffer the texture also becomes the
// buffer's GL backing, so that locking the buffer reads back what GL rendered
// into the texture and a writing unlock uploads the CPU's changes.
//
// Released textures go back to the cache and are reused by later frames: one of
// the same size and format is updated in place (no new storage); flush deletes
// the idle ones. Every GL call needs a context of the cache's share
// group current on the calling thread; deletions made without one wait for it.

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gl/zavGLContext.h"
#include "platform/media/zavPixelBuffer.h"

namespace platform {

// Results of the texture cache, in the manner of the platform's return codes.
enum TextureCacheStatus : int {
    kTextureCacheSuccess = 0,
    kTextureCacheInvalidArgument = -6661,
    kTextureCacheInvalidContext = -6662,
    kTextureCacheUploadFailed = -6663,
};

class TextureCache;

class CacheTexture {
public:
    ~CacheTexture();
    CacheTexture(const CacheTexture&) = delete;
    CacheTexture& operator=(const CacheTexture&) = delete;

    GLenum target() const { return m_target; }
    GLuint name() const { return m_name; }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    friend class TextureCache;
    CacheTexture() = default;
    std::weak_ptr<TextureCache> m_cache;
    std::shared_ptr<GLShareGroup> m_group;
    std::weak_ptr<PixelBuffer> m_buffer;
    GLenum m_target = GL_TEXTURE_2D;
    GLint m_internalFormat = 0;
    GLuint m_name = 0;  // given back to the cache for reuse, or to the share group to delete
    int m_width = 0;
    int m_height = 0;
};

class TextureCache : public std::enable_shared_from_this<TextureCache> {
public:
    // A cache for the textures of the given context's share group; null when there is none.
    static std::shared_ptr<TextureCache> create(const std::shared_ptr<GLContext>& context);
    ~TextureCache();

    // A texture over one plane of the buffer. internalFormat and format must agree:
    // GL_RED_EXT / GL_LUMINANCE / GL_ALPHA (1 byte), GL_RG_EXT / GL_LUMINANCE_ALPHA
    // (2 bytes), GL_RGBA / GL_BGRA_EXT (4 bytes, the buffer's own order); type
    // GL_UNSIGNED_BYTE; width x height within the plane. Null on failure, with the
    // reason in status.
    std::shared_ptr<CacheTexture> createTextureFromImage(const std::shared_ptr<PixelBuffer>& buffer, GLenum target,
                                                         GLint internalFormat, int width, int height, GLenum format,
                                                         GLenum type, size_t planeIndex, int* status = nullptr);
    // Deletes the textures waiting for reuse.
    void flush(uint64_t options = 0);

    const std::shared_ptr<GLShareGroup>& shareGroup() const { return m_group; }
    size_t idleTextureCount() const;

private:
    friend class CacheTexture;
    TextureCache() = default;
    // A texture waiting for reuse, with the storage it has.
    struct IdleTexture {
        GLuint name = 0;
        GLenum target = GL_TEXTURE_2D;
        GLint internalFormat = 0;
        int width = 0;
        int height = 0;
    };
    void giveBack(const IdleTexture& texture);
    // An idle texture with that storage, else any idle one (name 0 when none).
    IdleTexture takeIdle(GLenum target, GLint internalFormat, int width, int height);
    bool contextIsCurrent() const;

    std::shared_ptr<GLShareGroup> m_group;
    mutable std::mutex m_mutex;
    std::vector<IdleTexture> m_idle;
};

}  // namespace platform
