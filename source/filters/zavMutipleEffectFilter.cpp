// The effect filter: one effect-rule string turned into an ordered list of filters, run as one filter and
// mixed with the unfiltered input by an intensity. Reading the rule (loadEffectString) is the rule
// language's: rules/zavEffectRuleLoading.cpp.

#include "source/filters/zavMutipleEffectFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "source/filters/zavFusedPixelPass.h"
#include "source/common/zavImageHandlerInterface.h"
#include "source/common/zavLog.h"
#include "source/common/zavShaderPrecision.h"

namespace ZAV {

namespace {

// The mix shader outputs mix(origin, src, intensity): 0 gives the kept input, 1 the filtered
// image, and 0.3 gives 0.7 × origin + 0.3 × filtered, per channel, alpha included.
const char* const kMixFragment =
    ZAV_SHADER_MEDIUMP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform sampler2D originImageTexture;\n"
    "uniform float intensity;\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  vec4 origin = texture2D(originImageTexture, textureCoordinate);\n"
    "  gl_FragColor = mix(origin, src, intensity);\n"
    "}\n";

// Intensities within 0.01 of 0 skip the look entirely, and those within 0.01 of 1 skip mixing; for
// example, 0.995 is drawn as a full-strength look with no mixing pass.
constexpr float kIntensityEpsilon = 0.01f;

}  // namespace

// ZAVMutipleMixFilter

bool ZAVMutipleMixFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kMixFragment)) return false;
    glUseProgram(programID());
    // The kept input is read from unit 1 because renderMix binds it on GL_TEXTURE1;
    // inputImageTexture keeps the default sampler unit 0, where the filtered image goes.
    glUniform1i(glGetUniformLocation(programID(), "originImageTexture"), 1);
    // Starting at 1 makes a freshly built mixer draw the full effect, and it keeps m_intensity and
    // the uniform in step.
    setIntensity(1.0f);
    return true;
}

// The value is stored and uploaded together, and the mixer's program is left current as a side
// effect.
void ZAVMutipleMixFilter::setIntensity(float value) {
    m_intensity = value;
    glUseProgram(programID());
    glUniform1f(glGetUniformLocation(programID(), "intensity"), value);
}

void ZAVMutipleMixFilter::renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) {
    ZAVImageFilterInterface::renderToTarget(handler, srcTexture, vertexBuffer);
}

// The filtered image is bound on unit 0 before the uniform parameters are assigned and the input
// on unit 1 after. Switching back to unit 0 at the end leaves later filters, which bind without
// choosing a unit, on unit 0.
void ZAVMutipleMixFilter::renderMix(ZAVImageHandlerInterface* handler, GLuint filtered, GLuint origin) {
    handler->bindTarget();
    glUseProgram(programID());
    zavEnableQuadAttribute();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, filtered);
    if (m_uniformParams) m_uniformParams->assignUniforms(handler, programID());
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, origin);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glActiveTexture(GL_TEXTURE0);
}

// ZAVMutipleEffectFilter

bool zavLooksFuseByDefault() {
    // Only unset, empty or exactly "0" keeps fusing, so a value such as "false" or "no" still
    // turns it off.
    const char* steps = std::getenv("ZAV_STEP_BY_STEP");
    return !steps || !*steps || std::strcmp(steps, "0") == 0;
}

// The environment is read once per filter, so changing it later affects only looks built
// afterwards.
ZAVMutipleEffectFilter::ZAVMutipleEffectFilter() : m_fusesPasses(zavLooksFuseByDefault()) {}

ZAVMutipleEffectFilter::~ZAVMutipleEffectFilter() = default;

void ZAVMutipleEffectFilter::setTextureLoader(ZAVTextureLoadFun loader, void* arg) {
    m_textureLoader = loader;
    m_textureLoaderArg = arg;
}

bool ZAVMutipleEffectFilter::initMixer() { return m_mixer.init(); }

// The filter becomes owned by m_filters, and any built passes are dropped so the next build
// includes it; null is ignored.
void ZAVMutipleEffectFilter::appendFilter(ZAVImageFilterInterfaceAbstract* filter) {
    if (!filter) return;
    m_filters.emplace_back(filter);
    forgetPasses();
}

// The texture loader is tried first; if it yields 0, the image loader path runs. Width and height
// are written only when a texture is returned, and the texture then belongs to the caller.
GLuint ZAVMutipleEffectFilter::loadResources(const char* name, GLint* width, GLint* height) {
    if (m_textureLoader) {
        GLint w = 0, h = 0;
        const GLuint texture = m_textureLoader(name, &w, &h, m_textureLoaderArg);
        if (texture != 0) {
            if (width) *width = w;
            if (height) *height = h;
            return texture;
        }
    }
    ZAVImageLoadFun loader = m_imageLoader;
    void* loaderArg = m_imageLoaderArg;
    ZAVImageReleaseFun releaser = m_imageReleaser;
    void* releaserArg = m_imageReleaserArg;
    // With no own image loader, the engine's loader, releaser and both arguments are taken
    // together, so the releaser always matches the loader that made the handle.
    if (!loader) {
        loader = zavEngineImageLoader();
        loaderArg = zavEngineImageLoaderArg();
        releaser = zavEngineImageReleaser();
        releaserArg = zavEngineImageReleaserArg();
    }
    if (!loader) {
        ZAV_LOG_ERROR("Load texture %s failed!", name ? name : "");
        return 0;
    }
    void* data = nullptr;
    int w = 0, h = 0, formatIndex = -1;
    void* handle = loader(name, &data, &w, &h, &formatIndex, loaderArg);
    if (!handle) {
        ZAV_LOG_ERROR("Load texture %s failed!", name ? name : "");
        return 0;
    }
    GLenum type = 0, format = 0;
    GLint channels = 0;
    zavBufferFormatInfo(formatIndex, &type, &format, &channels);
    GLuint texture = 0;
    // Textures are made with 4 channels: the image must be 8-bit with 4 channels.
    if (channels == 4 && type == GL_UNSIGNED_BYTE && data && w > 0 && h > 0) {
        texture = zavCreateTextureFromBuffer(data, w, h, format, type, 4, 0, GL_LINEAR, GL_CLAMP_TO_EDGE);
        if (width) *width = w;
        if (height) *height = h;
    } else {
        ZAV_LOG_ERROR("Load texture %s failed! (format %d is not 8-bit with 4 channels)", name ? name : "",
                      formatIndex);
    }
    // The handle is released on both paths, including when the format was rejected and no texture
    // was made.
    if (releaser) releaser(handle, releaserArg);
    return texture;
}

void ZAVMutipleEffectFilter::setIntensity(float value) {
    // An unpacked look ignores intensity changes; its mixer keeps its previous value.
    if (m_unpack) return;
    m_mixer.setIntensity(value);
}

std::vector<ZAVImageFilterInterfaceAbstract*> ZAVMutipleEffectFilter::innerFilters(bool giveUpOwnership) {
    if (!giveUpOwnership) return zavFilterPointers(m_filters);
    // Passes hold raw pointers into m_filters, so they are dropped before ownership moves out;
    // otherwise they would point at filters this object no longer keeps.
    forgetPasses();
    return zavReleaseFilters(m_filters);
}

void ZAVMutipleEffectFilter::setFusesPasses(bool fuse) {
    if (fuse == m_fusesPasses) return;
    m_fusesPasses = fuse;
    forgetPasses();
}

void ZAVMutipleEffectFilter::forgetPasses() {
    m_passes.clear();
    m_passesBuilt = false;
}

size_t ZAVMutipleEffectFilter::passCount() {
    buildPasses();
    return m_passes.size();
}

// Fusable filters are grouped greedily. For example, with 3 sampler units and filters A (fusable,
// 1 sampler), B (fusable, 2), C (not fusable), D (fusable, 1): A and B form one fused pass, C runs
// alone, and D, a run of one not at the start, runs unfused, giving 3 passes. With fusing off, the
// inner loop never runs and each filter is its own pass.
void ZAVMutipleEffectFilter::buildPasses() {
    if (m_passesBuilt) return;
    m_passesBuilt = true;
    m_passes.clear();
    const size_t n = m_filters.size();
    const int units = ZAVFusedPixelPass::availableSamplerUnits();
    size_t i = 0;
    while (i < n) {
        // The run of per-pixel filters from here, within the texture units a pass has.
        std::vector<ZAVImageFilterInterface*> run;
        int used = 0;
        size_t end = i;
        for (; m_fusesPasses && end < n; ++end) {
            ZAVImageFilterInterface* step = ZAVFusedPixelPass::fusableStep(m_filters[end].get());
            if (!step) break;
            const int samplers = ZAVFusedPixelPass::samplerCount(step);
            // The first step of a run is always admitted, even if it alone needs more units than
            // are available, so every run makes progress.
            if (!run.empty() && used + samplers > units) break;
            run.push_back(step);
            used += samplers;
        }
        // A run of one is fused only as the first pass: it can then take in the drawing of
        // its source (renderFromDrawer), and, when it is the whole look, the mixing.
        if (run.size() >= 2 || (i == 0 && !run.empty())) {
            // If the fused pass cannot be created, the whole run falls through below and each of
            // its filters becomes its own pass.
            if (auto fused = ZAVFusedPixelPass::create(run)) {
                m_passes.push_back(Pass{nullptr, std::move(fused)});
                i = end;
                continue;
            }
        }
        // When no run formed (end == i), max(end, i + 1) still takes the current filter, so the
        // loop always advances.
        for (size_t k = i; k < std::max(end, i + 1); ++k) m_passes.push_back(Pass{m_filters[k].get(), nullptr});
        i = std::max(end, i + 1);
    }
}

void ZAVMutipleEffectFilter::runPasses(ZAVImageHandlerInterface* handler, GLuint vertexBuffer, size_t from) {
    for (size_t i = from; i < m_passes.size(); ++i) {
        // Each swap makes the previous pass's output the next pass's input. The vertex buffer is
        // rebound because a pass may leave another buffer bound. Later fused passes never mix,
        // which is why they get 1.0.
        handler->swapBuffers();
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        if (m_passes[i].fused)
            m_passes[i].fused->render(handler, handler->previousResultTexture(), 1.0f);
        else
            m_passes[i].filter->renderToTarget(handler, handler->previousResultTexture(), vertexBuffer);
    }
}

// The look returns false before drawing anything when it is unpacked, empty, at intensity about 0,
// not starting with a fused pass, or mixing across several passes. For example, intensity 0.5 with
// passes [fused, C] gives false, because mixing would need the source kept aside.
bool ZAVMutipleEffectFilter::renderFromDrawer(ZAVImageHandlerInterface* handler, TextureDrawer* drawer,
                                              const std::vector<GLuint>& textures, GLuint vertexBuffer) {
    const float x = m_mixer.intensity();
    if (m_unpack || m_filters.empty() || std::fabs(x) < kIntensityEpsilon) return false;
    buildPasses();
    if (m_passes.empty() || !m_passes[0].fused) return false;
    const bool mixing = !(std::fabs(x - 1.0f) <= kIntensityEpsilon);
    // Mixing needs the source kept aside unless the whole look is this one pass.
    if (mixing && m_passes.size() > 1) return false;
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    if (!m_passes[0].fused->renderFromDrawer(handler, drawer, textures, mixing ? x : 1.0f)) return false;
    runPasses(handler, vertexBuffer, 1);
    return true;
}

// This path needs exactly one fused pass, since that pass draws straight into the bound
// framebuffer with no swaps; an intensity within 0.01 of 1 is sent as exactly 1.
bool ZAVMutipleEffectFilter::renderCodedPairs(ZAVImageHandlerInterface* handler, const ZAVFusedPixelPass::CodedPairs& pairs,
                                              GLuint vertexBuffer) {
    const float x = m_mixer.intensity();
    if (m_unpack || m_filters.empty() || std::fabs(x) < kIntensityEpsilon) return false;
    buildPasses();
    if (m_passes.size() != 1 || !m_passes[0].fused) return false;
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    return m_passes[0].fused->renderCodedPairs(handler, pairs, std::fabs(x - 1.0f) <= kIntensityEpsilon ? 1.0f : x);
}

// The given source texture is ignored; the input is read from the handler's previous-result
// texture. An empty look, or one at intensity about 0, only swaps the handler's buffers.
void ZAVMutipleEffectFilter::renderToTarget(ZAVImageHandlerInterface* handler, GLuint, GLuint vertexBuffer) {
    const float x = m_mixer.intensity();
    if (m_filters.empty() || std::fabs(x) < kIntensityEpsilon) {
        handler->swapBuffers();
        return;
    }
    const bool mixing = !(std::fabs(x - 1.0f) <= kIntensityEpsilon);
    // An unpacked look does not build passes, so m_passes is normally empty for it and the
    // one-by-one loop below runs.
    if (!m_unpack) buildPasses();
    if (m_passes.size() == 1 && m_passes[0].fused) {
        // One fused pass mixes with its own source: no copy of the input, no mixing pass.
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        m_passes[0].fused->render(handler, handler->previousResultTexture(), mixing ? x : 1.0f);
        return;
    }
    if (mixing) {
        // The input copy is remade only when it is missing or the handler's size changed; reset()
        // first deletes the old texture.
        if (!m_cachedInput || m_cachedWidth != handler->width() || m_cachedHeight != handler->height()) {
            m_cachedWidth = handler->width();
            m_cachedHeight = handler->height();
            m_cachedInput.reset();
            m_cachedInput.reset(zavCreateTextureFromBuffer(nullptr, m_cachedWidth, m_cachedHeight, GL_RGBA,
                                                           GL_UNSIGNED_BYTE, 4, 0, GL_NEAREST, GL_CLAMP_TO_EDGE));
        }
        // Given no texture, the handler makes one: the filter keeps what it returns.
        m_cachedInput.reset(handler->copyPreviousResult(m_cachedInput.get()));
    }
    if (m_passes.empty()) {
        // Unpacked filters (not normally rendered here) run one by one.
        bool first = true;
        for (const std::unique_ptr<ZAVImageFilterInterfaceAbstract>& filter : m_filters) {
            // Only the first filter skips the swap, because it reads the input directly; every
            // later one reads the result of the filter before it.
            if (!first) handler->swapBuffers();
            first = false;
            glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
            filter->renderToTarget(handler, handler->previousResultTexture(), vertexBuffer);
        }
    } else {
        // The first pass reads the input the handler's swap left in the previous-result texture.
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        if (m_passes[0].fused)
            m_passes[0].fused->render(handler, handler->previousResultTexture(), 1.0f);
        else
            m_passes[0].filter->renderToTarget(handler, handler->previousResultTexture(), vertexBuffer);
        runPasses(handler, vertexBuffer, 1);
    }
    if (mixing) {
        // This swap turns the look's output into the previous result, which is then mixed with the
        // kept input into the target.
        handler->swapBuffers();
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        m_mixer.renderMix(handler, handler->previousResultTexture(), m_cachedInput.get());
    }
}

}  // namespace ZAV
