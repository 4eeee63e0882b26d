/*
 * Wraps a BGRA pixel buffer as a GL texture made through a texture cache on the current context,
 * so GL drawing and CPU reads share one memory. The base type makes the buffer, the cache and the
 * texture. The framebuffer type also attaches that texture to a framebuffer so it can be rendered
 * into, and locks the buffer to hand its rows out. Both must be made with a GL context current,
 * and clearing releases the framebuffer before the cache it is reached through.
 */
#include "zavCVUtilTexture.h"

#include "zavLog.h"

namespace ZAV {

// ZAVCVUtilTexture

ZAVCVUtilTexture::~ZAVCVUtilTexture() { ZAVCVUtilTexture::clear(); }

// If any step fails, the partly made texture is cleared and null is returned. A non-null result
// therefore has a buffer, a cache and a texture.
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
    _textureWidth = width;
    _textureHeight = height;
    // The size is recorded from the arguments whichever way the buffer is made, and the texture is
    // created with that size.
    if (pool) {
        _pixelBufferRef = pool->createPixelBuffer();
    } else {
        // A temporary pool: the buffer's memory outlives it.
        auto temporary = makePixelBufferPoolRef(width, height);
        if (!temporary) return false;
        _pixelBufferRef = temporary->createPixelBuffer();
        releasePixelBufferPoolRef(temporary);
    }
    if (!_pixelBufferRef) return false;
    _textureCacheRef = platform::TextureCache::create(platform::GLContext::current());
    if (!_textureCacheRef) return false;
    int status = 0;
    _textureRef = _textureCacheRef->createTextureFromImage(_pixelBufferRef, GL_TEXTURE_2D, GL_RGBA, width, height,
                                                           GL_BGRA_EXT, GL_UNSIGNED_BYTE, 0, &status);
    if (!_textureRef) {
        ZAV_LOG_ERROR_TIGHT("ZAVCVUtilTexture: no texture for the pixel buffer (%d)", status);
        return false;
    }
    _textureID = _textureRef->name();
    _textureTarget = _textureRef->target();
    // Clamping to the edge lets a texture whose sides are not powers of two be sampled under
    // OpenGL ES 2.
    glBindTexture(_textureTarget, _textureID);
    glTexParameteri(_textureTarget, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(_textureTarget, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return true;
}

// A zero _textureID afterwards marks the object as cleared; makeCVTexture, mapBuffer and
// unmapBuffer check for it.
void ZAVCVUtilTexture::clear() {
    _pixelBufferRef.reset();
    _textureRef.reset();  // the name goes back to the cache
    if (_textureCacheRef) _textureCacheRef->flush();  // deleted now, or once a context of the group is current
    _textureCacheRef.reset();
    _textureID = 0;
}

std::shared_ptr<platform::PixelBufferPool> ZAVCVUtilTexture::makePixelBufferPoolRef(int width, int height) {
    // A non-positive side gives no pool, so setupWithSize fails before any GL work.
    if (width <= 0 || height <= 0) return nullptr;
    return platform::PixelBufferPool::create(width, height, platform::kPixelFormatBGRA);
}

void ZAVCVUtilTexture::releasePixelBufferPoolRef(std::shared_ptr<platform::PixelBufferPool>& pool) { pool.reset(); }

std::shared_ptr<ZAVCVUtilTexture> ZAVCVUtilTexture::makeCVTexture(int width, int height,
                                                                  std::shared_ptr<platform::PixelBufferPool> pool) {
    auto texture = initWithSize(width, height, std::move(pool));
    // Beyond the checks in initWithSize, a texture named 0 is also refused.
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
    // The framebuffer is made in whichever EGL context is current. That context is recorded
    // because framebuffer objects are not shared across a share group. The framebuffer is left
    // bound on return.
    glGenFramebuffers(1, &texture->_framebufferID);
    texture->_framebufferOwner = eglGetCurrentContext();
    glBindFramebuffer(GL_FRAMEBUFFER, texture->_framebufferID);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture->_textureTarget, texture->_textureID, 0);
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

// The framebuffer is deleted through a share group, found via the cache or else via the current
// context, naming the context that owns it.
void ZAVCVUtilTextureWithFramebuffer::clearFramebuffer() {
    if (_framebufferID == 0) return;
    // Framebuffers belong to the EGL context they were made in: deleted there.
    if (_textureCacheRef) _textureCacheRef->shareGroup()->deleteFramebuffer(_framebufferOwner, _framebufferID);
    else if (auto current = platform::GLContext::current())
        current->shareGroup()->deleteFramebuffer(_framebufferOwner, _framebufferID);
    _framebufferID = 0;
    _framebufferOwner = EGL_NO_CONTEXT;
}

void ZAVCVUtilTextureWithFramebuffer::clear() {
    // The share group is reached through the cache, so the framebuffer goes first.
    clearFramebuffer();
    ZAVCVUtilTexture::clear();
}

// The viewport matches the texture, so drawing covers the whole texture.
void ZAVCVUtilTextureWithFramebuffer::bindTextureFramebuffer() {
    glBindFramebuffer(GL_FRAMEBUFFER, _framebufferID);
    glViewport(0, 0, _textureWidth, _textureHeight);
}

// A missing framebuffer, texture or buffer, or a failed lock, returns a default-constructed data,
// which callers must check. Only plane 0 is described, at four bytes per pixel. Each successful
// map needs an unmapBuffer with the same flags.
ZAVCVBufferData ZAVCVUtilTextureWithFramebuffer::mapBuffer(uint64_t lockFlags) {
    ZAVCVBufferData data;
    if (_framebufferID == 0 || _textureID == 0 || !_pixelBufferRef) return data;
    if (!_pixelBufferRef->lockBaseAddress(lockFlags)) {
        ZAV_LOG_INFO("ZAVCVUtilTextureWithFramebuffer : Error mapping buffer %d", -1);
        return data;
    }
    data.data = _pixelBufferRef->baseAddress(0);
    data.width = _pixelBufferRef->width();
    data.height = _pixelBufferRef->height();
    data.bytesPerRow = static_cast<int>(_pixelBufferRef->bytesPerRow(0));
    data.channels = 4;
    return data;
}

// A failed unlock is only logged.
void ZAVCVUtilTextureWithFramebuffer::unmapBuffer(uint64_t lockFlags) {
    if (_framebufferID == 0 || _textureID == 0 || !_pixelBufferRef) return;
    if (!_pixelBufferRef->unlockBaseAddress(lockFlags))
        ZAV_LOG_INFO("ZAVCVUtilTextureWithFramebuffer : Error unmapping buffer %d", -1);
}

}  // namespace ZAV
