// Lomo, colour-scale and colour-multiply filters.

#include "source/filters/zavLomoFilters.h"

#include <algorithm>
#include <new>
#include <string>

#include "source/filters/zavEngineSettings.h"
#include "source/filters/zavFilterUniforms.h"
#include "source/common/zavImageHandlerInterface.h"
#include "source/common/zavLog.h"
#include "source/common/zavShaderPrecision.h"

namespace ZAV {

namespace {

// Picks how the lomo text ends. kNone mixes the result with the source by intensity, kArray looks
// each channel up in a 256-entry uniform array, and kTexture samples a curve texture. The
// enumerator values 0, 1, 2 index the second dimension of lomoText's table, so their order
// matters.
enum class CurveKind { kNone, kArray, kTexture };

// Builds the lomo fragment text in order: vignette weight from the distance to the centre,
// desaturation, then the colour scale times the vignette, then the curve or intensity tail chosen
// by curve; linear picks the falloff of the vignette weight.
std::string lomoFragment(bool linear, CurveKind curve) {
    std::string s = ZAV_SHADER_MEDIUMP
        "varying vec2 textureCoordinate;\n"
        "uniform sampler2D inputImageTexture;\n"
        "uniform vec2 colorScale;\n"
        "uniform vec2 vignette;\n"
        "uniform float saturation;\n"
        "const vec2 vignetteCenter = vec2(0.5, 0.5);\n";
    // Only the plain variant declares intensity; the curve variants have no intensity uniform, so
    // setting it on them finds no location.
    if (curve == CurveKind::kNone) s += "uniform float intensity;\n";
    if (curve == CurveKind::kArray)
        s += "uniform vec3 curveArray[256];\n"
             "const float curvePrecision = 255.0;\n";
    if (curve == CurveKind::kTexture) s += "uniform sampler2D curveTexture;\n";
    s += "void main() {\n"
         "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
         "  float d = distance(textureCoordinate, vignetteCenter);\n"
         // An empty range is a hard edge at the start instead of 0 / 0.
         "  float range = abs(vignette.y) < 0.00001 ? 0.00001 : vignette.y;\n"
         "  float p = clamp((d - vignette.x) / range, 0.0, 1.0);\n";
    // With vignette (0.2, 0.8), a corner at d ≈ 0.707 gives p ≈ 0.634, so alpha is 0.366 linear or
    // about 0.598 quadratic; a pixel within 0.2 of the centre keeps alpha 1.
    s += linear ? "  float alpha = 1.0 - p;\n" : "  float alpha = 1.0 - p * p;\n";
    s += "  float lum = dot(src.rgb, vec3(0.299, 0.587, 0.114));\n"
         "  vec3 c = lum * (1.0 - saturation) + saturation * src.rgb;\n"
         "  c = (c - colorScale.x) / colorScale.y * alpha;\n";
    switch (curve) {
        case CurveKind::kNone:
            s += "  gl_FragColor = vec4(mix(src.rgb, c, intensity), src.a);\n";
            break;
        case CurveKind::kArray:
            // Clamping keeps int(c * 255) within 0..255, the bounds of curveArray; c = 1.0 reads
            // entry 255.
            s += "  c = clamp(c, 0.0, 1.0);\n"
                 "  gl_FragColor = vec4(curveArray[int(c.r * curvePrecision)].r,\n"
                 "                      curveArray[int(c.g * curvePrecision)].g,\n"
                 "                      curveArray[int(c.b * curvePrecision)].b, src.a);\n";
            break;
        case CurveKind::kTexture:
            // The curve is read along row y = 0 at the clamped channel value, one lookup per
            // channel.
            s += "  c = clamp(c, 0.0, 1.0);\n"
                 "  gl_FragColor = vec4(texture2D(curveTexture, vec2(c.r, 0.0)).r,\n"
                 "                      texture2D(curveTexture, vec2(c.g, 0.0)).g,\n"
                 "                      texture2D(curveTexture, vec2(c.b, 0.0)).b, src.a);\n";
            break;
    }
    s += "}";
    return s;
}

// All six texts are built once in a function-local static, so the c_str pointers handed out by
// fragmentShaderText stay valid for the life of the program; the table is indexed [linear][curve].
const std::string& lomoText(bool linear, CurveKind curve) {
    static const std::string texts[2][3] = {
        {lomoFragment(false, CurveKind::kNone), lomoFragment(false, CurveKind::kArray),
         lomoFragment(false, CurveKind::kTexture)},
        {lomoFragment(true, CurveKind::kNone), lomoFragment(true, CurveKind::kArray),
         lomoFragment(true, CurveKind::kTexture)},
    };
    return texts[linear ? 1 : 0][static_cast<int>(curve)];
}

// The colour-scale text is the lomo pipeline without vignette, curve or intensity: desaturate,
// then stretch by colorScale.
const char* const kColorScaleFragment = ZAV_SHADER_MEDIUMP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform vec2 colorScale;\n"
    "uniform float saturation;\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  float lum = dot(src.rgb, vec3(0.299, 0.587, 0.114));\n"
    "  vec3 c = lum * (1.0 - saturation) + saturation * src.rgb;\n"
    "  gl_FragColor = vec4((c - colorScale.x) / colorScale.y, src.a);\n"
    "}\n";

// The render shared by the lomo and colour-scale filters. With lomo false the
// saturation is sent only when it is not negative, and before the scale.
void renderWithColorScale(ZAVImageFilterInterface* filter, ZAVImageHandlerInterface* handler, GLuint srcTexture,
                          ZAVColorScaleState& state, bool lomo) {
    // The source is bound to unit 0 before the filter's own parameters are assigned, so those
    // parameters run with the program in use and the source already in place.
    handler->bindTarget();
    const GLuint program = filter->programID();
    glUseProgram(program);
    zavEnableQuadAttribute();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, srcTexture);
    if (filter->uniformParameters()) filter->uniformParameters()->assignUniforms(handler, program);

    float dark = 0.0f, range = 1.0f, saturation = state.saturation;
    // The automatic scale runs only when both clip fractions are set; for lomo it also needs
    // zavAutoColorScale above zero. Otherwise dark 0 and range 1 leave colours unscaled.
    if (state.clipLow >= 0.0f && state.clipHigh > 0.0f && (!lomo || zavAutoColorScale > 0)) {
        // The source texture is attached as the colour attachment so compute reads the source's
        // pixels; the target texture is attached again afterwards, before the draw writes to it.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, srcTexture, 0);
        state.autoScale.compute(handler->width(), handler->height(), state.clipLow, state.clipHigh, saturation, dark,
                                range);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, handler->targetTexture(), 0);
    }
    if (lomo) {
        glUniform2f(glGetUniformLocation(program, "colorScale"), dark, range);
        glUniform1f(glGetUniformLocation(program, "saturation"), saturation);
    } else {
        // A negative saturation is not sent, so the program keeps whatever saturation it held
        // before.
        if (saturation >= 0.0f) glUniform1f(glGetUniformLocation(program, "saturation"), saturation);
        glUniform2f(glGetUniformLocation(program, "colorScale"), dark, range);
    }
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

}  // namespace

// Automatic colour scale

void zavComputeLevelPoints(const ZAVColorHistogram hist, uint64_t count, float low, float high, float& dark,
                           float& light) {
    // Fractions beyond 0..1 cut nothing or everything: clamping keeps the products in range.
    low = std::clamp(low, 0.0f, 1.0f);
    high = std::clamp(high, 0.0f, 1.0f);
    // The histogram counts three channels per pixel, hence the factor 3; with 1000 pixels and low
    // 0.01, tLow is 30 and dark is the first level whose running channel count exceeds 30.
    const uint64_t tLow = static_cast<uint64_t>(static_cast<float>(count) * low * 3.0f);
    const uint64_t tHigh = static_cast<uint64_t>(static_cast<float>(count) * high * 3.0f);
    dark = 0.0f;
    uint64_t sum = 0;
    for (int level = 0; level < 256; ++level) {
        sum += uint64_t{hist[level][0]} + hist[level][1] + hist[level][2];
        // The strict comparison means a zero fraction picks the first level that holds any sample;
        // if no level exceeds the threshold, dark stays 0.
        if (sum > tLow) {
            dark = static_cast<float>(level) / 255.0f;
            break;
        }
    }
    light = 0.0f;
    sum = 0;
    // The light point is found the same way from the top level down.
    for (int level = 255; level >= 0; --level) {
        sum += uint64_t{hist[level][0]} + hist[level][1] + hist[level][2];
        if (sum > tHigh) {
            light = static_cast<float>(level) / 255.0f;
            break;
        }
    }
}

// Each round widens lo and hi by 0.02 and recomputes until the span light - dark reaches 0.05.
// Once both fractions reach their limits, it gives up with the identity scale: dark 0, range 1.
void zavAutoColorScaleFromHistogram(const ZAVColorHistogram hist, uint64_t count, float clipLow, float clipHigh,
                                    float& dark, float& range) {
    // A fraction above 1 cuts the same as 1; starting there bounds the search.
    float lo = std::min(clipLow, 1.0f);
    float hi = std::min(clipHigh, 1.0f);
    for (;;) {
        float d = 0.0f, light = 0.0f;
        zavComputeLevelPoints(hist, count, lo, hi, d, light);
        lo -= 0.02f;
        hi += 0.02f;
        // This test runs after the bounds move but before r is used, so the last computed span is
        // dropped when both limits are reached. Because hi grows by 0.02 a round, the loop ends
        // within about fifty rounds.
        if (lo <= 0.0f && hi >= 1.0f) {
            dark = 0.0f;
            range = 1.0f;
            return;
        }
        const float r = light - d;
        // If clipLow 0.01 gives dark 0.40 and light 0.42, r is 0.02, so the next round runs with
        // lo 0 and hi 0.03.
        hi = std::min(hi, 1.0f);
        lo = std::max(lo, 0.0f);
        if (r >= 0.05f) {
            dark = d;
            range = r;
            return;
        }
    }
}

// Reads width x height RGBA bytes from the bound framebuffer, builds per-channel histograms and
// reduces them to dark and range; every early return leaves the identity scale.
void ZAVAutoColorScale::compute(int width, int height, float clipLow, float clipHigh, float& saturation, float& dark,
                                float& range) {
    dark = 0.0f;
    range = 1.0f;
    if (zavAutoColorScale <= 0 || width <= 0 || height <= 0) return;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    // The pixel buffer only grows and is reused across calls; if allocation fails, it is released
    // and the scale stays identity.
    if (m_pixels.size() < bytes) {
        try {
            m_pixels.assign(bytes, 0);
        } catch (const std::bad_alloc&) {
            m_pixels.clear();
            m_pixels.shrink_to_fit();
            return;
        }
    }
    // Never build the histogram from a buffer that the read did not fill.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, m_pixels.data());

    // m_hist is a member kept between calls, so it is zeroed before each count.
    for (auto& level : m_hist) level[0] = level[1] = level[2] = 0;
    const uint8_t* p = m_pixels.data();
    // Only R, G and B are counted; the alpha byte of each pixel is skipped.
    for (size_t i = 0; i < bytes; i += 4) {
        ++m_hist[p[i]][0];
        ++m_hist[p[i + 1]][1];
        ++m_hist[p[i + 2]][2];
    }
    zavAutoColorScaleFromHistogram(m_hist, static_cast<uint64_t>(width) * static_cast<uint64_t>(height), clipLow,
                                   clipHigh, dark, range);
    // The shader divides (lum + s·(rgb − lum) − dark) by range, so scaling s by range keeps the
    // colour's distance from grey at its unscaled size; range 0.5 turns saturation 1 into 0.5.
    saturation *= range;
}

// ZAVLomoFilter

const char* ZAVLomoFilter::fragmentShaderText() const { return lomoText(false, CurveKind::kNone).c_str(); }
const char* ZAVLomoLinearFilter::fragmentShaderText() const { return lomoText(true, CurveKind::kNone).c_str(); }

// The setters write uniforms of the built program, so they run only after initShaders succeeds.
bool ZAVLomoFilter::init() {
    if (!initShaders(zavDefaultVertexShader, fragmentShaderText())) return false;
    setIntensity(1.0f);
    // Pixels within 0.2 of the centre are untouched and weight 0 falls at distance 1.0, beyond the
    // corners (≈0.707), so no pixel reaches full darkness.
    setVignette(0.2f, 0.8f);
    return true;
}

void ZAVLomoFilter::renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint) {
    renderWithColorScale(this, handler, srcTexture, m_scale, true);
}

void ZAVLomoFilter::setIntensity(float x) { zavSetUniform1f(programID(), "intensity", x); }
void ZAVLomoFilter::setVignette(float start, float range) { zavSetUniform2f(programID(), "vignette", start, range); }

// ZAVLomoWithCurveFilter

const char* ZAVLomoWithCurveFilter::fragmentShaderText() const { return lomoText(false, CurveKind::kArray).c_str(); }
const char* ZAVLomoWithCurveLinearFilter::fragmentShaderText() const {
    return lomoText(true, CurveKind::kArray).c_str();
}

bool ZAVLomoWithCurveFilter::init() {
    if (!initShaders(zavDefaultVertexShader, fragmentShaderText())) return false;
    setVignette(0.2f, 0.8f);
    resetCurve();
    return true;
}

void ZAVLomoWithCurveFilter::renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint) {
    renderWithColorScale(this, handler, srcTexture, m_scale, true);
}

// An empty curve is reset first so m_curve[0] exists for the upload of m_curve.size() vec3 values.
void ZAVLomoWithCurveFilter::flush() {
    if (m_curve.empty()) resetCurve();
    glUseProgram(programID());
    const GLint loc = glGetUniformLocation(programID(), "curveArray");
    if (loc < 0) {
        ZAV_LOG_ERROR("ZAVCurveFilter: Failed when assignCurveArray()");
        return;
    }
    glUniform3fv(loc, static_cast<GLsizei>(m_curve.size()), m_curve[0].data());
}

void ZAVLomoWithCurveFilter::setVignette(float start, float range) {
    zavSetUniform2f(programID(), "vignette", start, range);
}

// ZAVLomoWithCurveTexFilter

const char* ZAVLomoWithCurveTexFilter::fragmentShaderText() const {
    return lomoText(false, CurveKind::kTexture).c_str();
}
const char* ZAVLomoWithCurveTexLinearFilter::fragmentShaderText() const {
    return lomoText(true, CurveKind::kTexture).c_str();
}

bool ZAVLomoWithCurveTexFilter::init() {
    if (!initShaders(zavDefaultVertexShader, fragmentShaderText())) return false;
    setVignette(0.2f, 0.8f);
    resetCurve();
    flush();
    // Parameters are created only when none exist, so existing ones keep their entries and the
    // curve sampler is added to them.
    if (!uniformParameters()) setUniformParameters(std::make_unique<UniformParameters>());
    uniformParameters()->addSamplerUniform("curveTexture", m_texture.address(), 0);
    return true;
}

// Nearest filtering makes each lookup read one stored curve entry rather than a blend of two.
void ZAVLomoWithCurveTexFilter::flush() { zavUploadCurveTexture(m_curve, m_texture, GL_NEAREST); }

// ZAVColorScaleFilter

bool ZAVColorScaleFilter::init() { return initShaders(zavDefaultVertexShader, kColorScaleFragment); }

void ZAVColorScaleFilter::renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint) {
    renderWithColorScale(this, handler, srcTexture, m_scale, false);
}

// ZAVColorMulFilter

bool ZAVColorMulFilter::initWithMode(int mode) {
    const char* type = nullptr;
    const char* fixup = "";
    // Float and vec3 modes add the fixup: step(0, x) is 0 for negative channels, so they gain 1.0;
    // with cmul -0.5, a channel of 0.4 becomes -0.2 + 1.0 = 0.8.
    switch (mode) {
        case kFloat:
            type = "float";
            fixup = "src.rgb += 1.0 - step(0.0, src.rgb);";
            break;
        case kVec3:
            type = "vec3";
            fixup = "src.rgb += 1.0 - step(0.0, src.rgb);";
            break;
        // For mat3, src.rgb *= cmul multiplies the colour as a row vector, so each output channel
        // is the dot product of rgb with one column.
        case kMat3:
            type = "mat3";
            break;
        default:
            ZAV_LOG_ERROR("ZAVColorMulFilter - Invalid mode name: %d", mode);
            return false;
    }
    const std::string text = zavFormat(ZAV_SHADER_MEDIUMP
                                       "varying vec2 textureCoordinate;\n"
                                       "uniform sampler2D inputImageTexture;\n"
                                       "uniform %s cmul;\n"
                                       "void main() {\n"
                                       "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
                                       "  src.rgb *= cmul;\n"
                                       "  %s\n"
                                       "  gl_FragColor = src;\n"
                                       "}\n",
                                       type, fixup);
    return initShaders(zavDefaultVertexShader, text.c_str());
}

void ZAVColorMulFilter::setFLT(float x) { zavSetUniform1f(programID(), "cmul", x); }
void ZAVColorMulFilter::setVEC(float r, float g, float b) { zavSetUniform3f(programID(), "cmul", r, g, b); }

void ZAVColorMulFilter::setMAT(const float* m) {
    glUseProgram(programID());
    const GLint loc = glGetUniformLocation(programID(), "cmul");
    if (loc < 0) {
        ZAV_LOG_ERROR("ZAVColorMulFilter::setMAT - uniform name %s doesnot exist!", "cmul");
        return;
    }
    // With transpose GL_FALSE, the nine floats are read column by column.
    glUniformMatrix3fv(loc, 1, GL_FALSE, m);
}

}  // namespace ZAV
