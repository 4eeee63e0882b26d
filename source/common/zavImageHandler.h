#pragma once
// The image handler: one image on the GPU (source texture, two ping-pong
// textures, a framebuffer, a quad buffer) and an ordered list of filters run
// in turn, each reading the previous result and writing the next.

#include <GLES2/gl2.h>

#include <memory>
#include <vector>

#include "source/common/zavGLName.h"
#include "source/common/zavImageFilter.h"
#include "source/common/zavTextureDrawer.h"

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

class ZAVImageHandler : public ZAVImageHandlerInterface {
public:
    ZAVImageHandler() = default;
    ~ZAVImageHandler() override;

    size_t resultBufferLength(int channels) override;
    size_t resultRowLength(int channels) override;
    void runFilters() override;
    void bindTarget() override;
    void swapBuffers() override;
    GLuint copyPreviousResult(GLuint texture) override;
    GLuint copyResult(GLuint texture) override;
    GLuint detachResultTexture() override;

    virtual void dropKeptSource();
    virtual bool revertToSource(bool alsoPrevious);
    virtual void bindFramebuffer();

    bool initWithRawBufferData(const void* data, int width, int height, int formatIndex, bool keepSource);
    bool readResultPixels(void* buffer, int formatIndex);
    void drawResult();
    TextureDrawer* resultDrawer();
    void addFilter(ZAVImageFilterInterfaceAbstract* filter);
    void clearFilters(bool deleteFilters);
    bool runSingleFilter(ZAVImageFilterInterfaceAbstract* filter);
    bool copyTexture(GLuint destination, GLuint source);

    std::vector<ZAVImageFilterInterfaceAbstract*> filters() const { return zavFilterPointers(m_filters); }
    bool isLoaded() const { return m_targetTexture && m_framebuffer; }

protected:
    GLuint copyInto(GLuint texture, GLuint from);

    ZAVFilterList m_filters;
    std::unique_ptr<TextureDrawer> m_copyDrawer;
    std::unique_ptr<TextureDrawer> m_resultDrawer;
};

}  // namespace ZAV
