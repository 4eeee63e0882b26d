// Colour adjustment filters: hue rotation, saturation (plain, HSL and six-colour HSV), midtone colour
// balance, monochrome mix, selective colour and a 512x512 colour lookup table.

#include "source/filters/zavColorFilters.h"

#include <cstring>

#include "source/filters/zavFilterUniforms.h"
#include "source/common/zavShaderPrecision.h"

namespace ZAV {

namespace {

const char* const kHueFragment = ZAV_SHADER_HIGHP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform float hueAdjust;\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  float Y = dot(src.rgb, vec3(0.299, 0.587, 0.114));\n"
    "  float I = dot(src.rgb, vec3(0.595716, -0.274453, -0.321263));\n"
    "  float Q = dot(src.rgb, vec3(0.211456, -0.522591, 0.31135));\n"
    "  float chroma = sqrt(I * I + Q * Q);\n"
    "  if (chroma > 0.0) {\n"  // atan(0, 0) is undefined: a pixel without chroma keeps I = Q = 0
    "    float hue = atan(Q, I) - hueAdjust;\n"
    "    I = chroma * cos(hue);\n"
    "Q = chroma * sin(hue);\n"
    "  }\n"
    "  vec3 yiq = vec3(Y, I, Q);\n"
    "  gl_FragColor = vec4(dot(yiq, vec3(1.0, 0.9563, 0.6210)), dot(yiq, vec3(1.0, -0.2721, -0.6474)),\n"
    "                      dot(yiq, vec3(1.0, -1.1070, 1.7046)), src.a);\n"
    "}\n";

// Greys each pixel toward its HSL lightness (max + min) / 2: intensity 0 gives grey, 1 gives the
// source, and values above 1 push colours away from grey. For example, (0.8, 0.4, 0.2) has lum
// 0.5, so intensity 0.5 gives (0.65, 0.45, 0.35).
const char* const kSaturationFragment = ZAV_SHADER_MEDIUMP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform float intensity;\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  float lum = (max(max(src.r, src.g), src.b) + min(min(src.r, src.g), src.b)) * 0.5;\n"
    "  gl_FragColor = vec4(mix(vec3(lum), src.rgb, intensity), src.a);\n"
    "}\n";

// Hue comes out of rgbToHsl in 0..1, and pure red maps to 1.0 rather than 0 because of the H <= 0
// step. The hue uniform is added to it, while saturation and luminance scale S and L by (1 +
// value). hueChannel does not wrap its argument, so main wraps it with fract, using ±0.333 for the
// red and blue thirds. Saturation -1 gives S = 0, so p = q = L and the pixel is grey; luminance -1
// gives black.
const char* const kHSLFragment = ZAV_SHADER_MEDIUMP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform float saturation;\n"
    "uniform float hue;\n"
    "uniform float luminance;\n"
    "vec3 rgbToHsl(vec3 c) {\n"
    "  float mx = max(max(c.r, c.g), c.b);\n"
    "  float mn = min(min(c.r, c.g), c.b);\n"
    "  float L = (mx + mn) * 0.5;\n"
    "  if (mx == mn) return vec3(0.0, 0.0, L);\n"
    "  float d = mx - mn;\n"
    "  float S = L <= 0.5 ? d / (mx + mn) : d / (2.0 - mx - mn);\n"
    "  float H;\n"
    "  if (c.r == mx) H = (c.g - c.b) / d;\n"
    "  else if (c.g == mx) H = 2.0 + (c.b - c.r) / d;\n"
    "  else H = 4.0 + (c.r - c.g) / d;\n"
    "  H = H * 60.0;\n"
    "  if (H <= 0.0) H += 360.0;\n"
    "  return vec3(H / 360.0, S, L);\n"
    "}\n"
    "float hueChannel(float p, float q, float t) {\n"
    "  if (t <= 1.0 / 6.0) return p + (q - p) * 6.0 * t;\n"
    "  if (t <= 0.5) return q;\n"
    "  if (t <= 2.0 / 3.0) return p + (q - p) * (2.0 / 3.0 - t) * 6.0;\n"
    "  return p;\n"
    "}\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  vec3 hsl = rgbToHsl(src.rgb);\n"
    "  float h = hsl.x + hue;\n"
    "  float S = hsl.y * (1.0 + saturation);\n"
    "  float L = hsl.z * (1.0 + luminance);\n"
    "  float q = L < 0.5 ? L * (1.0 + S) : L + S - L * S;\n"
    "  float p = 2.0 * L - q;\n"
    "  gl_FragColor = vec4(hueChannel(p, q, fract(h + 0.333)), hueChannel(p, q, fract(h)),\n"
    "                      hueChannel(p, q, fract(h - 0.333)), src.a);\n"
    "}\n";

// Adjusts saturation per hue sector while keeping V, the maximum channel. The max channel and the
// order of the other two pick one of six sectors, and x is the position within it. off
// interpolates between the two neighbouring colour offsets around the wheel, and the new
// saturation S * (1 + off) is clamped to 0..1. Greys (d == 0) pass through unchanged. For example,
// with red = 1, (1, 0.5, 0.5) has S = 0.5 and x = 0, so s = 1 and the output is (1, 0, 0).
const char* const kHSVFragment = ZAV_SHADER_MEDIUMP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform vec3 vColor1;\n"
    "uniform vec3 vColor2;\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  float r = src.r;\n"
    "  float g = src.g;\n"
    "  float b = src.b;\n"
    "  float V = max(max(r, g), b);\n"
    "  float d = V - min(min(r, g), b);\n"
    "  if (d == 0.0) {\n"
    "    gl_FragColor = src;\n"
    "    return;\n"
    "  }\n"
    "  float S = d / V;\n"
    "  float R = vColor1.x;\n"
    "  float G = vColor1.y;\n"
    "  float B = vColor1.z;\n"
    "  float M = vColor2.x;\n"
    "  float Yw = vColor2.y;\n"
    "  float C = vColor2.z;\n"
    "  float x;\n"
    "  float off;\n"
    "  vec3 o;\n"
    "  if (r == V) {\n"
    "    if (g >= b) {\n"
    "      x = (g - b) / d;\n"
    "      off = R + (Yw - R) * x;\n"
    "    } else {\n"
    "      x = (r - b) / d;\n"
    "      off = M + (R - M) * x;\n"
    "    }\n"
    "  } else if (g == V) {\n"
    "    if (r > b) {\n"
    "      x = (g - r) / d;\n"
    "      off = Yw + (G - Yw) * x;\n"
    "    } else {\n"
    "      x = (b - r) / d;\n"
    "      off = G + (C - G) * x;\n"
    "    }\n"
    "  } else {\n"
    "    if (g > r) {\n"
    "      x = (b - g) / d;\n"
    "      off = C + (B - C) * x;\n"
    "    } else {\n"
    "      x = (r - g) / d;\n"
    "      off = B + (M - B) * x;\n"
    "    }\n"
    "  }\n"
    "  float s = clamp(S * (1.0 + off), 0.0, 1.0);\n"
    "  if (r == V) {\n"
    "    if (g >= b) o = vec3(V, V * (1.0 - s + s * x), V * (1.0 - s));\n"
    "    else o = vec3(V, V * (1.0 - s), V * (1.0 - s * x));\n"
    "  } else if (g == V) {\n"
    "    if (r > b) o = vec3(V * (1.0 - s * x), V, V * (1.0 - s));\n"
    "    else o = vec3(V * (1.0 - s), V, V * (1.0 - s + s * x));\n"
    "  } else {\n"
    "    if (g > r) o = vec3(V * (1.0 - s), V * (1.0 - s * x), V);\n"
    "    else o = vec3(V * (1.0 - s + s * x), V * (1.0 - s), V);\n"
    "  }\n"
    "  gl_FragColor = vec4(o, src.a);\n"
    "}\n";

// Adds the three shifts only in the midtones, then restores the original lightness so the shift
// changes hue and saturation but not L. w is the product of two clamped ramps times 0.7. It is 0
// below L ≈ 0.208 and above L ≈ 0.792, reaches its full 0.7 between about 0.458 and 0.542, and at
// L = 0.5 it equals 0.7.
const char* const kColorBalanceFragment = ZAV_SHADER_MEDIUMP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform float redShift;\n"
    "uniform float greenShift;\n"
    "uniform float blueShift;\n"
    "vec3 rgbToHsl(vec3 c) {\n"
    "  float mx = max(max(c.r, c.g), c.b);\n"
    "  float mn = min(min(c.r, c.g), c.b);\n"
    "  float d = mx - mn;\n"
    "  float L = (mx + mn) * 0.5;\n"
    "  if (d == 0.0) return vec3(0.0, 0.0, L);\n"
    "  float S = L < 0.5 ? d / (mx + mn) : d / (2.0 - mx - mn);\n"
    "  vec3 D = ((mx - c) / 6.0 + d / 2.0) / d;\n"
    "  float H;\n"
    "  if (c.r == mx) H = D.b - D.g;\n"
    "  else if (c.g == mx) H = 1.0 / 3.0 + D.r - D.b;\n"
    "  else H = 2.0 / 3.0 + D.g - D.r;\n"
    "  if (H < 0.0) H += 1.0;\n"
    "  if (H > 1.0) H -= 1.0;\n"
    "  return vec3(H, S, L);\n"
    "}\n"
    "float hueChannel(float f1, float f2, float u) {\n"
    "  if (u < 0.0) u += 1.0;\n"
    "  if (u > 1.0) u -= 1.0;\n"
    "  if (6.0 * u < 1.0) return f1 + (f2 - f1) * 6.0 * u;\n"
    "  if (2.0 * u < 1.0) return f2;\n"
    "  if (3.0 * u < 2.0) return f1 + (f2 - f1) * (2.0 / 3.0 - u) * 6.0;\n"
    "  return f1;\n"
    "}\n"
    "vec3 hslToRgb(vec3 hsl) {\n"
    "  if (hsl.y == 0.0) return vec3(hsl.z);\n"
    "  float f2 = hsl.z < 0.5 ? hsl.z * (1.0 + hsl.y) : hsl.z + hsl.y - hsl.y * hsl.z;\n"
    "  float f1 = 2.0 * hsl.z - f2;\n"
    "  return vec3(hueChannel(f1, f2, hsl.x + 1.0 / 3.0), hueChannel(f1, f2, hsl.x),\n"
    "              hueChannel(f1, f2, hsl.x - 1.0 / 3.0));\n"
    "}\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  float L = (max(max(src.r, src.g), src.b) + min(min(src.r, src.g), src.b)) * 0.5;\n"
    "  float w = clamp((L - 0.333) / 0.25 + 0.5, 0.0, 1.0) * clamp((L + 0.333 - 1.0) / -0.25 + 0.5, 0.0, 1.0) * 0.7;\n"
    "  vec3 n = clamp(src.rgb + w * vec3(redShift, greenShift, blueShift), 0.0, 1.0);\n"
    "  vec3 hsl = rgbToHsl(n);\n"
    "  gl_FragColor = vec4(hslToRgb(vec3(hsl.x, hsl.y, L)), src.a);\n"
    "}\n";

// Builds a grey from the spread above the middle channel, weighted by the max channel's colour,
// plus the spread below it, weighted by the complementary colour of the min channel, on top of the
// min. For (0.8, 0.5, 0.2) this is red * 0.3 + yellow * 0.3 + 0.2, which is 0.8 when both weights
// are 1. On ties, red is tested first, then green. Output alpha is always 1.
const char* const kMonochromeFragment = ZAV_SHADER_HIGHP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform float red;\n"
    "uniform float green;\n"
    "uniform float blue;\n"
    "uniform float cyan;\n"
    "uniform float magenta;\n"
    "uniform float yellow;\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  float mx = max(max(src.r, src.g), src.b);\n"
    "  float mn = min(min(src.r, src.g), src.b);\n"
    "  float mid = src.r + src.g + src.b - mx - mn;\n"
    "  float wmax = src.r == mx ? red : (src.g == mx ? green : blue);\n"
    "  float wmin = src.r == mn ? cyan : (src.g == mn ? magenta : yellow);\n"
    "  float grey = wmax * (mx - mid) + wmin * (mid - mn) + mn;\n"
    "  gl_FragColor = vec4(grey, grey, grey, 1.0);\n"
    "}\n";

// Sorts the channels into t = (max, mid, min) and picks the primary of the max channel and the
// secondary of the two largest. Their ranges are mixed by mid's position, s / d, and d carries
// +0.0001 so a grey pixel does not divide by zero. The neutral ranges blend gray toward white or
// black by 2 * max - 1. The weight k = 1 - (1 - d)^3 favours the neutral ranges as chroma falls.
// Each range's xyz is scaled by its w and capped at 2, then applied as a curve on 1 - c. Every
// range equal to (1, 1, 1, 1) gives tf = 1 and tf1 = tf2 = 0, so u, and hence the pixel, is
// unchanged.
const char* const kSelectiveColorFragment = ZAV_SHADER_HIGHP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform vec4 red;\n"
    "uniform vec4 yellow;\n"
    "uniform vec4 green;\n"
    "uniform vec4 cyan;\n"
    "uniform vec4 blue;\n"
    "uniform vec4 magenta;\n"
    "uniform vec4 white;\n"
    "uniform vec4 gray;\n"
    "uniform vec4 black;\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  vec3 c = src.rgb;\n"
    "  vec3 t;\n"
    "  vec4 first;\n"
    "  vec4 second;\n"
    "  if (c.r > c.g) {\n"
    "    if (c.g > c.b) {\n"
    "      t = c.rgb;\n"
    "      first = red;\n"
    "      second = yellow;\n"
    "    } else if (c.b > c.r) {\n"
    "      t = c.brg;\n"
    "      first = blue;\n"
    "      second = magenta;\n"
    "    } else {\n"
    "      t = c.rbg;\n"
    "      first = red;\n"
    "      second = magenta;\n"
    "    }\n"
    "  } else {\n"
    "    if (c.r > c.b) {\n"
    "      t = c.grb;\n"
    "      first = green;\n"
    "      second = yellow;\n"
    "    } else if (c.b > c.g) {\n"
    "      t = c.bgr;\n"
    "      first = blue;\n"
    "      second = cyan;\n"
    "    } else {\n"
    "      t = c.gbr;\n"
    "      first = green;\n"
    "      second = cyan;\n"
    "    }\n"
    "  }\n"
    "  float d = t.x - t.z + 0.0001;\n"
    "  float s = t.y - t.z;\n"
    "  vec4 f1 = mix(first, second, s / d);\n"
    "  float v = 2.0 * t.x - 1.0;\n"
    "  vec4 f0 = v > 0.0 ? mix(gray, white, v) : mix(gray, black, -v);\n"
    "  float k = 1.0 - (1.0 - d) * (1.0 - d) * (1.0 - d);\n"
    "  vec4 fac = mix(f0, f1, k);\n"
    "  vec3 tf = min(fac.xyz * fac.w, 2.0);\n"
    "  vec3 tf1 = clamp(tf - 1.0, 0.0, 0.5);\n"
    "  vec3 tf2 = max(tf - 1.5, 0.0);\n"
    "  vec3 u = 1.0 - c;\n"
    "  u = u * (tf - u * (u * (tf1 - tf2) + 2.0 * tf2));\n"
    "  gl_FragColor = vec4(1.0 - u, src.a);\n"
    "}\n";

// Treats the lookup texture as an 8 x 8 grid of 64 x 64 tiles, one tile per blue level. Red and
// green address within a tile, inset by half a texel, so 0 and 1 hit the centres of the tile's
// first and last texels. Only one tile is sampled, with no blend between neighbouring blue levels.
// For example, blue = 1.0 gives b = 63.001, so ty = 7 and tx = 7, which is the bottom-right tile.
const char* const kLookupFragment = ZAV_SHADER_MEDIUMP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform sampler2D lookupTexture;\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    // Blue picks a tile by its 8-bit level: the level is taken whole first (a sample at a
    // pixel's centre may carry a trace of its neighbour), and levels 85 and 170, which fall
    // on a tile's edge, are kept from landing a hair below it. Every other level is at
    // least 1/85 of a tile from an edge.
    "  float b = floor(src.b * 255.0 + 0.5) * (63.0 / 255.0) + 0.001;\n"
    "  float ty = floor(b / 8.0);\n"
    "  float tx = floor(b) - ty * 8.0;\n"
    "  vec2 coord = vec2(tx, ty) * 0.125 + 0.5 / 512.0 + (0.125 - 1.0 / 512.0) * src.rg;\n"
    "  gl_FragColor = vec4(texture2D(lookupTexture, coord).rgb, src.a);\n"
    "}\n";

}  // namespace

bool ZAVHueAdjustFilter::init() { return initShaders(zavDefaultVertexShader, kHueFragment); }
// The shader subtracts this angle from each pixel's I/Q angle, so the value is in radians.
void ZAVHueAdjustFilter::setHue(float radians) { zavSetUniform1f(programID(), "hueAdjust", radians); }

// Intensity starts at 1 so a freshly initialised filter passes the image through.
bool ZAVSaturationFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kSaturationFragment)) return false;
    setIntensity(1.0f);
    return true;
}
void ZAVSaturationFilter::setIntensity(float x) { zavSetUniform1f(programID(), "intensity", x); }

// All three start at zero, which leaves hue unshifted and S and L multiplied by 1.
bool ZAVSaturationHSLFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kHSLFragment)) return false;
    setSaturation(0.0f);
    setHue(0.0f);
    setLuminance(0.0f);
    return true;
}
void ZAVSaturationHSLFilter::setHue(float x) { zavSetUniform1f(programID(), "hue", x); }
void ZAVSaturationHSLFilter::setSaturation(float x) { zavSetUniform1f(programID(), "saturation", x); }
void ZAVSaturationHSLFilter::setLuminance(float x) { zavSetUniform1f(programID(), "luminance", x); }

// No uniforms are set, so all six offsets keep GL's post-link value of zero, where s equals S and
// colours are unchanged.
bool ZAVSaturationHSVFilter::init() { return initShaders(zavDefaultVertexShader, kHSVFragment); }
// The six values are split across two vec3 uniforms: red, green and blue go in vColor1, and
// magenta, yellow and cyan in vColor2. The shader reads them in that order.
void ZAVSaturationHSVFilter::setAdjustColors(float red, float green, float blue, float magenta, float yellow,
                                             float cyan) {
    zavSetUniform3f(programID(), "vColor1", red, green, blue);
    zavSetUniform3f(programID(), "vColor2", magenta, yellow, cyan);
}

// The shifts start at GL's default zero, so n equals the source until a shift is set.
bool ZAVColorBalanceFilter::init() { return initShaders(zavDefaultVertexShader, kColorBalanceFragment); }
void ZAVColorBalanceFilter::setRedShift(float x) { zavSetUniform1f(programID(), "redShift", x); }
void ZAVColorBalanceFilter::setGreenShift(float x) { zavSetUniform1f(programID(), "greenShift", x); }
void ZAVColorBalanceFilter::setBlueShift(float x) { zavSetUniform1f(programID(), "blueShift", x); }

// With every weight at GL's default zero, the output grey equals each pixel's minimum channel.
bool ZAVMonochromeFilter::init() { return initShaders(zavDefaultVertexShader, kMonochromeFragment); }
void ZAVMonochromeFilter::setRed(float x) { zavSetUniform1f(programID(), "red", x); }
void ZAVMonochromeFilter::setGreen(float x) { zavSetUniform1f(programID(), "green", x); }
void ZAVMonochromeFilter::setBlue(float x) { zavSetUniform1f(programID(), "blue", x); }
void ZAVMonochromeFilter::setCyan(float x) { zavSetUniform1f(programID(), "cyan", x); }
void ZAVMonochromeFilter::setMagenta(float x) { zavSetUniform1f(programID(), "magenta", x); }
void ZAVMonochromeFilter::setYellow(float x) { zavSetUniform1f(programID(), "yellow", x); }

// Zero offsets are stored as 1 by setRange, which makes the shader's curve the identity.
bool ZAVSelectiveColorFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kSelectiveColorFragment)) return false;
    setRed(0, 0, 0, 0);
    setGreen(0, 0, 0, 0);
    setBlue(0, 0, 0, 0);
    setCyan(0, 0, 0, 0);
    setMagenta(0, 0, 0, 0);
    setYellow(0, 0, 0, 0);
    setWhite(0, 0, 0, 0);
    setGray(0, 0, 0, 0);
    setBlack(0, 0, 0, 0);
    return true;
}

void ZAVSelectiveColorFilter::setRange(const char* name, float a, float b, float c, float d) {
    zavSetUniform4f(programID(), name, a + 1.0f, b + 1.0f, c + 1.0f, d + 1.0f);
}
void ZAVSelectiveColorFilter::setRed(float a, float b, float c, float d) { setRange("red", a, b, c, d); }
void ZAVSelectiveColorFilter::setGreen(float a, float b, float c, float d) { setRange("green", a, b, c, d); }
void ZAVSelectiveColorFilter::setBlue(float a, float b, float c, float d) { setRange("blue", a, b, c, d); }
void ZAVSelectiveColorFilter::setCyan(float a, float b, float c, float d) { setRange("cyan", a, b, c, d); }
void ZAVSelectiveColorFilter::setMagenta(float a, float b, float c, float d) { setRange("magenta", a, b, c, d); }
void ZAVSelectiveColorFilter::setYellow(float a, float b, float c, float d) { setRange("yellow", a, b, c, d); }
void ZAVSelectiveColorFilter::setWhite(float a, float b, float c, float d) { setRange("white", a, b, c, d); }
void ZAVSelectiveColorFilter::setGray(float a, float b, float c, float d) { setRange("gray", a, b, c, d); }
void ZAVSelectiveColorFilter::setBlack(float a, float b, float c, float d) { setRange("black", a, b, c, d); }

// The lookup sampler reads texture unit 1, which is the unit renderToTarget binds the table to.
bool ZAVLookupFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kLookupFragment)) return false;
    zavSetUniform1i(programID(), "lookupTexture", 1);
    return true;
}

void ZAVLookupFilter::setLookupTexture(GLuint texture) { m_lookupTexture.reset(texture); }

// Only the name "lookupTexture" yields a texture; any other name gives 0.
GLuint ZAVLookupFilter::pixelSamplerTexture(const char* name) {
    return std::strcmp(name, "lookupTexture") == 0 ? m_lookupTexture.get() : 0;
}

// The table is bound to unit 1 before the base class draws, matching the sampler value set in
// init.
void ZAVLookupFilter::renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) {
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, m_lookupTexture.get());
    ZAVImageFilterInterface::renderToTarget(handler, srcTexture, vertexBuffer);
}

}  // namespace ZAV
