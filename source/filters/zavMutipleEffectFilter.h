#pragma once
// The effect filter: one effect-rule string turned into an ordered list of
// filters, run as one filter and mixed with the unfiltered input by an intensity.

#include <GLES2/gl2.h>

#include <memory>
#include <vector>

#include "source/common/zavGLFunctions.h"
#include "source/filters/zavFusedPixelPass.h"
#include "source/common/zavImageFilter.h"

namespace ZAV {

class TextureDrawer;
class ZAVFusedPixelPass;
struct ZAVEffectRule;

// (resource name, out width or null, out height or null, argument) -> texture, 0 on failure.
using ZAVTextureLoadFun = GLuint (*)(const char* name, GLint* width, GLint* height, void* arg);

// Mixes the filtered image (unit 0) with the kept input (unit 1) by the intensity.
class ZAVMutipleMixFilter : private ZAVImageFilterInterface {
public:
    bool init() override;
    void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) override;
    void setIntensity(float value) override;

    // The mixing draw with the kept input on unit 1.
    void renderMix(ZAVImageHandlerInterface* handler, GLuint filtered, GLuint origin);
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
    // Reads a look (defined with the rule language, in rules/zavEffectRuleLoading.cpp).
    bool loadEffectString(const char* text);
    // Reads a look already tokenized (zavReadEffectRule, zavReadLook): its text is not read again.
    bool loadEffectRule(const ZAVEffectRule& rule);
    void appendFilter(ZAVImageFilterInterfaceAbstract* filter);
    GLuint loadResources(const char* name, GLint* width, GLint* height);

    void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) override;
    void setIntensity(float value) override;
    bool isWrapper() override { return m_unpack; }
    std::vector<ZAVImageFilterInterfaceAbstract*> innerFilters(bool giveUpOwnership) override;

    float intensity() const { return m_mixer.intensity(); }
    std::vector<ZAVImageFilterInterfaceAbstract*> filters() const { return zavFilterPointers(m_filters); }

    // Runs of consecutive per-pixel filters are drawn as one pass each (see
    // zavFusedPixelPass.h), built when the rule is loaded; false draws every filter as its
    // own pass. A look that is one fused pass mixes by its intensity in that same pass.
    // A new look fuses as zavLooksFuseByDefault() says.
    void setFusesPasses(bool fuse);
    bool fusesPasses() const { return m_fusesPasses; }
    // The passes the look draws (a fused run counts once).
    size_t passCount();
    // Runs the look with its source drawn, in its first pass, by the drawer from
    // textures[unit] for each of the drawer's sampler units, into the handler's target.
    // False, with nothing drawn, when the look cannot take its source that way; the
    // caller then draws the source into the handler and runs the look as usual.
    bool renderFromDrawer(ZAVImageHandlerInterface* handler, TextureDrawer* drawer, const std::vector<GLuint>& textures,
                          GLuint vertexBuffer);
    // The whole look over a video frame's planes, two pixels a fragment, coded as a movie
    // codes its frames (ZAVFusedPixelPass::CodedPairs), into the bound framebuffer; false
    // (nothing drawn) unless the look is one fused pass.
    bool renderCodedPairs(ZAVImageHandlerInterface* handler, const ZAVFusedPixelPass::CodedPairs& pairs, GLuint vertexBuffer);

private:
    struct Pass {
        ZAVImageFilterInterfaceAbstract* filter = nullptr;  // one of m_filters, or null for a fused run
        std::unique_ptr<ZAVFusedPixelPass> fused;
    };
    void buildPasses();
    void forgetPasses();
    // The passes from the given one on, each after a swap of the handler's textures.
    void runPasses(ZAVImageHandlerInterface* handler, GLuint vertexBuffer, size_t from);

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
    std::vector<Pass> m_passes;
    bool m_passesBuilt = false;
    bool m_fusesPasses = true;
};

// Whether new looks fuse their per-pixel steps: yes, unless the environment variable
// ZAV_STEP_BY_STEP is set to anything but "" or "0", which draws every step as a pass of
// its own (to compare a look's fused result with its steps').
bool zavLooksFuseByDefault();

// A look built from a rule in one call: zavBuildEffectFilter, in rules/zavEffectRuleLoading.h.

}  // namespace ZAV
