// The texture cache: GL textures over pixel-buffer planes, for the contexts of one share group.

#include "platform/media/zavTextureCache.h"

#include <algorithm>
#include <cstring>

#include "source/common/zavGLFunctions.h"
#include "source/common/zavGLName.h"
#include "source/common/zavLog.h"

namespace platform {

namespace {

// Uploads pixel-buffer planes into GL textures and reuses the textures that finished cache
// textures hand back. createTextureFromImage checks the request against the buffer. It then takes
// an idle texture of the same target, format and size, which it fills in place, or another
// texture, which it gives new storage. A texture it cannot take from the pool it generates. For
// 32-bit textures it also installs a GL backing on the buffer: pull reads the texture back through
// a temporary framebuffer and push uploads the buffer again. Each GL step requires a current
// context of the cache's share group.
int bytesPerPixel(GLenum format) {
    switch (format) {
        case GL_RED_EXT:
        case GL_LUMINANCE:
        case GL_ALPHA: return 1;
        case GL_RG_EXT:
        case GL_LUMINANCE_ALPHA: return 2;
        case GL_RGBA:
        case GL_BGRA_EXT: return 4;
        // Zero marks a format the cache does not handle; createTextureFromImage rejects it.
        default: return 0;
    }
}

// Copies rows of 4-byte pixels, exchanging the first and third byte (BGRA <-> RGBA).
void swapRedBlue(const uint8_t* src, size_t srcRow, uint8_t* dst, size_t dstRow, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + size_t(y) * srcRow;
        uint8_t* d = dst + size_t(y) * dstRow;
        for (int x = 0; x < width; ++x) {
            d[4 * x + 0] = s[4 * x + 2];
            d[4 * x + 1] = s[4 * x + 1];
            d[4 * x + 2] = s[4 * x + 0];
            d[4 * x + 3] = s[4 * x + 3];
        }
    }
}

// Uploads a 4-byte-per-pixel buffer into the bound texture as RGBA.
void uploadPacked(PixelBuffer& buffer, GLenum target, int width, int height, bool allocate) {
    const size_t row = size_t(width) * 4;
    std::vector<uint8_t> rgba;
    const uint8_t* pixels = buffer.baseAddress(0);
    // The row length is given in pixels so that padded rows are skipped: 1024-byte rows at width
    // 250 give a row length of 256.
    GLint rowLength = GLint(buffer.bytesPerRow(0) / 4);
    // GL gets BGRA as a tightly packed RGBA copy, so the row length becomes the width.
    if (buffer.pixelFormat() == kPixelFormatBGRA) {
        rgba.resize(row * size_t(height));
        swapRedBlue(buffer.baseAddress(0), buffer.bytesPerRow(0), rgba.data(), row, width, height);
        pixels = rgba.data();
        rowLength = width;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH_EXT, rowLength);
    // Allocating gives the texture new storage; otherwise the existing storage of the same size is
    // overwritten.
    if (allocate)
        glTexImage2D(target, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    else
        glTexSubImage2D(target, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // Resets the row length so later uploads in this context read tightly packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH_EXT, 0);
}

// Whether GL reads pixels as BGRA (GL_EXT_read_format_bgra), for the current context.
bool canReadBGRA() {
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // Plain substring test of the extension string; a null string means no support.
    return extensions && std::strstr(extensions, "GL_EXT_read_format_bgra") != nullptr;
}

// Reads width x height pixels of the bound framebuffer into the packed buffer's rows:
// straight into its memory when its rows are packed and GL reads its byte order, else
// as RGBA through the scratch rows.
void readPixelsInto(PixelBuffer& pb, int width, int height, std::vector<uint8_t>& scratch) {
    const size_t row = size_t(width) * 4;
    const bool bgra = pb.pixelFormat() == kPixelFormatBGRA;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Reads straight into the buffer only when its rows carry no padding, and for BGRA only when
    // GL can return that order.
    if (pb.bytesPerRow(0) == row && (!bgra || canReadBGRA())) {
        glReadPixels(0, 0, width, height, bgra ? GL_BGRA_EXT : GL_RGBA, GL_UNSIGNED_BYTE, pb.baseAddress(0));
        return;
    }
    // The scratch vector lives with the texture, so after the first read it keeps its capacity.
    scratch.resize(row * size_t(height));
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, scratch.data());
    if (bgra) {
        swapRedBlue(scratch.data(), row, pb.baseAddress(0), pb.bytesPerRow(0), width, height);
    } else {
        // Copies row by row to respect the buffer's own row stride.
        for (int y = 0; y < height; ++y)
            std::memcpy(pb.baseAddress(0) + size_t(y) * pb.bytesPerRow(0), scratch.data() + size_t(y) * row, row);
    }
}

bool groupIsCurrent(const std::shared_ptr<GLShareGroup>& group) {
    auto current = GLContext::current();
    // With no current context, or one from another share group, GL calls here would reach the
    // wrong names.
    return current && current->shareGroup() == group;
}

}  // namespace

// CacheTexture

CacheTexture::~CacheTexture() {
    // Detaches the buffer first, so that it no longer pulls from or pushes to a texture that is
    // going away.
    if (auto buffer = m_buffer.lock()) buffer->clearGLBacking();
    if (m_name == 0) return;
    // While the cache lives, the name goes back to its idle pool with its size and format;
    // otherwise the share group deletes it.
    if (auto cache = m_cache.lock())
        cache->giveBack({m_name, m_target, m_internalFormat, m_width, m_height});
    else if (m_group)
        m_group->deleteTextures({m_name});
}

// TextureCache

std::shared_ptr<TextureCache> TextureCache::create(const std::shared_ptr<GLContext>& context) {
    // Without a context there is no share group to own the textures.
    if (!context) {
        ZAV_LOG_ERROR("TextureCache: no GL context");
        return nullptr;
    }
    std::shared_ptr<TextureCache> cache(new TextureCache());
    cache->m_group = context->shareGroup();
    return cache;
}

// Idle textures are deleted when the cache goes away; names still held by live cache textures are
// deleted through the share group later.
TextureCache::~TextureCache() { flush(); }

bool TextureCache::contextIsCurrent() const { return groupIsCurrent(m_group); }

void TextureCache::giveBack(const IdleTexture& texture) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The pool has no size limit; flush empties it.
    m_idle.push_back(texture);
}

TextureCache::IdleTexture TextureCache::takeIdle(GLenum target, GLint internalFormat, int width, int height) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_idle.empty()) return {};
    auto same = std::find_if(m_idle.begin(), m_idle.end(), [&](const IdleTexture& t) {
        return t.target == target && t.internalFormat == internalFormat && t.width == width && t.height == height;
    });
    // Without an exact match the last idle texture is taken anyway. Asking for 1280x720 from a
    // pool holding only 1920x1080 takes that texture, and the caller gives it new storage.
    if (same == m_idle.end()) same = m_idle.end() - 1;
    const IdleTexture taken = *same;
    m_idle.erase(same);
    return taken;
}

// The argument is ignored; every idle texture is deleted.
void TextureCache::flush(uint64_t) {
    std::vector<GLuint> idle;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const IdleTexture& t : m_idle) idle.push_back(t.name);
        m_idle.clear();
    }
    // The names are deleted after the lock is released.
    if (m_group) m_group->deleteTextures(idle);
}

size_t TextureCache::idleTextureCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_idle.size();
}

std::shared_ptr<CacheTexture> TextureCache::createTextureFromImage(const std::shared_ptr<PixelBuffer>& buffer,
                                                                   GLenum target, GLint internalFormat, int width,
                                                                   int height, GLenum format, GLenum type,
                                                                   size_t planeIndex, int* status) {
    auto fail = [&](int code) -> std::shared_ptr<CacheTexture> {
        if (status) *status = code;
        return nullptr;
    };
    if (!contextIsCurrent()) return fail(kTextureCacheInvalidContext);
    const int bpp = bytesPerPixel(format);
    const bool packedBuffer = buffer && !buffer->isPlanar();
    // Each row of the request must fit in the plane's rows: width 1920 at 4 bytes per pixel needs
    // bytesPerRow of at least 7680.
    if (!buffer || target != GL_TEXTURE_2D || type != GL_UNSIGNED_BYTE || bpp == 0 || width <= 0 || height <= 0 ||
        planeIndex >= buffer->planeCount() || width > buffer->planeWidth(planeIndex) ||
        height > buffer->planeHeight(planeIndex) || size_t(width) * size_t(bpp) > buffer->bytesPerRow(planeIndex))
        return fail(kTextureCacheInvalidArgument);
    // Internal and external formats name the same layout; a 32-bit texture must come
    // from a packed buffer, one and two channels from a bi-planar one.
    const bool fourBytes = bpp == 4;
    // Four-byte formats need a packed buffer, and one- or two-byte formats a planar one.
    if (fourBytes != packedBuffer) return fail(kTextureCacheInvalidArgument);
    if (!fourBytes && static_cast<GLenum>(internalFormat) != format) return fail(kTextureCacheInvalidArgument);
    if (fourBytes && static_cast<GLenum>(internalFormat) != GL_RGBA && static_cast<GLenum>(internalFormat) != GL_BGRA_EXT)
        return fail(kTextureCacheInvalidArgument);
    // Asking for BGRA must agree with the buffer's own pixel format.
    if (fourBytes && (format == GL_BGRA_EXT) != (buffer->pixelFormat() == kPixelFormatBGRA))
        return fail(kTextureCacheInvalidArgument);

    // Clears earlier GL errors so that the check after the upload sees only this upload's errors.
    while (glGetError() != GL_NO_ERROR) {
    }
    const IdleTexture idle = takeIdle(target, internalFormat, width, height);
    ZAV::GLTexture owned(idle.name);  // deleted here when the upload fails
    // A texture of the same size and format is filled in place; any other is given new storage.
    const bool inPlace = owned && idle.target == target && idle.internalFormat == internalFormat &&
                         idle.width == width && idle.height == height;
    // The pool was empty, so a new name is generated.
    if (!owned) owned = ZAV::GLTexture::generate();
    glBindTexture(target, owned.get());
    if (fourBytes) {
        uploadPacked(*buffer, target, width, height, !inPlace);
    } else {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        const size_t row = buffer->bytesPerRow(planeIndex);
        // When the row bytes are a whole number of pixels, GL can step over the padding: 1922-byte
        // rows at 2 bytes per pixel give a row length of 961.
        const bool rowsFit = row % size_t(bpp) == 0;
        std::vector<uint8_t> packed;
        const uint8_t* pixels = buffer->baseAddress(planeIndex);
        if (rowsFit) {
            glPixelStorei(GL_UNPACK_ROW_LENGTH_EXT, GLint(row / size_t(bpp)));
        } else {
            // Otherwise each row is copied into a tightly packed copy.
            packed.resize(size_t(width) * size_t(bpp) * size_t(height));
            for (int y = 0; y < height; ++y)
                std::memcpy(packed.data() + size_t(y) * size_t(width) * size_t(bpp), pixels + size_t(y) * row,
                            size_t(width) * size_t(bpp));
            pixels = packed.data();
        }
        if (inPlace)
            glTexSubImage2D(target, 0, 0, 0, width, height, format, type, pixels);
        else
            glTexImage2D(target, 0, internalFormat, width, height, 0, format, type, pixels);
        glPixelStorei(GL_UNPACK_ROW_LENGTH_EXT, 0);
    }
    // Linear filtering and edge clamping are set on every texture, whether reused or new.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        // A texture whose upload failed is deleted rather than returned to the pool.
        owned.reset();
        if (error == GL_OUT_OF_MEMORY) ZAV::zavNoteGLOutOfMemory();
        ZAV_LOG_ERROR("TextureCache: upload of plane %zu failed: GL error 0x%x", planeIndex, error);
        return fail(kTextureCacheUploadFailed);
    }

    // From here the cache texture owns the name and returns it to the pool when it is destroyed.
    const GLuint name = owned.release();  // the cache texture gives it back to the cache
    std::shared_ptr<CacheTexture> texture(new CacheTexture());
    texture->m_cache = weak_from_this();
    texture->m_group = m_group;
    texture->m_target = target;
    texture->m_internalFormat = internalFormat;
    texture->m_name = name;
    texture->m_width = width;
    texture->m_height = height;
    // Only 32-bit textures keep a link to their buffer and a GL backing.
    if (fourBytes) {
        texture->m_buffer = buffer;
        auto group = m_group;
        PixelBuffer::GLBacking backing;
        // Rows read back go through one buffer kept with the texture, never a new one a frame.
        auto scratch = std::make_shared<std::vector<uint8_t>>();
        // Reads the texture back into the buffer. It fails when no context of the group is
        // current, and it restores the framebuffer binding found on entry.
        backing.pull = [group, name, target, width, height, scratch](PixelBuffer& pb) {
            if (!groupIsCurrent(group)) return false;
            GLint previous = 0;
            glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
            ZAV::GLFramebuffer fb = ZAV::GLFramebuffer::generate();
            glBindFramebuffer(GL_FRAMEBUFFER, fb.get());
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, name, 0);
            readPixelsInto(pb, width, height, *scratch);
            glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
            fb.reset();
            return true;
        };
        // Uploads the buffer's pixels into the texture's existing storage; the texture is left
        // bound.
        backing.push = [group, name, target, width, height](PixelBuffer& pb) {
            if (!groupIsCurrent(group)) return false;
            glBindTexture(target, name);
            uploadPacked(pb, target, width, height, false);
            return true;
        };
        buffer->setGLBacking(std::move(backing));
    }
    // The status is set to success only after the texture is fully set up.
    if (status) *status = kTextureCacheSuccess;
    return texture;
}

}  // namespace platform
