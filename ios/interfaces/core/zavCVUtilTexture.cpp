// One texture with two faces: a BGRA pixel buffer the CPU can lock and read or write, and a GL texture over
// it through the texture cache; the framebuffer variant can be rendered into and mapped for CPU access
// afterwards.

#include "ios/interfaces/core/zavCVUtilTexture.h"

#include "source/common/zavLog.h"

namespace ZAV {

// ZAVCVUtilTexture

ZAVCVUtilTexture::~ZAVCVUtilTexture() { ZAVCVUtilTexture::clear(); }

// Returns null rather than a half-made object. A failed set-up is cleared first, so any buffer or
// cache made before the failure is released.
std::shared_ptr<ZAVCVUtilTexture> ZAVCVUtilTexture::initWithSize(int width, int height,
                                                                 std::shared_ptr<platform::PixelBufferPool> pool) {
    auto texture = std::make_shared<ZAVCVUtilTexture>();
    if (!texture->setupWithSize(width, height, std::move(pool))) {
        texture->clear();
        return nullptr;
    }
    return texture;
}

bool ZAVCVUtilTexture::setupWithSize(int width, int height, std::shared_ptr<platform::PixelBufferPool> pool) {
    // Stored first; textureWidth and textureHeight keep these values even after a failure or
    // clear.
    m_textureWidth = width;
    m_textureHeight = height;
    if (pool) {
        // With a caller's pool, the buffer comes from that pool and width and height are not
        // checked against it.
        m_pixelBufferRef = pool->createPixelBuffer();
    } else {
        // A temporary pool: the buffer's memory outlives it.
        auto temporary = makePixelBufferPoolRef(width, height);
        if (!temporary) return false;
        m_pixelBufferRef = temporary->createPixelBuffer();
        releasePixelBufferPoolRef(temporary);
    }
    if (!m_pixelBufferRef) return false;
    // The cache is made for the context current now, so a GL context must be current during
    // set-up. The texture belongs to that context's share group.
    m_textureCacheRef = platform::TextureCache::create(platform::GLContext::current());
    if (!m_textureCacheRef) return false;
    int status = 0;
    // The BGRA buffer is exposed as an RGBA texture, so shaders read red, green and blue in the
    // usual order. status carries the failure code for the log.
    m_textureRef = m_textureCacheRef->createTextureFromImage(m_pixelBufferRef, GL_TEXTURE_2D, GL_RGBA, width, height,
                                                           GL_BGRA_EXT, GL_UNSIGNED_BYTE, 0, &status);
    if (!m_textureRef) {
        ZAV_LOG_ERROR_TIGHT("ZAVCVUtilTexture: no texture for the pixel buffer (%d)", status);
        return false;
    }
    m_textureID = m_textureRef->name();
    m_textureTarget = m_textureRef->target();
    glBindTexture(m_textureTarget, m_textureID);
    // OpenGL ES 2 requires clamp-to-edge wrapping for a non-power-of-two texture to be complete.
    // The texture stays bound afterwards.
    glTexParameteri(m_textureTarget, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(m_textureTarget, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return true;
}

void ZAVCVUtilTexture::clear() {
    m_pixelBufferRef.reset();
    m_textureRef.reset();  // the name goes back to the cache
    if (m_textureCacheRef) m_textureCacheRef->flush();  // deleted now, or once a context of the group is current
    m_textureCacheRef.reset();
    // A zero id marks the object as cleared. The size and target are kept.
    m_textureID = 0;
}

std::shared_ptr<platform::PixelBufferPool> ZAVCVUtilTexture::makePixelBufferPoolRef(int width, int height) {
    // Non-positive sizes give no pool, which makes set-up without a caller's pool fail.
    if (width <= 0 || height <= 0) return nullptr;
    return platform::PixelBufferPool::create(width, height, platform::kPixelFormatBGRA);
}

void ZAVCVUtilTexture::releasePixelBufferPoolRef(std::shared_ptr<platform::PixelBufferPool>& pool) { pool.reset(); }

std::shared_ptr<ZAVCVUtilTexture> ZAVCVUtilTexture::makeCVTexture(int width, int height,
                                                                  std::shared_ptr<platform::PixelBufferPool> pool) {
    auto texture = initWithSize(width, height, std::move(pool));
    // A second check on top of initWithSize: an object without a texture name is cleared and
    // dropped.
    if (texture && texture->textureID() == 0) {
        texture->clear();
        return nullptr;
    }
    return texture;
}

// ZAVCVUtilTextureWithFramebuffer

ZAVCVUtilTextureWithFramebuffer::~ZAVCVUtilTextureWithFramebuffer() { clearFramebuffer(); }

std::shared_ptr<ZAVCVUtilTextureWithFramebuffer> ZAVCVUtilTextureWithFramebuffer::initWithSize(
    int width, int height, std::shared_ptr<platform::PixelBufferPool> pool) {
    auto texture = std::make_shared<ZAVCVUtilTextureWithFramebuffer>();
    if (!texture->setupWithSize(width, height, std::move(pool))) {
        texture->clear();
        return nullptr;
    }
    // Made in the context current now, and that context is recorded, because framebuffer objects
    // are not shared between contexts and must be deleted in the one that made them.
    glGenFramebuffers(1, &texture->m_framebufferID);
    texture->m_framebufferOwner = eglGetCurrentContext();
    glBindFramebuffer(GL_FRAMEBUFFER, texture->m_framebufferID);
    // The texture becomes the colour attachment, so drawing into this framebuffer writes the pixel
    // buffer the CPU can map. The framebuffer stays bound on return.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture->m_textureTarget, texture->m_textureID, 0);
    return texture;
}

std::shared_ptr<ZAVCVUtilTextureWithFramebuffer> ZAVCVUtilTextureWithFramebuffer::makeCVTexture(
    int width, int height, std::shared_ptr<platform::PixelBufferPool> pool) {
    auto texture = initWithSize(width, height, std::move(pool));
    if (texture && texture->textureID() == 0) {
        texture->clear();
        return nullptr;
    }
    return texture;
}

void ZAVCVUtilTextureWithFramebuffer::clearFramebuffer() {
    // Already cleared or never made, so there is nothing to do. This makes the destructor's call a
    // no-op after an explicit clear.
    if (m_framebufferID == 0) return;
    // Framebuffers belong to the EGL context they were made in: deleted there.
    if (m_textureCacheRef) m_textureCacheRef->shareGroup()->deleteFramebuffer(m_framebufferOwner, m_framebufferID);
    else if (auto current = platform::GLContext::current())
        current->shareGroup()->deleteFramebuffer(m_framebufferOwner, m_framebufferID);
    m_framebufferID = 0;
    m_framebufferOwner = EGL_NO_CONTEXT;
}

void ZAVCVUtilTextureWithFramebuffer::clear() {
    // The share group is reached through the cache, so the framebuffer goes first.
    clearFramebuffer();
    ZAVCVUtilTexture::clear();
}

void ZAVCVUtilTextureWithFramebuffer::bindTextureFramebuffer() {
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebufferID);
    // The viewport covers the whole texture, so a viewport left over from other drawing does not
    // carry over.
    glViewport(0, 0, m_textureWidth, m_textureHeight);
}

ZAVCVBufferData ZAVCVUtilTextureWithFramebuffer::mapBuffer(uint64_t lockFlags) {
    ZAVCVBufferData data;
    // Returns an all-zero result when there is nothing to map or the lock fails. Callers test data
    // for null.
    if (m_framebufferID == 0 || m_textureID == 0 || !m_pixelBufferRef) return data;
    if (!m_pixelBufferRef->lockBaseAddress(lockFlags)) {
        ZAV_LOG_INFO("ZAVCVUtilTextureWithFramebuffer : Error mapping buffer %d", -1);
        return data;
    }
    // Plane 0 holds the BGRA pixels. Rows are bytesPerRow apart, which can be more than width
    // times 4, so readers should step by bytesPerRow.
    data.data = m_pixelBufferRef->baseAddress(0);
    data.width = m_pixelBufferRef->width();
    data.height = m_pixelBufferRef->height();
    data.bytesPerRow = static_cast<int>(m_pixelBufferRef->bytesPerRow(0));
    data.channels = 4;
    return data;
}

void ZAVCVUtilTextureWithFramebuffer::unmapBuffer(uint64_t lockFlags) {
    // Same checks as mapBuffer, so unmapping a cleared object does nothing.
    if (m_framebufferID == 0 || m_textureID == 0 || !m_pixelBufferRef) return;
    if (!m_pixelBufferRef->unlockBaseAddress(lockFlags))
        ZAV_LOG_INFO("ZAVCVUtilTextureWithFramebuffer : Error unmapping buffer %d", -1);
}

}  // namespace ZAV
