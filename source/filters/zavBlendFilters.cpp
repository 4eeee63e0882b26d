// Blend filters: the image combined with a second colour source by one of the thirty blend modes
// (zavBlendModes.h).

#include "source/filters/zavBlendFilters.h"

#include <cmath>
#include <string>
#include <utility>

#include "source/filters/zavBlendModes.h"
#include "source/common/zavImageHandlerInterface.h"
#include "source/common/zavLog.h"
#include "source/common/zavShaderPrecision.h"

namespace ZAV {

namespace {

// Start of every blend fragment shader; it declares textureCoordinate and intensity, which the
// main texts and the dissolve mode read, so it always comes first.
const char* const kPreamble =
    ZAV_SHADER_HIGHP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform float intensity;\n";

const char* const kTextureHeader = "uniform sampler2D blendTexture;\n";
// The strength is the blend texel's alpha times intensity, so transparent parts of the blend
// texture leave the image as it is; the image's alpha is written back unchanged.
const char* const kTextureMain =
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  vec4 dst = texture2D(blendTexture, textureCoordinate);\n"
    "  gl_FragColor = vec4(blend(src.rgb, dst.rgb, dst.a * intensity), src.a);\n"
    "}\n";

const char* const kKeepRatioHeader =
    "uniform sampler2D blendTexture;\n"
    "uniform vec4 ratioAspect;\n";
// The blend texture is read at coord * ratioAspect.xy + ratioAspect.zw, a scaled and shifted
// window; the values come from the uniform parameter that ZAVBlendKeepRatioFilter adds.
const char* const kKeepRatioMain =
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  vec4 dst = texture2D(blendTexture, textureCoordinate * ratioAspect.xy + ratioAspect.zw);\n"
    "  gl_FragColor = vec4(blend(src.rgb, dst.rgb, dst.a * intensity), src.a);\n"
    "}\n";

const char* const kTileHeader =
    "uniform sampler2D blendTexture;\n"
    "uniform vec2 scalingRatio;\n";
// fract wraps the scaled coordinate into 0..1, so a ratio of (4, 2) repeats the texture four times
// across and twice down.
const char* const kTileMain =
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  vec4 dst = texture2D(blendTexture, fract(textureCoordinate * scalingRatio));\n"
    "  gl_FragColor = vec4(blend(src.rgb, dst.rgb, dst.a * intensity), src.a);\n"
    "}\n";

const char* const kColorHeader = "uniform vec4 blendColor;\n";
const char* const kColorMain =
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  gl_FragColor = vec4(blend(src.rgb, blendColor.rgb, intensity * blendColor.a), src.a);\n"
    "}\n";

// src1 and src2 are the same pixel: mix leaves it unchanged, while modes such as multiply or
// screen darken or brighten it by itself.
const char* const kSelfMain =
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  gl_FragColor = vec4(blend(src.rgb, src.rgb, intensity), src.a);\n"
    "}\n";

// A vignette range of 0 would divide by zero; it is kept just off zero (a hard edge).
const char* const kVignetteHeader =
    "uniform vec4 blendColor;\n"
    "uniform vec2 vignette;\n"
    "uniform vec2 vignetteCenter;\n"
    "float vignetteRamp() {\n"
    "  float range = abs(vignette.y) < 0.00001 ? 0.00001 : vignette.y;\n"
    "  return clamp((distance(textureCoordinate, vignetteCenter) - vignette.x) / range, 0.0, 1.0);\n"
    "}\n";

// p is 0 within the start distance and 1 from start + range on: start 0.3 and range 0.4 give p =
// 0.5 at distance 0.5. Uniforms are zero after linking, so until setVignette every pixel off the
// exact centre gets p = 1.
const char* const kVignetteMain =
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  float p = vignetteRamp();\n"
    "  gl_FragColor = vec4(blend(src.rgb, blendColor.rgb, intensity * blendColor.a * p), src.a);\n"
    "}\n";
// The Hermite curve p * p * (3 - 2p) keeps 0, 0.5 and 1 but flattens both ends: p = 0.25 becomes
// 0.15625.
const char* const kVignette2Main =
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  float p = vignetteRamp();\n"
    "  p = p * p * (3.0 - 2.0 * p);\n"
    "  gl_FragColor = vec4(blend(src.rgb, blendColor.rgb, intensity * blendColor.a * p), src.a);\n"
    "}\n";
// The strength stays constant and the colour is scaled by k = 1 - p instead: full colour inside
// the start distance, black from start + range outward.
const char* const kVignetteNoAlphaMain =
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  float p = vignetteRamp();\n"
    "  float k = 1.0 - p;\n"
    "  gl_FragColor = vec4(blend(src.rgb, blendColor.rgb * k, intensity * blendColor.a), src.a);\n"
    "}\n";
const char* const kVignette2NoAlphaMain =
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  float p = vignetteRamp();\n"
    "  float k = 1.0 - p * p * (3.0 - 2.0 * p);\n"
    "  gl_FragColor = vec4(blend(src.rgb, blendColor.rgb * k, intensity * blendColor.a), src.a);\n"
    "}\n";

}  // namespace

// ZAVBlendInterface

void ZAVBlendInterface::setIntensity(float value) {
    // glUniform writes to the program in use, so the program is bound first.
    glUseProgram(programID());
    glUniform1f(glGetUniformLocation(programID(), "intensity"), value);
}

// An unknown name becomes mode 0, so this fails only when the shaders fail to build.
bool ZAVBlendInterface::initWithModeName(const char* name) { return initWithMode(zavGetBlendModeByName(name)); }

// The order matters: the preamble (textureCoordinate, intensity), then the class header (its
// uniforms and helpers such as vignetteRamp), then the luma/HSL helpers that mode functions call,
// then the blend function, and last main, which calls blend. Callers check the mode first, since
// its text is null when the mode is out of range.
bool ZAVBlendInterface::buildBlendProgram(int mode, const char* header, const char* mainText, const char* failName) {
    std::string fragment = kPreamble;
    fragment += header;
    fragment += zavBlendHelperText();
    fragment += zavBlendModeFunctionText(mode);
    fragment += "\n";
    fragment += mainText;
    if (!initShaders(zavDefaultVertexShader, fragment.c_str())) {
        ZAV_LOG_ERROR("%s failed, Mode number %d", failName, mode);
        return false;
    }
    // Set only on success; a failed rebuild keeps the previous mode number.
    m_mode = mode;
    return true;
}

// A null filter gives false; the virtual call lets each class build its own program.
bool zavInitBlendByModeName(const char* name, ZAVBlendInterface* filter) {
    return filter && filter->initWithModeName(name);
}

// ZAVBlendFilter

bool ZAVBlendFilter::initTextureBlend(int mode, const char* header, const char* mainText, const char* failName) {
    if (!zavIsValidBlendMode(mode)) return false;
    if (!buildBlendProgram(mode, header, mainText, failName)) return false;
    // A new parameter set replaces any earlier one. The sampler is given the address of
    // m_blendTexture, not its value, and ZAVBlendKeepRatioFilter appends to this set afterwards.
    auto params = std::make_unique<UniformParameters>();
    params->addSamplerUniform("blendTexture", &m_blendTexture, 0);
    setUniformParameters(std::move(params));
    return true;
}

bool ZAVBlendFilter::initWithMode(int mode) {
    return initTextureBlend(mode, kTextureHeader, kTextureMain, "Init ZAVBlendFilter");
}

void ZAVBlendFilter::setBlendTexture(GLuint texture, bool deleteOld, bool owned) {
    // Passing the current name changes nothing, ownership included.
    if (texture == m_blendTexture) return;
    if (deleteOld)
        m_ownedBlendTexture.reset();
    else
        m_ownedBlendTexture.release();  // kept by whoever holds it now
    m_blendTexture = texture;
    // Only with owned set does the filter take the name; otherwise the owned slot stays empty
    // after the reset or release above.
    if (owned) m_ownedBlendTexture.reset(texture);
}

// ZAVBlendWithResourceFilter

void ZAVBlendWithResourceFilter::setTexSize(int width, int height) {
    m_texWidth = width;
    m_texHeight = height;
}

// ZAVBlendKeepRatioFilter

bool ZAVBlendKeepRatioFilter::initWithMode(int mode) {
    // Added after initTextureBlend has created the set, at ratio 1 until setTexSize gives a size.
    if (!initTextureBlend(mode, kKeepRatioHeader, kKeepRatioMain, "Init ZAVBlendFilter")) return false;
    m_uniformParams->addKeepRatioUniform("ratioAspect", 1.0f);
    return true;
}

bool ZAVBlendKeepRatioFilter::initWithModeName(const char* name) { return ZAVBlendInterface::initWithModeName(name); }

void ZAVBlendKeepRatioFilter::setTexSize(int width, int height) {
    ZAVBlendWithResourceFilter::setTexSize(width, height);
    // Before init the size is only stored; the aspect reaches the uniform at the next setTexSize
    // after init.
    if (!m_uniformParams) return;
    // A size without area has no aspect: the texture is then stretched (ratio 1).
    UniformParameters::Uniform* u = m_uniformParams->findUniform("ratioAspect");
    // Example: a 1920 x 1080 texture stores 1.7778 in the first slot; without a ratioAspect
    // uniform nothing is set.
    if (u) u->slot[0].f = (width > 0 && height > 0) ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
}

// ZAVBlendTileFilter

bool ZAVBlendTileFilter::initWithMode(int mode) {
    return initTextureBlend(mode, kTileHeader, kTileMain, "Init BlendProcessor");
}

bool ZAVBlendTileFilter::initWithModeName(const char* name) { return ZAVBlendInterface::initWithModeName(name); }

void ZAVBlendTileFilter::setTileCanvasSize(int width, int height) {
    m_canvasWidth = width;
    m_canvasHeight = height;
}

// prepareDraw runs first with the source texture; then scalingRatio is computed and uploaded, and
// the quad is drawn as a four-vertex fan.
void ZAVBlendTileFilter::renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint) {
    prepareDraw(handler, srcTexture);
    int w = handler->width(), h = handler->height();
    // Both sides must be at least 1; a single set side is ignored.
    if (m_canvasWidth >= 1 && m_canvasHeight >= 1) {
        w = m_canvasWidth;
        h = m_canvasHeight;
    }
    // A texture without a size repeats once over the canvas.
    const float tw = m_texWidth > 0 ? static_cast<float>(m_texWidth) : static_cast<float>(w);
    const float th = m_texHeight > 0 ? static_cast<float>(m_texHeight) : static_cast<float>(h);
    // Canvas size over texture size is the tile count: a 1000 x 500 canvas with a 250 x 250
    // texture gives (4, 2), and an unsized texture gives 1.
    glUniform2f(glGetUniformLocation(programID(), "scalingRatio"), static_cast<float>(w) / tw,
                static_cast<float>(h) / th);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

// ZAVPixblendFilter

bool ZAVPixblendFilter::initWithMode(int mode) {
    // No parameters are attached. blendColor stays zero until setBlendColor, and at strength 0
    // every mode returns the image unchanged.
    if (!zavIsValidBlendMode(mode)) return false;
    return buildBlendProgram(mode, kColorHeader, kColorMain, "Init ZAVPixblendFilter");
}

bool ZAVPixblendFilter::initWithModeName(const char* name) { return ZAVBlendInterface::initWithModeName(name); }

// The alpha scales the blend strength, not the output alpha.
void ZAVPixblendFilter::setBlendColor(float r, float g, float b, float a) {
    glUseProgram(programID());
    glUniform4f(glGetUniformLocation(programID(), "blendColor"), r, g, b, a);
}

// ZAVBlendWithSelfFilter

bool ZAVBlendWithSelfFilter::initWithMode(int mode) {
    if (!zavIsValidBlendMode(mode)) return false;
    // No header is needed: the self main reads only the preamble's sampler and intensity.
    return buildBlendProgram(mode, "", kSelfMain, "Init ZAVBlendWithSelfFilter");
}

bool ZAVBlendWithSelfFilter::initWithModeName(const char* name) { return ZAVBlendInterface::initWithModeName(name); }

// Vignette blends

bool ZAVBlendVignetteFilter::initVignette(int mode, const char* mainText, const char* failName) {
    if (!zavIsValidBlendMode(mode)) return false;
    if (!buildBlendProgram(mode, kVignetteHeader, mainText, failName)) return false;
    // The centre defaults to the middle; start and range are left to setVignette.
    setVignetteCenter(0.5f, 0.5f);
    return true;
}

bool ZAVBlendVignetteFilter::initWithMode(int mode) {
    return initVignette(mode, kVignetteMain, "Init ZAVBlendVignetteFilter");
}

// Distances are in texture coordinates, so on a non-square image the ramp is elliptical in pixels.
void ZAVBlendVignetteFilter::setVignette(float start, float range) {
    glUseProgram(programID());
    glUniform2f(glGetUniformLocation(programID(), "vignette"), start, range);
}

void ZAVBlendVignetteFilter::setVignetteCenter(float x, float y) {
    glUseProgram(programID());
    glUniform2f(glGetUniformLocation(programID(), "vignetteCenter"), x, y);
}

bool ZAVBlendVignette2Filter::initWithMode(int mode) {
    return initVignette(mode, kVignette2Main, "Init ZAVBlendVignette2Filter");
}

bool ZAVBlendVignetteNoAlphaFilter::initWithMode(int mode) {
    return initVignette(mode, kVignetteNoAlphaMain, "Init ZAVBlendVignetteNoAlphaFilter");
}

bool ZAVBlendVignette2NoAlphaFilter::initWithMode(int mode) {
    return initVignette(mode, kVignette2NoAlphaMain, "Init ZAVBlendVignette2NoAlphaFilter");
}

}  // namespace ZAV
