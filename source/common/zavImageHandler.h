#pragma once
// The image handler: one image on the GPU (source texture, two ping-pong
// textures, a framebuffer, a quad buffer) and an ordered list of filters run
// in turn, each reading the previous result and writing the next.

#include <GLES2/gl2.h>

#include <memory>
#include <vector>

#include "source/common/zavGLName.h"
#include "source/common/zavImageFilter.h"
#include "source/common/zavImageHandlerInterface.h"
#include "source/common/zavTextureDrawer.h"

namespace ZAV {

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
