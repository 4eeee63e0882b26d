// Tone adjustment filters: brightness, contrast, exposure, shadows and highlights, colour levels, white
// balance and a darkening vignette.

#include "source/filters/zavToneFilters.h"

#include <algorithm>
#include <cmath>

#include "source/filters/zavFilterUniforms.h"
#include "source/common/zavImageHandlerInterface.h"
#include "source/common/zavShaderPrecision.h"

namespace ZAV {

namespace {

// Maps each channel c, with f = 1/intensity, through (1 - f - c) ± sqrt((1 - f)^2 + 4fc). It takes
// the + root for positive intensity and the − root for negative, which keeps 0 at 0 and 1 at 1. At
// intensity 0.5, f = 2, so c = 0.5 gives −1.5 + sqrt(5) ≈ 0.736. At intensity −0.5, f = −2, so c =
// 0.5 gives 2.5 − sqrt(5) ≈ 0.264.
const char* const kBrightnessFragment = ZAV_SHADER_HIGHP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform float intensity;\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    // 0 is the identity (the filter itself then draws nothing; a fused pass runs this text).
    "  if (intensity == 0.0) {\n"
    "    gl_FragColor = src;\n"
    "    return;\n"
    "  }\n"
    "  float f = 1.0 / intensity;\n"
    "  float f2 = 1.0 - f;\n"
    "  src.rgb = (f2 - src.rgb) + sqrt(f2 * f2 + 4.0 * f * src.rgb) * (step(0.0, intensity) * 2.0 - 1.0);\n"
    "  gl_FragColor = src;\n"
    "}\n";

const char* const kContrastFragment = ZAV_SHADER_HIGHP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform float intensity;\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  gl_FragColor = vec4((src.rgb - 0.5) * intensity + 0.5, src.a);\n"
    "}\n";

// Multiplies rgb by 2^exposure, so exposure is in stops: 1 doubles each channel, −1 halves it and
// 0 is the identity.
const char* const kExposureFragment = ZAV_SHADER_HIGHP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform float exposure;\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  gl_FragColor = vec4(src.rgb * exp2(exposure), src.a);\n"
    "}\n";

// Two cubics on the alpha-multiplied colour p, joined at 0.5 through step. Below 0.5, color1 runs
// from 0 to 0.5 with slope shadows at 0; from 0.5 up, color2 runs from 0.5 to 1 with slope
// highlights at 1. With both slopes equal to 1, each cubic reduces to p, the identity; a slope of
// 0 flattens that end.
const char* const kShadowHighlightFragment = ZAV_SHADER_HIGHP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform float shadows;\n"
    "uniform float highlights;\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  vec3 p = src.rgb * src.a;\n"
    "  float d = shadows;\n"
    "  float l = highlights;\n"
    "  vec3 color1 = 4.0 * (d - 1.0) * p * p * p + 4.0 * (1.0 - d) * p * p + d * p;\n"
    "  vec3 color2 = 4.0 * (l - 1.0) * p * p * p + 8.0 * (1.0 - l) * p * p + (5.0 * l - 4.0) * p + 1.0 - l;\n"
    "  gl_FragColor = vec4(mix(color1, color2, step(0.5, p)), src.a);\n"
    "}\n";

// Stretches [dark, light] to [0, 1] and clamps, then raises the result to gamma. With dark 0.2,
// light 0.8 and gamma 2, 0.5 stays 0.5 and then becomes 0.25, while 0.1 becomes 0. A dark point
// above the light point gives a negative range and inverts the ramp.
const char* const kColorLevelFragment = ZAV_SHADER_MEDIUMP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform vec2 colorLevel;\n"
    "uniform float gamma;\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    // Equal dark and light points make a hard threshold instead of 0 / 0.
    "  float range = colorLevel.y - colorLevel.x;\n"
    "  if (abs(range) < 0.00001) range = 0.00001;\n"
    "  vec3 c = clamp((src.rgb - colorLevel.x) / range, 0.0, 1.0);\n"
    "  gl_FragColor = vec4(clamp(pow(c, vec3(gamma)), 0.0, 1.0), src.a);\n"
    "}";

// Luminance-keeping gamut mapping shared by the two white-balance shaders.
#define ZAV_GAMUT_MAPPING                                                                   \
    "const vec3 lumWeights = vec3(0.299, 0.587, 0.114);\n"                                  \
    "vec3 fitGamut(vec3 v, float lum) {\n"                                                  \
    "  vec3 h = v - lum;\n"                                                                 \
    "  if (v.x > 1.0) {\n"                                                                  \
    "    float k = 1.0 - lum;\n"                                                            \
    "    h.y = h.y * k / h.x;\n"                                                            \
    "    h.z = h.z * k / h.x;\n"                                                            \
    "    h.x = k;\n"                                                                        \
    "  }\n"                                                                                 \
    "  float t = h.z + lum;\n"                                                              \
    "  if (t < -0.00003) return vec3(lum - h.x * lum / h.z, lum - h.y * lum / h.z, 0.0);\n" \
    "  return vec3(lum + h.x, lum + h.y, t);\n"                                             \
    "}\n"                                                                                   \
    "vec3 mapGamut(vec3 c) {\n"                                                             \
    "  float lum = dot(c, lumWeights);\n"                                                   \
    "  vec3 v;\n"                                                                           \
    "  if (c.g > c.b) {\n"                                                                  \
    "    if (c.r > c.g) {\n"                                                                \
    "      v = fitGamut(c.rgb, lum);\n"                                                     \
    "      return v;\n"                                                                     \
    "    }\n"                                                                               \
    "    if (c.r > c.b) {\n"                                                                \
    "      v = fitGamut(c.grb, lum);\n"                                                     \
    "      return vec3(v.y, v.x, v.z);\n"                                                   \
    "    }\n"                                                                               \
    "    v = fitGamut(c.gbr, lum);\n"                                                       \
    "    return vec3(v.z, v.x, v.y);\n"                                                     \
    "  }\n"                                                                                 \
    "  if (c.g > c.r) {\n"                                                                  \
    "    v = fitGamut(c.bgr, lum);\n"                                                       \
    "    return vec3(v.z, v.y, v.x);\n"                                                     \
    "  }\n"                                                                                 \
    "  if (c.b > c.r) {\n"                                                                  \
    "    v = fitGamut(c.brg, lum);\n"                                                       \
    "    return vec3(v.y, v.z, v.x);\n"                                                     \
    "  }\n"                                                                                 \
    "  v = fitGamut(c.rbg, lum);\n"                                                         \
    "  return vec3(v.x, v.z, v.y);\n"                                                       \
    "}\n"

// Builds the per-channel multiplier on every pixel. The clamped temperature gives a chromaticity x
// from a cubic in 1/T, in three pieces split at 4000 K and 7000 K; y comes from a quadratic in x,
// and XYZ with Y = 1 is turned into linear RGB. Tint divides green, each channel is inverted
// relative to the largest, and the vector is divided by its luma. mapGamut orders the channels
// from largest down, scales their offsets from luma so the largest is at most 1, and pulls a
// negative smallest channel to 0, keeping luma.
const char* const kWhiteBalanceFragment = ZAV_SHADER_HIGHP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform float temperature;\n"
    "uniform float tint;\n"
    ZAV_GAMUT_MAPPING
    "vec3 balanceVector(float t0, float g) {\n"
    "  float T = clamp(t0, 1200.0, 12000.0) / 1000.0;\n"
    "  g = clamp(g, 0.02, 5.0);\n"
    "  float T2 = T * T;\n"
    "  float T3 = T2 * T;\n"
    "  float x;\n"
    "  if (T < 4.0) x = 0.27475 / T3 - 0.98598 / T2 + 1.17444 / T + 0.145986;\n"
    "  else if (T < 7.0) x = -4.6070 / T3 + 2.9678 / T2 + 0.09911 / T + 0.244063;\n"
    "  else x = -2.0064 / T3 + 1.9018 / T2 + 0.24748 / T + 0.237040;\n"
    "  float y = -3.0 * x * x + 2.87 * x - 0.275;\n"
    "  float X = x / y;\n"
    "  float Z = (1.0 - x - y) / y;\n"
    "  vec3 c = vec3(3.24074 * X - 1.53726 - 0.498571 * Z, -0.969258 * X + 1.87599 + 0.0415557 * Z,\n"
    "                0.0556352 * X - 0.203996 + 1.05707 * Z);\n"
    "  c.g = c.g / g;\n"
    "  c = 1.0 / (c / max(max(c.r, c.g), c.b));\n"
    "  return c / dot(c, lumWeights);\n"
    "}\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  gl_FragColor = vec4(mapGamut(src.rgb * balanceVector(temperature, tint)), src.a);\n"
    "}\n";

// Uses the same gamut mapping as the full shader, but the multiplier arrives as a uniform that
// setTemperatureAndTint computes once on the CPU with zavWhiteBalanceVector.
const char* const kWhiteBalanceFastFragment = ZAV_SHADER_HIGHP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform vec3 balance;\n"
    ZAV_GAMUT_MAPPING
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  gl_FragColor = vec4(mapGamut(src.rgb * balance), src.a);\n"
    "}";

const char* const kVignetteFragment = ZAV_SHADER_MEDIUMP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform vec2 vignette;\n"
    "uniform vec2 vignetteCenter;\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  float d = distance(textureCoordinate, vignetteCenter);\n"
    // An empty range is a hard edge at the start instead of 0 / 0.
    "  float range = abs(vignette.y) < 0.00001 ? 0.00001 : vignette.y;\n"
    "  float p = clamp((d - vignette.x) / range, 0.0, 1.0);\n"
    "  gl_FragColor = vec4(src.rgb * (1.0 - p), src.a);\n"
    "}";

}  // namespace

// Turns a shadows argument into the slope at black used by the shadow cubic. An argument of 0
// gives tan(0.78539755) ≈ 1, which is no change; −100 gives tan(0) = 0; and 100, scaled to 68,
// gives tan(1.3195) ≈ 3.9.
float zavShadowsTangent(float x) {
    // Without the 0.68 factor, x = 100 would put the angle at 200 × 0.0078539755 ≈ 1.5708, where
    // the tangent becomes huge; scaled, the angle stays at 1.3195.
    const float s = x > 0.0f ? 0.68f * x : x;
    return std::tan((s + 100.0f) * 0.0078539755f);
}

// Mirrors zavShadowsTangent for the slope at white. An argument of 0 gives about 1, 100 gives
// tan(0) = 0, and −100, scaled to −68, gives about 3.9; here it is the negative side that gets
// scaled.
float zavHighlightsTangent(float x) {
    const float h = x < 0.0f ? 0.68f * x : x;
    return std::tan((100.0f - h) * 0.0078539755f);
}

// Uses the same steps, constants and clamps as balanceVector in kWhiteBalanceFragment, so the fast
// filter's uniform matches what the full shader computes per pixel. For example, 6500 K uses the
// middle piece, since T = 6.5 lies between 4 and 7.
void zavWhiteBalanceVector(float kelvin, float tint, float out[3]) {
    const float T = std::clamp(kelvin, 1200.0f, 12000.0f) / 1000.0f;
    const float g = std::clamp(tint, 0.02f, 5.0f);
    const float T2 = T * T, T3 = T2 * T;
    float x;
    if (T < 4.0f)
        x = 0.27475f / T3 - 0.98598f / T2 + 1.17444f / T + 0.145986f;
    else if (T < 7.0f)
        x = -4.6070f / T3 + 2.9678f / T2 + 0.09911f / T + 0.244063f;
    else
        x = -2.0064f / T3 + 1.9018f / T2 + 0.24748f / T + 0.237040f;
    // X and Z on the next line are the tristimulus values with Y fixed at 1.
    const float y = -3.0f * x * x + 2.87f * x - 0.275f;
    const float X = x / y, Z = (1.0f - x - y) / y;
    // Converts XYZ to linear RGB, with the Y column folded into the constant terms since Y = 1.
    float c[3] = {3.24074f * X - 1.53726f - 0.498571f * Z, -0.969258f * X + 1.87599f + 0.0415557f * Z,
                  0.0556352f * X - 0.203996f + 1.05707f * Z};
    // A tint above 1 shrinks the green entry, which after the inversion below gives green a larger
    // gain relative to red and blue; tint 1 leaves it as is.
    c[1] /= g;
    // Dividing by the largest entry and then inverting yields m / v for each entry. The largest
    // channel gets gain 1, and each smaller positive one gets a gain above 1.
    const float m = std::max(std::max(c[0], c[1]), c[2]);
    for (float& v : c) v = 1.0f / (v / m);
    // Dividing by the weighted sum makes 0.299·out[0] + 0.587·out[1] + 0.114·out[2] equal 1, so a
    // grey input keeps its luma before gamut mapping.
    const float lum = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
    for (int i = 0; i < 3; ++i) out[i] = c[i] / lum;
}

// Brightness

bool ZAVBrightnessFilter::init() { return initShaders(zavDefaultVertexShader, kBrightnessFragment); }

// Values in (−0.05, 0.05) snap to exactly 0 so that renderToTarget can skip the pass; the stored
// value is what intensity() reports.
void ZAVBrightnessFilter::setIntensity(float x) {
    m_intensity = std::fabs(x) < 0.05f ? 0.0f : x;
    zavSetUniform1f(programID(), "intensity", m_intensity);
}

void ZAVBrightnessFilter::renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) {
    // At 0 no draw is made: swapBuffers is called on the handler in place of the base class pass.
    if (m_intensity == 0.0f) {
        handler->swapBuffers();
        return;
    }
    ZAVImageFilterInterface::renderToTarget(handler, srcTexture, vertexBuffer);
}

// The base init runs first, and only on success is the current curve table handed on through
// assignCurveArray.
bool ZAVBrightnessFastFilter::init() {
    if (!ZAVFastAdjustRGBFilter::init()) return false;
    assignCurveArray();
    return true;
}

// Fills the CPU table with the same curve as kBrightnessFragment, where entry i stands for t = i /
// 255. With b = 1.41421 / x, x = 0.5 gives b ≈ 2.828, and t = 0.5 then gives −1.5 + sqrt(5) ≈
// 0.736, as the shader does at intensity 0.5.
void ZAVBrightnessFastFilter::setIntensity(float x) {
    // A near-zero intensity resets the curve instead of dividing by a tiny x, which would make b
    // blow up.
    if (std::fabs(static_cast<double>(x)) < 0.001) {
        resetCurve();
    } else {
        const float b = 1.41421f / x;
        // s picks the root the same way as the shader's sign term: + brightens and − darkens.
        const float s = x > 0.0f ? 1.0f : -1.0f;
        for (size_t i = 0; i < m_curveRGB.size(); ++i) {
            const float t = static_cast<float>(i) / 255.0f;
            // Rounding can take the radicand a hair below 0 at the ends: no NaN entries.
            const float radicand = (1.0f - 1.41421f * b) + b * (2.82842f * t) + b * (0.5f * b);
            m_curveRGB[i] = (1.0f - t - b / 1.41421f) + s * std::sqrt(std::max(radicand, 0.0f));
        }
    }
    // Runs on both branches, so a reset curve is handed on too.
    assignCurveArray();
}

// Contrast, exposure

bool ZAVContrastFilter::init() { return initShaders(zavDefaultVertexShader, kContrastFragment); }
// The value is passed through raw, so 1 is the identity.
void ZAVContrastFilter::setIntensity(float x) { zavSetUniform1f(programID(), "intensity", x); }

bool ZAVExposureFilter::init() { return initShaders(zavDefaultVertexShader, kExposureFragment); }
// Sent as the exposure uniform, in stops.
void ZAVExposureFilter::setIntensity(float x) { zavSetUniform1f(programID(), "exposure", x); }

// Shadows and highlights

bool ZAVShadowHighlightFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kShadowHighlightFragment)) return false;
    // An argument of 0 turns into slopes of about 1, so a fresh filter leaves the image unchanged.
    setShadows(0.0f);
    setHighlights(0.0f);
    return true;
}

// Converts with zavShadowsTangent before the upload, so the shader receives slopes rather than the
// raw argument.
void ZAVShadowHighlightFilter::setShadows(float x) { zavSetUniform1f(programID(), "shadows", zavShadowsTangent(x)); }
void ZAVShadowHighlightFilter::setHighlights(float x) {
    zavSetUniform1f(programID(), "highlights", zavHighlightsTangent(x));
}

bool ZAVShadowHighlightFastFilter::init() {
    if (!ZAVFastAdjustRGBFilter::init()) return false;
    assignCurveArray();
    return true;
}

// Stores the raw arguments, computes the tangents once and fills the table with the shader's two
// cubics; t < 0.5 picks the same half as step(0.5, p). Unlike the shader, t is not multiplied by
// alpha.
void ZAVShadowHighlightFastFilter::setShadowsAndHighlights(float shadows, float highlights) {
    m_shadows = shadows;
    m_highlights = highlights;
    const float d = zavShadowsTangent(shadows);
    const float l = zavHighlightsTangent(highlights);
    for (size_t i = 0; i < m_curveRGB.size(); ++i) {
        const float t = static_cast<float>(i) / 255.0f;
        m_curveRGB[i] = t < 0.5f ? 4.0f * (d - 1.0f) * t * t * t + 4.0f * (1.0f - d) * t * t + d * t
                                 : 4.0f * (l - 1.0f) * t * t * t + 8.0f * (1.0f - l) * t * t + (5.0f * l - 4.0f) * t +
                                       1.0f - l;
    }
    assignCurveArray();
}

// Colour levels

bool ZAVColorLevelFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kColorLevelFragment)) return false;
    // Gamma 1 and levels 0..1 give the identity until they are set.
    setGamma(1.0f);
    setLevel(0.0f, 1.0f);
    return true;
}

void ZAVColorLevelFilter::setLevel(float dark, float light) { zavSetUniform2f(programID(), "colorLevel", dark, light); }
void ZAVColorLevelFilter::setGamma(float gamma) { zavSetUniform1f(programID(), "gamma", gamma); }

// White balance

bool ZAVWhiteBalanceFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kWhiteBalanceFragment)) return false;
    // Temperature 0 is 6500 K and tint 1 leaves green untouched, which gives a neutral start.
    setTemperature(0.0f);
    setTint(1.0f);
    return true;
}

void ZAVWhiteBalanceFilter::setTemperature(float x) {
    // The shader clamps to 1200–12000 K, so x below about −0.98 or above about 1.02 adds nothing
    // more; x = −0.5 gives 3800 K.
    zavSetUniform1f(programID(), "temperature", std::fma(x, 5400.0f, 6500.0f));
}
void ZAVWhiteBalanceFilter::setTint(float x) { zavSetUniform1f(programID(), "tint", x); }

bool ZAVWhiteBalanceFastFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kWhiteBalanceFastFragment)) return false;
    // Gives the same neutral start as the full filter, but through one CPU computation.
    setTemperatureAndTint(0.0f, 1.0f);
    return true;
}

void ZAVWhiteBalanceFastFilter::setTemperatureAndTint(float temperature, float tint) {
    m_temperature = temperature;
    m_tint = tint;
    float balance[3];
    // Maps the temperature argument to kelvin as ZAVWhiteBalanceFilter::setTemperature does; the
    // three gains are computed here once per call instead of per pixel.
    zavWhiteBalanceVector(temperature * 5400.0f + 6500.0f, tint, balance);
    zavSetUniform3f(programID(), "balance", balance[0], balance[1], balance[2]);
}

// Vignette

bool ZAVVignetteFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kVignetteFragment)) return false;
    // Puts the centre at the middle of the texture coordinate range.
    setVignetteCenter(0.5f, 0.5f);
    return true;
}

void ZAVVignetteFilter::setVignetteCenter(float x, float y) { zavSetUniform2f(programID(), "vignetteCenter", x, y); }
// Start and range are distances from the centre in texture coordinates.
void ZAVVignetteFilter::setVignette(float start, float range) { zavSetUniform2f(programID(), "vignette", start, range); }

}  // namespace ZAV
