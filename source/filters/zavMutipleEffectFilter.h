#pragma once
// The effect filter: one effect-rule string turned into an ordered list of
// filters, run as one filter and mixed with the unfiltered input by an intensity.

#include <GLES2/gl2.h>

#include <vector>

#include "zavGLFunctions.h"
#include "zavImageFilter.h"

namespace ZAV {

// (resource name, out width or null, out height or null, argument) -> texture, 0 on failure.
using ZAVTextureLoadFun = GLuint (*)(const char* name, GLint* width, GLint* height, void* arg);

// Mixes the filtered image (unit 0) with the kept input (unit 1) by the intensity.
class ZAVMutipleMixFilter : private ZAVImageFilterInterface {
public:
    bool init() override;
    void renderToTarget(ZAVImageHandler* handler, GLuint srcTexture, GLuint vertexBuffer) override;
    void setIntensity(float value) override;

    // The mixing draw with the kept input on unit 1.
    void renderMix(ZAVImageHandler* handler, GLuint filtered, GLuint origin);
    float intensity() const { return m_intensity; }

private:
    float m_intensity = 1.0f;
};

class ZAVMutipleEffectFilter : public ZAVImageFilterInterfaceAbstract {
public:
    ZAVMutipleEffectFilter();  // constructs the mixer: needs a current context
    ~ZAVMutipleEffectFilter() override;

    void setTextureLoader(ZAVTextureLoadFun loader, void* arg);
    bool initMixer();
    bool loadEffectString(const char* text);
    void appendFilter(ZAVImageFilterInterfaceAbstract* filter);
    GLuint loadResources(const char* name, GLint* width, GLint* height);

    void renderToTarget(ZAVImageHandler* handler, GLuint srcTexture, GLuint vertexBuffer) override;
    void setIntensity(float value) override;
    bool isWrapper() override { return m_unpack; }
    std::vector<ZAVImageFilterInterfaceAbstract*> innerFilters(bool giveUpOwnership) override;

    float intensity() const { return m_mixer.intensity(); }
    std::vector<ZAVImageFilterInterfaceAbstract*> filters() const { return zavFilterPointers(m_filters); }

private:
    ZAVImageLoadFun m_imageLoader = nullptr;
    ZAVImageReleaseFun m_imageReleaser = nullptr;
    ZAVTextureLoadFun m_textureLoader = nullptr;
    void* m_imageLoaderArg = nullptr;
    void* m_imageReleaserArg = nullptr;
    void* m_textureLoaderArg = nullptr;
    ZAVFilterList m_filters;
    ZAVMutipleMixFilter m_mixer;
    int m_cachedWidth = 0;
    int m_cachedHeight = 0;
    GLTexture m_cachedInput;
    bool m_unpack = false;
};

// A look: the effect filter the rule builds, loading the textures it names through
// loader (given loaderArg), at the intensity. Owned by the caller; null when the rule
// builds no filter (the rule's messages are in the error frame). Needs a current context.
ZAVMutipleEffectFilter* zavBuildEffectFilter(const char* rule, ZAVTextureLoadFun loader, void* loaderArg,
                                             float intensity);

}  // namespace ZAV
