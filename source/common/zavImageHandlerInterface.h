#pragma once
// What a filter sees of the image handler: the size of the image, the textures it
// reads and writes, the framebuffer bound to the target and the quad to draw, and
// the swap that makes the result of one filter the input of the next.

#include <GLES2/gl2.h>

#include <cstddef>

#include "source/common/zavGLName.h"

namespace ZAV {

class ZAVImageHandlerInterface {
public:
    ZAVImageHandlerInterface() = default;
    virtual ~ZAVImageHandlerInterface();
    ZAVImageHandlerInterface(const ZAVImageHandlerInterface&) = delete;
    ZAVImageHandlerInterface& operator=(const ZAVImageHandlerInterface&) = delete;

    // The target texture, now owned by the caller; the other buffers are released.
    virtual GLuint detachResultTexture();
    virtual size_t resultBufferLength(int channels);
    virtual size_t resultRowLength(int channels);
    virtual void runFilters() = 0;
    virtual void bindTarget() = 0;
    virtual void swapBuffers() = 0;
    virtual GLuint copyPreviousResult(GLuint texture) { return texture; }
    virtual GLuint copyResult(GLuint texture) { return texture; }
    virtual bool initImageFBO(const void* data, int width, int height, GLenum format, GLenum type, int channels);
    virtual void releaseBuffers();

    int width() const { return m_width; }
    int height() const { return m_height; }
    GLuint sourceTexture() const { return m_srcTexture.get(); }
    GLuint targetTexture() const { return m_targetTexture.get(); }
    GLuint previousResultTexture() const { return m_prevTexture.get(); }
    GLuint framebuffer() const { return m_framebuffer.get(); }
    GLuint vertexBuffer() const { return m_vertexBuffer.get(); }
    bool keepsSource() const { return m_keepSource; }

protected:
    GLTexture m_srcTexture;
    int m_width = 0;
    int m_height = 0;
    GLTexture m_targetTexture;
    GLTexture m_prevTexture;
    GLFramebuffer m_framebuffer;
    GLBuffer m_vertexBuffer;
    bool m_keepSource = false;
};

}  // namespace ZAV
