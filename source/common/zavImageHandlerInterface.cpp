// The buffers every image handler keeps: the target and previous-result textures, the
// framebuffer and the quad.

#include "source/common/zavImageHandlerInterface.h"

#include "source/common/zavGLFunctions.h"
#include "source/common/zavLog.h"

namespace ZAV {

ZAVImageHandlerInterface::~ZAVImageHandlerInterface() {
    m_srcTexture.reset();
    // A destructor reaches only this class's own release: say so rather than seem to
    // call a subclass's.
    ZAVImageHandlerInterface::releaseBuffers();
}

GLuint ZAVImageHandlerInterface::detachResultTexture() {
    glFinish();
    const GLuint result = m_targetTexture.release();
    releaseBuffers();
    m_srcTexture.reset();
    m_keepSource = false;
    return result;
}

size_t ZAVImageHandlerInterface::resultBufferLength(int channels) {
    return static_cast<size_t>(channels) * static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
}

size_t ZAVImageHandlerInterface::resultRowLength(int channels) {
    return static_cast<size_t>(channels) * static_cast<size_t>(m_width);
}

bool ZAVImageHandlerInterface::initImageFBO(const void* data, int width, int height, GLenum format, GLenum type,
                                            int channels) {
    releaseBuffers();
    if (!m_vertexBuffer) m_vertexBuffer.reset(zavCreateQuadVertexBuffer());
    m_targetTexture.reset(zavCreateTextureFromBuffer(data, width, height, format, type, channels, 0, GL_LINEAR,
                                                     GL_CLAMP_TO_EDGE));
    m_prevTexture.reset(zavCreateTextureFromBuffer(nullptr, width, height, format, type, channels, 0, GL_LINEAR,
                                                   GL_CLAMP_TO_EDGE));
    m_framebuffer = GLFramebuffer::generate();
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_targetTexture.get(), 0);
    // Read the status before anything is released, so the message names the real failure.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE && m_targetTexture && m_prevTexture) return true;
    releaseBuffers();
    ZAV_LOG_ERROR("Image Handler initImageFBO failed! %x", status);
    ZAV_REPORT_GL_ERRORS("ZAVImageHandlerInterface::initImageFBO");
    return false;
}

void ZAVImageHandlerInterface::releaseBuffers() {
    glBindTexture(GL_TEXTURE_2D, 0);
    m_targetTexture.reset();
    m_prevTexture.reset();
    m_framebuffer.reset();
}

}  // namespace ZAV
