// The image handler: one image on the GPU (source texture, two ping-pong textures, a framebuffer, a quad
// buffer) and an ordered list of filters run in turn, each reading the previous result and writing the next.

#include "source/common/zavImageHandler.h"

#include <utility>

#include "source/common/zavGLFunctions.h"
#include "source/common/zavLog.h"

namespace ZAV {

namespace {

// This changes the colour attachment of whichever framebuffer is bound, so every caller binds the
// handler's framebuffer first.
void attachColour(GLuint texture) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
}

}  // namespace

// ZAVImageHandler

ZAVImageHandler::~ZAVImageHandler() = default;

// Returns zero before an image is loaded, whatever size is stored. readResultPixels uses that zero
// to refuse an uninitialised handler.
size_t ZAVImageHandler::resultBufferLength(int channels) {
    if (!isLoaded()) return 0;
    return ZAVImageHandlerInterface::resultBufferLength(channels);
}

size_t ZAVImageHandler::resultRowLength(int channels) {
    if (!isLoaded()) return 0;
    return ZAVImageHandlerInterface::resultRowLength(channels);
}

bool ZAVImageHandler::initWithRawBufferData(const void* data, int width, int height, int formatIndex,
                                            bool keepSource) {
    GLenum type = 0, format = 0;
    GLint channels = 0;
    zavBufferFormatInfo(formatIndex, &type, &format, &channels);
    // An unknown format index leaves channels at 0, so the method returns before touching any
    // buffer.
    if (channels == 0) return false;
    // A side of the GL's largest texture size is within it: only a larger picture is scaled down.
    const GLint maxSize = zavMaxTextureSize();
    GLint w = width, h = height;
    // A scaled copy is made only when a side exceeds the limit, and its size comes back through w
    // and h. The unique_ptr frees the copy on return, after both textures have been uploaded from
    // it.
    const std::unique_ptr<unsigned char[]> scaled(
        width > maxSize || height > maxSize ? zavFitBufferToSize(data, &w, &h, channels, maxSize, maxSize) : nullptr);
    const void* pixels = scaled ? static_cast<const void*>(scaled.get()) : data;
    m_width = w;
    m_height = h;
    // The old source is dropped even when keepSource is false, so revertToSource can never reach a
    // previous image.
    m_srcTexture.reset();
    m_keepSource = keepSource;
    if (keepSource)
        m_srcTexture.reset(
            zavCreateTextureFromBuffer(pixels, w, h, format, type, channels, 0, GL_LINEAR, GL_CLAMP_TO_EDGE));
    // The pixels go into the target texture. runFilters swaps before the first filter, so that
    // filter reads the loaded image.
    const bool ok = initImageFBO(pixels, w, h, format, type, channels);
    ZAV_REPORT_GL_ERRORS("ZAVImageHandler::initWithRawBufferData");
    return ok;
}

void ZAVImageHandler::runFilters() {
    if (m_filters.empty() || !m_targetTexture) return;
    glDisable(GL_BLEND);
    for (const std::unique_ptr<ZAVImageFilterInterfaceAbstract>& filter : m_filters) {
        // The swap comes first, so the last result becomes m_prevTexture, the input, and the other
        // texture becomes the output. With filters A and B: A reads the image and writes T1, B
        // reads T1 and writes T2, and the final result is left in m_targetTexture.
        swapBuffers();
        glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer.get());
        filter->renderToTarget(this, m_prevTexture.get(), m_vertexBuffer.get());
        glFlush();
    }
}

// This is one step of runFilters, except that it requires the framebuffer too. The filter stays
// owned by the caller.
bool ZAVImageHandler::runSingleFilter(ZAVImageFilterInterfaceAbstract* filter) {
    if (!filter) return false;
    if (!isLoaded()) return false;
    glDisable(GL_BLEND);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer.get());
    swapBuffers();
    filter->renderToTarget(this, m_prevTexture.get(), m_vertexBuffer.get());
    glFlush();
    return true;
}

void ZAVImageHandler::addFilter(ZAVImageFilterInterfaceAbstract* filter) {
    if (!filter) {
        ZAV_LOG_ERROR("ZAVImageHandler: a null filter is sended. Skipping...");
        return;
    }
    // Ownership is taken at once, so a wrapper is destroyed on return after it hands over its
    // inner filters in order. Null inner entries are skipped.
    std::unique_ptr<ZAVImageFilterInterfaceAbstract> owned(filter);
    if (owned->isWrapper()) {
        for (ZAVImageFilterInterfaceAbstract* f : owned->innerFilters(true))
            if (f) m_filters.emplace_back(f);
        return;
    }
    m_filters.push_back(std::move(owned));
}

void ZAVImageHandler::clearFilters(bool deleteFilters) {
    // The list is released first, so clear() destroys none of the filters. The pointers returned
    // by the release are not kept here.
    if (!deleteFilters) zavReleaseFilters(m_filters);  // the caller keeps them
    m_filters.clear();
}

bool ZAVImageHandler::readResultPixels(void* buffer, int formatIndex) {
    GLenum type = 0, format = 0;
    GLint channels = 0;
    zavBufferFormatInfo(formatIndex, &type, &format, &channels);
    const size_t length = resultBufferLength(channels);
    if (!buffer) {
        ZAV_LOG_ERROR("data is NULL");
        return false;
    }
    // Only one byte per channel: the caller's buffer holds resultBufferLength bytes.
    if (channels != 4 || type != GL_UNSIGNED_BYTE) {
        ZAV_LOG_ERROR("Channel must be 4!");
        return false;
    }
    if (length == 0) {
        ZAV_LOG_ERROR("Handler is not initialized!");
        return false;
    }
    bindTarget();
    glFinish();
    // glFinish waits for the filter draws to complete. Alignment 1 packs rows tightly, each row
    // being resultRowLength(4) bytes, which matches resultBufferLength.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, m_width, m_height, format, type, buffer);
    return true;
}

void ZAVImageHandler::bindTarget() {
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer.get());
    glViewport(0, 0, m_width, m_height);
}

void ZAVImageHandler::bindFramebuffer() { glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer.get()); }

void ZAVImageHandler::swapBuffers() {
    bindFramebuffer();
    // After the swap the old target is the previous result and the old previous texture becomes
    // the output. Every filter step depends on this ping-pong.
    swap(m_targetTexture, m_prevTexture);
    attachColour(m_targetTexture.get());
}

bool ZAVImageHandler::copyTexture(GLuint destination, GLuint source) {
    // The drawer is created on first use. The target is reattached after the draw so later draws
    // land in it again, and blend and depth are restored as they were found.
    if (!m_copyDrawer) {
        m_copyDrawer.reset(TextureDrawer::create());
        if (!m_copyDrawer) {
            ZAV_LOG_ERROR_TIGHT("Texture Drawer create failed!");
            return false;
        }
    }
    const bool blend = glIsEnabled(GL_BLEND);
    const bool depth = glIsEnabled(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    bindFramebuffer();
    glFlush();
    attachColour(destination);
    glViewport(0, 0, m_width, m_height);
    glClear(GL_COLOR_BUFFER_BIT);
    m_copyDrawer->drawTexture(source);
    attachColour(m_targetTexture.get());
    if (blend) glEnable(GL_BLEND);
    if (depth) glEnable(GL_DEPTH_TEST);
    return true;
}

GLuint ZAVImageHandler::copyInto(GLuint texture, GLuint from) {
    // Without these buffers the given name comes back unchanged. Passing 0 makes a new RGBA
    // texture of the image size, which belongs to the caller.
    if (!m_prevTexture || !m_framebuffer) return texture;
    if (texture == 0)
        texture = zavCreateTextureFromBuffer(nullptr, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0,
                                             GL_LINEAR, GL_CLAMP_TO_EDGE);
    if (copyTexture(texture, from)) return texture;
    // This fallback runs when no drawer can be made. It reads `from` as the colour attachment of
    // the bound framebuffer and copies it into `texture`.
    bindFramebuffer();
    attachColour(from);
    glBindTexture(GL_TEXTURE_2D, texture);
    glFinish();
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, m_width, m_height);
    attachColour(m_targetTexture.get());
    return texture;
}

GLuint ZAVImageHandler::copyPreviousResult(GLuint texture) { return copyInto(texture, m_prevTexture.get()); }

GLuint ZAVImageHandler::copyResult(GLuint texture) { return copyInto(texture, m_targetTexture.get()); }

GLuint ZAVImageHandler::detachResultTexture() { return ZAVImageHandlerInterface::detachResultTexture(); }

bool ZAVImageHandler::revertToSource(bool alsoPrevious) {
    // Succeeds only when the source was kept at load and the target and framebuffer exist.
    if (!m_keepSource || !isLoaded()) return false;
    bindFramebuffer();
    if (!m_copyDrawer) m_copyDrawer.reset(TextureDrawer::create());
    if (m_copyDrawer) {
        // Drawing over the target must replace it, not blend into it.
        const bool blend = glIsEnabled(GL_BLEND);
        glDisable(GL_BLEND);
        glViewport(0, 0, m_width, m_height);
        // With alsoPrevious, the previous-result texture is also reset to the source, so both
        // ping-pong textures hold the original image.
        if (alsoPrevious) {
            attachColour(m_prevTexture.get());
            m_copyDrawer->drawTexture(m_srcTexture.get());
        }
        attachColour(m_targetTexture.get());
        m_copyDrawer->drawTexture(m_srcTexture.get());
        if (blend) glEnable(GL_BLEND);
        return true;
    }
    // Without a drawer, the source becomes the attachment that glCopyTexSubImage2D reads. The
    // target is reattached once the copies are made.
    attachColour(m_srcTexture.get());
    if (alsoPrevious) {
        glBindTexture(GL_TEXTURE_2D, m_prevTexture.get());
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, m_width, m_height);
        glFlush();
    }
    glBindTexture(GL_TEXTURE_2D, m_targetTexture.get());
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, m_width, m_height);
    attachColour(m_targetTexture.get());
    return true;
}

void ZAVImageHandler::dropKeptSource() {
    // From here on, revertToSource returns false until an image is loaded again with keepSource.
    m_srcTexture.reset();
    m_keepSource = false;
}

TextureDrawer* ZAVImageHandler::resultDrawer() {
    // The drawer is made on first use and kept. If creation fails, this returns null and tries
    // again on the next call.
    if (!m_resultDrawer) m_resultDrawer.reset(TextureDrawer::create());
    return m_resultDrawer.get();
}

void ZAVImageHandler::drawResult() {
    TextureDrawer* drawer = resultDrawer();
    if (!drawer) {
        ZAV_LOG_ERROR("Create Texture Drawer Failed!");
        return;
    }
    // Draws into whatever framebuffer and viewport are bound; nothing is bound here.
    drawer->drawTexture(m_targetTexture.get());
}

}  // namespace ZAV
