// The effect filter: one effect-rule string turned into an ordered list of filters, run as one filter and
// mixed with the unfiltered input by an intensity.

#include "zavMutipleEffectFilter.h"

#include <cmath>

#include "zavDataParsingEngine.h"
#include "zavEffectRuleTokenizer.h"
#include "zavImageHandler.h"
#include "zavLog.h"
#include "zavShaderPrecision.h"

namespace ZAV {

namespace {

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

constexpr float kIntensityEpsilon = 0.01f;

}  // namespace

// ZAVMutipleMixFilter

bool ZAVMutipleMixFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kMixFragment)) return false;
    glUseProgram(programID());
    glUniform1i(glGetUniformLocation(programID(), "originImageTexture"), 1);
    setIntensity(1.0f);
    return true;
}

void ZAVMutipleMixFilter::setIntensity(float value) {
    m_intensity = value;
    glUseProgram(programID());
    glUniform1f(glGetUniformLocation(programID(), "intensity"), value);
}

void ZAVMutipleMixFilter::renderToTarget(ZAVImageHandler* handler, GLuint srcTexture, GLuint vertexBuffer) {
    ZAVImageFilterInterface::renderToTarget(handler, srcTexture, vertexBuffer);
}

void ZAVMutipleMixFilter::renderMix(ZAVImageHandler* handler, GLuint filtered, GLuint origin) {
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

ZAVMutipleEffectFilter::ZAVMutipleEffectFilter() = default;

ZAVMutipleEffectFilter::~ZAVMutipleEffectFilter() = default;

void ZAVMutipleEffectFilter::setTextureLoader(ZAVTextureLoadFun loader, void* arg) {
    m_textureLoader = loader;
    m_textureLoaderArg = arg;
}

bool ZAVMutipleEffectFilter::initMixer() { return m_mixer.init(); }

bool ZAVMutipleEffectFilter::loadEffectString(const char* text) {
    const ZAVEffectRuleTokens tokens = zavTokenizeEffectRule(text);
    if (tokens.refused) return false;
    m_unpack = false;
    if (tokens.hasDirective && tokens.directive == "unpack") {
        m_unpack = true;
    } else if (!initMixer()) {
        return false;
    }
    for (const ZAVEffectRuleStep& step : tokens.steps)
        ZAVDataParsingEngine::dispatch(step.keyword.c_str(), text + step.argsOffset, this);
    if (!m_filters.empty()) return true;
    ZAV_LOG_ERROR("特效指令 \"%s\" 无法生成任何特效!", ZAV_ECHO(text));
    return false;
}

void ZAVMutipleEffectFilter::appendFilter(ZAVImageFilterInterfaceAbstract* filter) {
    if (filter) m_filters.emplace_back(filter);
}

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
    if (releaser) releaser(handle, releaserArg);
    return texture;
}

void ZAVMutipleEffectFilter::setIntensity(float value) {
    if (m_unpack) return;
    m_mixer.setIntensity(value);
}

std::vector<ZAVImageFilterInterfaceAbstract*> ZAVMutipleEffectFilter::innerFilters(bool giveUpOwnership) {
    return giveUpOwnership ? zavReleaseFilters(m_filters) : zavFilterPointers(m_filters);
}

void ZAVMutipleEffectFilter::renderToTarget(ZAVImageHandler* handler, GLuint, GLuint vertexBuffer) {
    const float x = m_mixer.intensity();
    if (m_filters.empty() || std::fabs(x) < kIntensityEpsilon) {
        handler->swapBuffers();
        return;
    }
    const bool mixing = !(std::fabs(x - 1.0f) <= kIntensityEpsilon);
    if (mixing) {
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
    bool first = true;
    for (const std::unique_ptr<ZAVImageFilterInterfaceAbstract>& filter : m_filters) {
        if (!first) handler->swapBuffers();
        first = false;
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        filter->renderToTarget(handler, handler->previousResultTexture(), vertexBuffer);
    }
    if (mixing) {
        handler->swapBuffers();
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        m_mixer.renderMix(handler, handler->previousResultTexture(), m_cachedInput.get());
    }
}

ZAVMutipleEffectFilter* zavBuildEffectFilter(const char* rule, ZAVTextureLoadFun loader, void* loaderArg,
                                             float intensity) {
    auto filter = std::make_unique<ZAVMutipleEffectFilter>();
    filter->setTextureLoader(loader, loaderArg);
    if (!filter->loadEffectString(rule)) return nullptr;
    filter->setIntensity(intensity);
    return filter.release();
}

}  // namespace ZAV
