// Blur, detail and beautify filters: skin smoothing, the two-pass bilateral blur and its repeating wrapper,
// bloom, clarity, the nine-tap sharpen/blur and the pyramid blur through a chain of reduced-size textures.

#include "source/filters/zavBlurFilters.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "source/filters/zavFilterUniforms.h"
#include "source/common/zavGLFunctions.h"
#include "source/common/zavImageHandlerInterface.h"
#include "source/common/zavShaderPrecision.h"

namespace ZAV {

namespace {

// One beautify tap: it adds the green channel at (x, y) image steps. The arguments are pasted into
// the GLSL as x.0 and y.0, so they must be integer literals.
#define ZAV_BEAUTIFY_SAMPLE(x, y) \
    "  s += texture2D(inputImageTexture, textureCoordinate + imageStep * vec2(" #x ".0, " #y ".0)).g;\n"

// Skin smoothing driven by the green channel. The centre counts 24 times and the 20 ring taps once
// each, so dividing by 44 gives their weighted mean. d is the high-pass detail centred on 0.5,
// pushed toward 0 or 1 by five rounds of the overlay-style curve. r darkens where d is high; h
// mixes r in where r's luma exceeds 0.3. Contrast is then raised around 0.8, and a 0.75 gamma
// brightens the result. Alpha is always written as 1.
const char* const kBeautifyFragment = ZAV_SHADER_HIGHP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform vec2 imageStep;\n"
    "uniform float intensity;\n"
    "void main() {\n"
    "  vec3 c = texture2D(inputImageTexture, textureCoordinate).rgb;\n"
    "  float s = 24.0 * c.g;\n"
    ZAV_BEAUTIFY_SAMPLE(0, -10) ZAV_BEAUTIFY_SAMPLE(5, -8) ZAV_BEAUTIFY_SAMPLE(8, -5) ZAV_BEAUTIFY_SAMPLE(10, 0)
    ZAV_BEAUTIFY_SAMPLE(8, 5) ZAV_BEAUTIFY_SAMPLE(5, 8) ZAV_BEAUTIFY_SAMPLE(0, 10) ZAV_BEAUTIFY_SAMPLE(-5, 8)
    ZAV_BEAUTIFY_SAMPLE(-8, 5) ZAV_BEAUTIFY_SAMPLE(-10, 0) ZAV_BEAUTIFY_SAMPLE(-8, -5) ZAV_BEAUTIFY_SAMPLE(-5, -8)
    ZAV_BEAUTIFY_SAMPLE(0, -6) ZAV_BEAUTIFY_SAMPLE(-4, -4) ZAV_BEAUTIFY_SAMPLE(-6, 0) ZAV_BEAUTIFY_SAMPLE(-4, 4)
    ZAV_BEAUTIFY_SAMPLE(0, 6) ZAV_BEAUTIFY_SAMPLE(4, 4) ZAV_BEAUTIFY_SAMPLE(6, 0) ZAV_BEAUTIFY_SAMPLE(4, -4)
    "  s /= 44.0;\n"
    "  float d = c.g - s + 0.5;\n"
    "  for (int i = 0; i < 5; ++i) d = d <= 0.5 ? 2.0 * d * d : 1.0 - 2.0 * (1.0 - d) * (1.0 - d);\n"
    "  vec3 r = c * 1.065 - d * 0.065;\n"
    "  float h = dot(r, vec3(0.299, 0.587, 0.114)) - 0.3;\n"
    "  h = pow(clamp(h, 0.0, 1.0), 0.3);\n"
    "  r = c * (1.0 - h) + r * h;\n"
    "  r = (r - 0.8) * 1.06 + 0.8;\n"
    // A dark channel can fall just below 0 here; pow of a negative base is undefined.
    "  r = pow(max(r, 0.0), vec3(0.75));\n"
    "  gl_FragColor = vec4(mix(c, r, intensity), 1.0);\n"
    "}";

// One bilateral pass along samplerSteps: four tap pairs on either side, weighted by blurFactors[4
// - i] and by how close each tap's RGBA is to the centre. Only elements 1 to 4 are read. A tap at
// distance 1 / distanceNormalizationFactor or more gets no weight (0.125 with the default 8). The
// random o in -0.5..0.5 shifts every tap position per pixel. W starts at the centre weight, so the
// division sees no zero while blurFactors[4] is positive.
const char* const kBilateralFragment = ZAV_SHADER_HIGHP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform vec2 samplerSteps;\n"
    "uniform float blurSamplerScale;\n"
    "uniform float distanceNormalizationFactor;\n"
    "uniform float blurFactors[9];\n"
    "const int samplerRadius = 4;\n"
    "float random(vec2 p) {\n"
    "  return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453);\n"
    "}\n"
    "void main() {\n"
    "  vec4 C = texture2D(inputImageTexture, textureCoordinate);\n"
    "  float W = blurFactors[4];\n"
    "  vec4 sum = C * blurFactors[4];\n"
    "  vec2 stepv = blurSamplerScale * samplerSteps;\n"
    "  float o = random(textureCoordinate) - 0.5;\n"
    "  for (int i = 0; i < samplerRadius; ++i) {\n"
    "    vec2 offset = (float(i) + o) * stepv;\n"
    "    float f = blurFactors[4 - i];\n"
    "    vec4 S = texture2D(inputImageTexture, textureCoordinate + offset);\n"
    "    float w = f * (1.0 - min(distance(C, S) * distanceNormalizationFactor, 1.0));\n"
    "    W += w;\n"
    "    sum += S * w;\n"
    "    S = texture2D(inputImageTexture, textureCoordinate - offset);\n"
    "    w = f * (1.0 - min(distance(C, S) * distanceNormalizationFactor, 1.0));\n"
    "    W += w;\n"
    "    sum += S * w;\n"
    "  }\n"
    "  gl_FragColor = sum / W;\n"
    "}\n";

// The circular blur of bloom and clarity: the centre plus `direction` angles
// (a = i * 2pi / direction < 2pi) times `quality` radii (t = j / quality <= 1).
#define ZAV_CIRCLE_BLUR                                                          \
    "const int kMaxSteps = 64;\n"                                                \
    "vec4 blurColor(vec2 coord, float q, float n, float size) {\n"               \
    "  vec2 texel = size * samplerSteps;\n"                                      \
    "  vec4 sum = texture2D(inputImageTexture, coord);\n"                        \
    "  float count = 1.0;\n"                                                     \
    "  for (int i = 0; i < kMaxSteps; ++i) {\n"                                  \
    "    if (float(i) >= n) break;\n"                                            \
    "    float a = float(i) * 6.283185307 / n;\n"                                \
    "    vec2 dir = vec2(cos(a), sin(a)) * texel;\n"                             \
    "    for (int j = 1; j <= kMaxSteps; ++j) {\n"                               \
    "      if (float(j) > q) break;\n"                                           \
    "      sum += texture2D(inputImageTexture, coord + dir * (float(j) / q));\n" \
    "      count += 1.0;\n"                                                      \
    "    }\n"                                                                    \
    "  }\n"                                                                      \
    "  return sum / count;\n"                                                    \
    "}\n"

// B is a circular blur of radius blurSize texels. H is the part of B above threshold, rescaled to
// 0..1 (threshold 0.5 and B 0.75 give 0.5), and it is screened onto the image at strength
// intensity. The blur loops run to the constant kMaxSteps and break on n and q because GLSL ES 2
// loops need constant bounds, giving 1 + direction * quality taps: 226 at the init values. With
// the default blurSize 0 every tap lands on the pixel itself.
const char* const kBloomFragment = ZAV_SHADER_HIGHP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform vec2 samplerSteps;\n"
    "uniform float quality;\n"
    "uniform float direction;\n"
    "uniform float blurSize;\n"
    "uniform float threshold;\n"
    "uniform float intensity;\n"
    ZAV_CIRCLE_BLUR
    "void main() {\n"
    "  vec4 C = texture2D(inputImageTexture, textureCoordinate);\n"
    "  vec4 B = blurColor(textureCoordinate, quality, direction, blurSize);\n"
    // A threshold of 1 or more keeps no highlight (instead of 0 / 0).
    "  vec4 H = clamp(B - threshold, 0.0, 1.0) / max(1.0 - threshold, 0.0001);\n"
    "  gl_FragColor = 1.0 - (1.0 - C) * (1.0 - H * intensity);\n"
    "}";

// The blur radius is |intensity| texels. A negative intensity averages the image with its blur
// (softening), a positive one extrapolates as 2c - blur (sharpening), and 0 returns the image.
const char* const kClarityFragment = ZAV_SHADER_HIGHP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform vec2 samplerSteps;\n"
    "uniform float quality;\n"
    "uniform float direction;\n"
    "uniform float intensity;\n"
    ZAV_CIRCLE_BLUR
    "void main() {\n"
    "  vec3 c1 = texture2D(inputImageTexture, textureCoordinate).rgb;\n"
    "  vec3 c2 = blurColor(textureCoordinate, quality, direction, abs(intensity)).rgb;\n"
    "  vec3 o = c1;\n"
    "  if (intensity < 0.0) o = (c1 + c2) * 0.5;\n"
    "  else if (intensity > 0.0) o = c1 * 2.0 - c2;\n"
    "  gl_FragColor = vec4(o, 1.0);\n"
    "}";

// Nine taps: the centre, its four axial neighbours and four diagonals, one blurSamplerScale step
// apart. Intensity 0 gives the plain average and 1 gives the image; values above 1 push away from
// the average, which sharpens.
const char* const kSharpenBlurFragment = ZAV_SHADER_HIGHP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform vec2 samplerSteps;\n"
    "uniform float intensity;\n"
    "uniform float blurSamplerScale;\n"
    "void main() {\n"
    "  vec2 d = blurSamplerScale * samplerSteps;\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  vec4 sum = src;\n"
    "  sum += texture2D(inputImageTexture, textureCoordinate + vec2(-d.x, 0.0));\n"
    "  sum += texture2D(inputImageTexture, textureCoordinate + vec2(d.x, 0.0));\n"
    "  sum += texture2D(inputImageTexture, textureCoordinate + vec2(0.0, -d.y));\n"
    "  sum += texture2D(inputImageTexture, textureCoordinate + vec2(0.0, d.y));\n"
    "  sum += texture2D(inputImageTexture, textureCoordinate + d);\n"
    "  sum += texture2D(inputImageTexture, textureCoordinate - d);\n"
    "  sum += texture2D(inputImageTexture, textureCoordinate + vec2(-d.x, d.y));\n"
    "  sum += texture2D(inputImageTexture, textureCoordinate + vec2(d.x, -d.y));\n"
    "  gl_FragColor = mix(sum / 9.0, src, intensity);\n"
    "}\n";

// Copies the bound texture; the pyramid blur draws with it into smaller and larger levels, where
// linear filtering does the averaging.
const char* const kPassThroughFragment = ZAV_SHADER_MEDIUMP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "void main() {\n"
    "  gl_FragColor = texture2D(inputImageTexture, textureCoordinate);\n"
    "}\n";

// Replaces the filter's parameter set with one holding only samplerSteps; any earlier set is
// discarded.
void attachSamplerSteps(ZAVImageFilterInterface* filter) {
    auto params = std::make_unique<UniformParameters>();
    params->addStepsUniform("samplerSteps");
    filter->setUniformParameters(std::move(params));
}

// The pixel type of the pyramid levels, chosen once per process (engine use is
// confined to one GL thread at a time).
GLenum lerpLevelType() {
    // Half-float levels need both extensions, one to render into them and one to create them;
    // otherwise 8-bit levels are used. The static is fixed on the first call, so that call must
    // happen with a GL context current; here rebuildLevels is the only caller.
    static const GLenum type = (zavHasGLExtension("EXT_color_buffer_half_float") &&
                                zavHasGLExtension("OES_texture_half_float"))
                                   ? static_cast<GLenum>(0x8D61)  // GL_HALF_FLOAT_OES
                                   : static_cast<GLenum>(GL_UNSIGNED_BYTE);
    return type;
}

}  // namespace

// Beautify

bool ZAVBeautifyFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kBeautifyFragment)) return false;
    // The default step is for a 720 x 1280 image, 1.5 / 720 and 1.5 / 1280, so the outermost taps
    // (10 steps) reach about 15 pixels.
    setImageStep(720.0f, 1280.0f, 1.5f);
    setIntensity(1.0f);
    return true;
}

void ZAVBeautifyFilter::setIntensity(float v) {
    zavSetUniform1f(programID(), "intensity", v);
    // The uniform gets the raw value, but m_intensity snaps any |v| below 0.05 to 0, which makes
    // renderToTarget skip the pass.
    m_intensity = std::fabs(v) < 0.05f ? 0.0f : v;
}

void ZAVBeautifyFilter::setImageStep(float width, float height, float scale) {
    zavSetUniform2f(programID(), "imageStep", scale / width, scale / height);
}

void ZAVBeautifyFilter::renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) {
    // At a snapped intensity of 0 nothing is drawn, and swapBuffers is called instead of the
    // shader pass.
    if (m_intensity == 0.0f) {
        handler->swapBuffers();
        return;
    }
    ZAVImageFilterInterface::renderToTarget(handler, srcTexture, vertexBuffer);
}

ZAVBeautifyFilter* createBeautifyFilter() { return ZAVImageFilterInterface::createFilter<ZAVBeautifyFilter>(); }

// Bilateral

bool ZAVBilateralBlurFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kBilateralFragment)) return false;
    setBlurScale(4.0f);
    setDistanceNormalizationFactor(8.0f);
    const GLint loc = glGetUniformLocation(programID(), "blurFactors");
    // Without the array in the linked program there is nothing to upload, and init fails even
    // though the shaders built.
    if (loc < 0) return false;
    // The nine weights sum to 1 and peak at index 4, the centre.
    static const GLfloat kFactors[9] = {0.05f, 0.09f, 0.12f, 0.15f, 0.18f, 0.15f, 0.12f, 0.09f, 0.05f};
    GLint size = 0;
    GLenum type = 0;
    GLint active = 0;
    glGetProgramiv(programID(), GL_ACTIVE_UNIFORMS, &active);
    GLint count = 9;
    // The compiler may trim the array to the elements it reads.
    for (GLint i = 0; i < active; ++i) {
        char name[64] = {};
        glGetActiveUniform(programID(), static_cast<GLuint>(i), sizeof(name), nullptr, &size, &type, name);
        // The reported name may carry "[0]", so a prefix match is used; the array's active size
        // caps how many elements glUniform1fv writes.
        if (std::string(name).rfind("blurFactors", 0) == 0) count = std::min(count, size);
    }
    glUniform1fv(loc, count, kFactors);
    return true;
}

// The uniform is a quarter of s: the default 4 stores 1.
void ZAVBilateralBlurFilter::setBlurScale(float s) { zavSetUniform1f(programID(), "blurSamplerScale", s * 0.25f); }

void ZAVBilateralBlurFilter::setDistanceNormalizationFactor(float f) {
    zavSetUniform1f(programID(), "distanceNormalizationFactor", f);
}

bool ZAVBilateralWrapperFilter::init() {
    // Any previous inner filter is dropped first, so a failed init leaves none and rendering
    // passes straight through.
    m_filter.reset();
    m_filter = std::make_unique<ZAVBilateralBlurFilter>();
    if (!m_filter->init()) {
        m_filter.reset();
        return false;
    }
    return true;
}

// Only the upper end is clamped; a count of 0 or below is kept and makes renderToTarget skip.
void ZAVBilateralWrapperFilter::setRepeatCount(int count) { m_repeatCount = std::min(count, kMaxRepeatCount); }

void ZAVBilateralWrapperFilter::renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) {
    if (!m_filter || m_repeatCount < 1) {
        handler->swapBuffers();
        return;
    }
    // scale halves for every 50 of m_blurScale: 0 gives 200 and 50 gives 100. The step is the
    // shorter side over it, so a 1080 x 1920 image gets 5.4 at 0 and 10.8 at 50 (1.35 and 2.7
    // after setBlurScale's quarter).
    const float scale = std::exp2(m_blurScale / -50.0f) * 200.0f;
    m_filter->setBlurScale(static_cast<float>(std::min(handler->width(), handler->height())) / scale);
    // Every pass after the first is preceded by swapBuffers; each pass is given the same
    // srcTexture and vertex buffer.
    for (int i = 0; i < m_repeatCount; ++i) {
        if (i > 0) handler->swapBuffers();
        m_filter->renderToTarget(handler, srcTexture, vertexBuffer);
    }
}

// Bloom

bool ZAVBloomFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kBloomFragment)) return false;
    setQuality(15.0f);
    setDirection(15.0f);
    setBlurSize(0.0f);
    setThreshold(0.0f);
    setIntensity(2.0f);
    attachSamplerSteps(this);
    return true;
}

void ZAVBloomFilter::setIntensity(float v) { zavSetUniform1f(programID(), "intensity", v); }
void ZAVBloomFilter::setBlurSize(float v) { zavSetUniform1f(programID(), "blurSize", v); }
void ZAVBloomFilter::setThreshold(float v) { zavSetUniform1f(programID(), "threshold", v); }
void ZAVBloomFilter::setQuality(float v) {
    // Quality 0 is allowed and leaves the blur at the centre tap alone.
    zavSetUniform1f(programID(), "quality", std::clamp(v, 0.0f, kZAVMaxBlurQuality));
}
void ZAVBloomFilter::setDirection(float v) {
    // Kept at 1 or more because the shader divides the full turn by the direction count.
    zavSetUniform1f(programID(), "direction", std::clamp(v, 1.0f, kZAVMaxBlurDirection));
}

// Clarity

bool ZAVClarityFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kClarityFragment)) return false;
    // Init leaves intensity at 0, so the filter returns the image until setIntensity is called.
    setQuality(4.0f);
    setDirection(12.0f);
    setIntensity(0.0f);
    attachSamplerSteps(this);
    return true;
}

void ZAVClarityFilter::setIntensity(float v) { zavSetUniform1f(programID(), "intensity", v); }
void ZAVClarityFilter::setQuality(float v) {
    zavSetUniform1f(programID(), "quality", std::clamp(v, 0.0f, kZAVMaxBlurQuality));
}
void ZAVClarityFilter::setDirection(float v) {
    zavSetUniform1f(programID(), "direction", std::clamp(v, 1.0f, kZAVMaxBlurDirection));
}

// Sharpen / blur

bool ZAVSharpenBlurSimpleBetterFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kSharpenBlurFragment)) return false;
    // Intensity 0 is the plain nine-tap average, so a fresh filter blurs.
    setIntensity(0.0f);
    zavSetUniform1f(programID(), "blurSamplerScale", 1.0f);
    attachSamplerSteps(this);
    return true;
}

void ZAVSharpenBlurSimpleBetterFilter::setIntensity(float v) { zavSetUniform1f(programID(), "intensity", v); }
// Sharpen v becomes intensity 1 + v, with a negative v taken as 0: 0.5 gives 1.5.
void ZAVSharpenBlurSimpleBetterFilter::setSharpen(float v) { setIntensity(std::max(v, 0.0f) + 1.0f); }
// Blur v becomes 1 - v with v clamped to 0..1: 1 gives the full average and 0 the image.
void ZAVSharpenBlurSimpleBetterFilter::setBlur(float v) { setIntensity(1.0f - std::clamp(v, 0.0f, 1.0f)); }

// Pyramid blur

ZAVLerpblurFilter::ZAVLerpblurFilter() : m_framebuffer(GLFramebuffer::generate()) {}

bool ZAVLerpblurFilter::init() {
    // With the levels cleared and a count of 0, rendering passes through until a count is set;
    // m_stale forces the levels to be rebuilt on the first draw.
    for (Level& l : m_levels) l = Level{};
    m_levelCount = 0;
    if (!initShaders(zavDefaultVertexShader, kPassThroughFragment)) return false;
    m_sampleScaling = 1.0f;
    m_stale = true;
    return true;
}

void ZAVLerpblurFilter::setIntensity(float x) {
    if (x <= 0.5f) {
        // x * 24 is at most 12 here; very negative values only need to stay below 1.
        m_levelCount = std::min(static_cast<int>(std::max(x * 24.0f, -1.0f)), kMaxLevels);
        // Marked stale only if the scaling actually changed, so no needless rebuild.
        if (m_sampleScaling != 1.0f) {
            m_sampleScaling = 1.0f;
            m_stale = true;
        }
    } else {
        m_levelCount = kMaxLevels;
        // Above 0.5 all levels are used and they shrink faster instead: 0.75 gives scaling 2. The
        // levels are marked stale here even when the value is unchanged.
        m_sampleScaling = std::max(0.6f, (x - 0.5f) * 4.0f + 1.0f);
        m_stale = true;
    }
}

// No lower bound: a count below 1 disables the blur.
void ZAVLerpblurFilter::setLevelCount(int n) { m_levelCount = std::min(n, kMaxLevels); }

void ZAVLerpblurFilter::setSampleScaling(float s) {
    // Written as !(s >= 0.6) so that NaN also becomes 0.6.
    m_sampleScaling = !(s >= 0.6f) ? 0.6f : s;
    m_stale = true;
}

void ZAVLerpblurFilter::releaseLevels() {
    for (Level& l : m_levels) l = Level{};
    m_targetWidth = m_targetHeight = 0;
}

void ZAVLerpblurFilter::rebuildLevels(int width, int height) {
    releaseLevels();
    const GLenum type = lerpLevelType();
    GLuint names[kMaxLevels] = {};
    glGenTextures(kMaxLevels, names);
    for (int i = 0; i < kMaxLevels; ++i) {
        // Level i is the target divided by scaling * (i + 2): at scaling 1 a 1280-wide target
        // gives levels of 640, 426, 320 and so on.
        const float divisor = m_sampleScaling * static_cast<float>(i + 2);
        // Huge scalings only shrink the levels further: keep the conversion in range.
        int w = static_cast<int>(std::min(static_cast<float>(width) / divisor, static_cast<float>(width)));
        int h = static_cast<int>(std::min(static_cast<float>(height) / divisor, static_cast<float>(height)));
        // Sizes of 0 or 1 become 1, so no level has an empty side.
        if (w < 2) w = 1;
        if (h < 2) h = 1;
        glBindTexture(GL_TEXTURE_2D, names[i]);
        // Storage only, with no data. Every level is allocated even when fewer are drawn, so
        // changing the level count needs no rebuild.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, type, nullptr);
        // Linear filtering makes each smaller or larger copy average neighbouring texels, which is
        // where the blur comes from.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        m_levels[i] = Level{GLTexture(names[i]), w, h};
    }
    m_targetWidth = width;
    m_targetHeight = height;
}

void ZAVLerpblurFilter::renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint) {
    if (m_levelCount < 1) {
        handler->swapBuffers();
        return;
    }
    handler->bindTarget();
    glUseProgram(programID());
    zavEnableQuadAttribute();
    glActiveTexture(GL_TEXTURE0);
    // Rebuilt when no level exists yet, when the handler size differs from the recorded target
    // size, or when a setter has marked the scaling stale.
    if (!m_levels[0].texture || m_targetWidth != handler->width() || m_targetHeight != handler->height() ||
        m_stale) {
        rebuildLevels(handler->width(), handler->height());
        m_stale = false;
    }
    const int count = std::min(m_levelCount, kMaxLevels);
    // All level draws share the one framebuffer made in the constructor, with a different colour
    // texture attached each time.
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer.get());
    auto drawInto = [&](int level, GLuint from) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_levels[level].texture.get(), 0);
        glViewport(0, 0, m_levels[level].width, m_levels[level].height);
        glBindTexture(GL_TEXTURE_2D, from);
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        glFlush();
    };
    // Down the pyramid from the source, then back up: with count 3 the draws are source to 0, 0 to
    // 1, 1 to 2, then 2 to 1 and 1 to 0. With count 1 only source to 0 runs, and both loops are
    // empty.
    drawInto(0, srcTexture);
    for (int i = 1; i < count; ++i) drawInto(i, m_levels[i - 1].texture.get());
    for (int i = count - 1; i >= 1; --i) drawInto(i - 1, m_levels[i].texture.get());
    handler->bindTarget();
    // The last draw scales level 0 up onto the handler's target.
    glBindTexture(GL_TEXTURE_2D, m_levels[0].texture.get());
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

ZAVLerpblurFilter* createLerpblurFilter() { return ZAVImageFilterInterface::createFilter<ZAVLerpblurFilter>(); }

}  // namespace ZAV
