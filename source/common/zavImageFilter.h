#pragma once
// The filter interface: every filter draws its effect from a source texture
// into the image handler's target.

#include <GLES2/gl2.h>

#include <memory>
#include <string>
#include <vector>

#include "source/common/zavShaderFunctions.h"

namespace ZAV {

class ZAVImageHandlerInterface;

class ZAVImageFilterInterfaceAbstract {
public:
    ZAVImageFilterInterfaceAbstract() = default;
    virtual ~ZAVImageFilterInterfaceAbstract() = default;
    ZAVImageFilterInterfaceAbstract(const ZAVImageFilterInterfaceAbstract&) = delete;
    ZAVImageFilterInterfaceAbstract& operator=(const ZAVImageFilterInterfaceAbstract&) = delete;

    virtual void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) = 0;
    virtual void setIntensity(float) {}
    virtual bool isWrapper() { return false; }
    // The inner filters in order; with giveUpOwnership the wrapper no longer owns them.
    virtual std::vector<ZAVImageFilterInterfaceAbstract*> innerFilters(bool giveUpOwnership) {
        (void)giveUpOwnership;
        return {};
    }
};

class ZAVImageFilterInterface : public ZAVImageFilterInterfaceAbstract {
public:
    ZAVImageFilterInterface();  // creates the GL program: needs a current context

    void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) override;
    virtual bool init() { return false; }

    // Fusing (the effect filter runs consecutive per-pixel filters as one pass): a filter
    // whose result at a pixel depends only on its source at that pixel, read once as
    // texture2D(inputImageTexture, textureCoordinate), and on its own uniforms and textures,
    // gives the fragment text it was built with. Filters that read other pixels of the
    // source, or draw in their own way, give null and run their own passes.
    virtual const char* pixelFragmentText() const { return nullptr; }
    // The texture one of its own samplers reads when it runs as a step of a fused pass;
    // the default finds the sampler in the uniform list.
    virtual GLuint pixelSamplerTexture(const char* name);

    // Builds the program; the fragment text is kept (see pixelFragmentText).
    bool initShaders(const char* vertexText, const char* fragmentText) {
        m_fragmentText = fragmentText ? fragmentText : "";
        return m_program.initShaders(vertexText, fragmentText);
    }
    // Takes ownership of the list; the one held before is freed (handing in the
    // same list again keeps it).
    void setUniformParameters(UniformParameters* params);
    void setUniformParameters(std::unique_ptr<UniformParameters> params);
    UniformParameters* uniformParameters() { return m_uniformParams.get(); }
    ProgramObject& program() { return m_program; }
    GLuint programID() const { return m_program.programID(); }

    // Creates an object of a filter class and initialises it; null when init fails.
    template <class T, class... Args>
    static T* createFilter(Args&&... args) {
        auto filter = std::make_unique<T>(std::forward<Args>(args)...);
        if (!filter->init()) return nullptr;
        return filter.release();
    }

protected:
    // Binds target, program, attribute 0, the source on unit 0 and sends the uniform list.
    void prepareDraw(ZAVImageHandlerInterface* handler, GLuint srcTexture);

    // The fragment text the program was built with.
    const char* fragmentText() const { return m_fragmentText.c_str(); }

    ProgramObject m_program;
    std::unique_ptr<UniformParameters> m_uniformParams;
    std::string m_fragmentText;
};

// Filters owned by a list (a handler's or an effect filter's steps).
using ZAVFilterList = std::vector<std::unique_ptr<ZAVImageFilterInterfaceAbstract>>;
// The list's filters in order, still owned by it.
std::vector<ZAVImageFilterInterfaceAbstract*> zavFilterPointers(const ZAVFilterList& list);
// The list's filters in order, now owned by the caller; the list is left empty.
std::vector<ZAVImageFilterInterfaceAbstract*> zavReleaseFilters(ZAVFilterList& list);

// Adds "samplerSteps" = (1 / width, 1 / height) to the default single pass.
class ZAVAdvancedEffectOneStepFilterHelper : public ZAVImageFilterInterface {
public:
    void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) override;
};

// A vertical pass ("samplerSteps" = (0, 1 / height)) then a horizontal one (1 / width, 0).
class ZAVAdvancedEffectTwoStepFilterHelper : public ZAVImageFilterInterface {
public:
    void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) override;
};

// Binds attribute 0 to two floats per vertex from the bound array buffer.
void zavEnableQuadAttribute();

}  // namespace ZAV
