// Stylize filters: pen hatching, relief and edges, halftone and polka dots, haze removal, 3 x 3 minimum and
// maximum by luma, and a pencil sketch.

#include "source/filters/zavStylizeFilters.h"

#include <cmath>
#include <string>

#include "source/filters/zavFilterUniforms.h"
#include "source/common/zavGLFunctions.h"
#include "source/common/zavImageHandlerInterface.h"
#include "source/common/zavShaderPrecision.h"

namespace ZAV {

namespace {

// Luma uses the 0.2125/0.7154/0.0721 weights. Each of the four line families is added once luma
// drops below its threshold, so darker pixels collect more ink. A line is drawn wherever the
// diagonal coordinate x ± y, taken modulo the spacing, is at most lineWidth; the two offset
// families are shifted by half the spacing. For example, luma 0.6 gets both the x + y and the x −
// y lines. Only luma of exactly 1.0 stays paper white. The source alpha is kept in both colours.
const char* const kCrosshatchFragment = ZAV_SHADER_HIGHP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform float crossHatchSpacing;\n"
    "uniform float lineWidth;\n"
    "void main() {\n"
    "  vec4 c = texture2D(inputImageTexture, textureCoordinate);\n"
    "  float luminance = dot(c.rgb, vec3(0.2125, 0.7154, 0.0721));\n"
    "  vec4 color = vec4(1.0, 1.0, 1.0, c.a);\n"
    "  vec4 ink = vec4(0.0, 0.0, 0.0, c.a);\n"
    "  float x = textureCoordinate.x;\n"
    "  float y = textureCoordinate.y;\n"
    "  if (luminance < 1.00 && mod(x + y, crossHatchSpacing) <= lineWidth) color = ink;\n"
    "  if (luminance < 0.75 && mod(x - y, crossHatchSpacing) <= lineWidth) color = ink;\n"
    "  if (luminance < 0.50 && mod(x + y - crossHatchSpacing / 2.0, crossHatchSpacing) <= lineWidth) color = ink;\n"
    "  if (luminance < 0.3 && mod(x - y - crossHatchSpacing / 2.0, crossHatchSpacing) <= lineWidth) color = ink;\n"
    "  gl_FragColor = color;\n"
    "}\n";

// Each pixel is compared with one neighbour, offset by samplerSteps × stride along norm. The
// difference plus 0.5 is averaged over the channels, so flat areas come out mid grey (0.5) and
// edges facing norm turn lighter or darker. intensity blends this grey relief over the source,
// from 0 (the source itself) to 1 (relief only).
const char* const kEmbossFragment = ZAV_SHADER_MEDIUMP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform vec2 samplerSteps;\n"
    "uniform float stride;\n"
    "uniform vec2 norm;\n"
    "uniform float intensity;\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  vec3 n = texture2D(inputImageTexture, textureCoordinate + samplerSteps * stride * norm).rgb - src.rgb + 0.5;\n"
    "  float f = (n.r + n.g + n.b) / 3.0;\n"
    "  gl_FragColor = vec4(mix(src.rgb, vec3(f), intensity), src.a);\n"
    "}\n";

// The eight neighbour coordinates of a 3 x 3 ring are computed per vertex and interpolated, so the
// fragment shader does no offset arithmetic. vPosition in [-1, 1] maps to [0, 1]. Index order is
// row by row, skipping the centre: 0–2 at −y, 3–4 beside the centre, 5–7 at +y.
const char* const kSobelVertex =
    "attribute vec2 vPosition;\n"
    "varying vec2 textureCoordinate;\n"
    "varying vec2 coords[8];\n"
    "uniform vec2 samplerSteps;\n"
    "uniform float stride;\n"
    "void main() {\n"
    "  gl_Position = vec4(vPosition, 0.0, 1.0);\n"
    "  textureCoordinate = (vPosition.xy + 1.0) / 2.0;\n"
    "  vec2 s = samplerSteps * stride;\n"
    "  coords[0] = textureCoordinate + vec2(-s.x, -s.y);\n"
    "  coords[1] = textureCoordinate + vec2(0.0, -s.y);\n"
    "  coords[2] = textureCoordinate + vec2(s.x, -s.y);\n"
    "  coords[3] = textureCoordinate + vec2(-s.x, 0.0);\n"
    "  coords[4] = textureCoordinate + vec2(s.x, 0.0);\n"
    "  coords[5] = textureCoordinate + vec2(-s.x, s.y);\n"
    "  coords[6] = textureCoordinate + vec2(0.0, s.y);\n"
    "  coords[7] = textureCoordinate + vec2(s.x, s.y);\n"
    "}\n";

// h is the +y row minus the −y row, and v is the right column minus the left column, with the
// middle samples weighted 2. The gradient magnitude is taken per channel, so a colour edge keeps
// its hue. For a hard step from black to white along y, h is 4 in every channel, which shows as
// white once the GPU clamps it.
const char* const kSobelFragment = ZAV_SHADER_MEDIUMP
    "varying vec2 textureCoordinate;\n"
    "varying vec2 coords[8];\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform float intensity;\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  vec3 c0 = texture2D(inputImageTexture, coords[0]).rgb;\n"
    "  vec3 c1 = texture2D(inputImageTexture, coords[1]).rgb;\n"
    "  vec3 c2 = texture2D(inputImageTexture, coords[2]).rgb;\n"
    "  vec3 c3 = texture2D(inputImageTexture, coords[3]).rgb;\n"
    "  vec3 c4 = texture2D(inputImageTexture, coords[4]).rgb;\n"
    "  vec3 c5 = texture2D(inputImageTexture, coords[5]).rgb;\n"
    "  vec3 c6 = texture2D(inputImageTexture, coords[6]).rgb;\n"
    "  vec3 c7 = texture2D(inputImageTexture, coords[7]).rgb;\n"
    "  vec3 h = -c0 - 2.0 * c1 - c2 + c5 + 2.0 * c6 + c7;\n"
    "  vec3 v = -c0 + c2 - 2.0 * c3 + 2.0 * c4 - c5 + c7;\n"
    "  gl_FragColor = vec4(mix(src.rgb, sqrt(h * h + v * v), intensity), src.a);\n"
    "}\n";

// Cells and distances use the aspect ratio height / width: the y distance is measured
// in units of the image width, so cells are square and dots round in pixels.
#define ZAV_DOT_CELL                                                                                                  \
    "varying vec2 textureCoordinate;\n"                                                                               \
    "uniform sampler2D inputImageTexture;\n"                                                                          \
    "uniform float aspectRatio;\n"                                                                                    \
    "uniform vec2 dotPercent;\n"                                                                                      \
    "void main() {\n"                                                                                                 \
    "  vec2 t = textureCoordinate;\n"                                                                                 \
    "  vec2 s = t - mod(t, dotPercent) + 0.5 * dotPercent;\n"                                                         \
    "  float d = distance(vec2(t.x, (t.y - 0.5) * aspectRatio + 0.5), vec2(s.x, (s.y - 0.5) * aspectRatio + 0.5));\n" \
    "  vec4 c = texture2D(inputImageTexture, s);\n"

// The dot radius for each channel is half the cell width times (1 − value). A channel at 0 fills
// the cell edge to edge, and a channel at 1 shrinks to nothing. The step is 1 where the radius
// reaches d, so that channel is 0 inside its dot and 1 outside. The result is ink dots on white,
// with a separate dot for each of the three channels.
const char* const kHalftoneFragment = ZAV_SHADER_HIGHP ZAV_DOT_CELL
    "  vec3 radius = dotPercent.x * (1.0 - c.rgb) * 0.5;\n"
    "  gl_FragColor = vec4(vec3(1.0) - step(vec3(d), radius), c.a);\n"
    "}\n";

// dotScaling is declared ahead of the shared cell text because that text opens main(). Pixels
// within dotScaling × half a cell width of the centre take the centre's colour, and all others are
// black. For example, 0.9 leaves a gap of 0.1 of a cell between neighbouring dots.
const char* const kPolkaDotFragment = ZAV_SHADER_MEDIUMP
    "uniform float dotScaling;\n"
    ZAV_DOT_CELL
    "  float inside = step(d, (dotPercent.x * 0.5) * dotScaling);\n"
    "  gl_FragColor = vec4(c.rgb * inside, c.a);\n"
    "}\n";

const char* const kHazeFragment = ZAV_SHADER_MEDIUMP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform float dis;\n"
    "uniform float slope;\n"
    "uniform vec3 hazeColor;\n"
    "void main() {\n"
    "  vec4 c = texture2D(inputImageTexture, textureCoordinate);\n"
    "  float d = textureCoordinate.y * slope + dis;\n"
    "  gl_FragColor = vec4((c.rgb - d * hazeColor) / (1.0 - d), c.a);\n"
    "}\n";

// This produces the nine coordinates of the 3 x 3 block, row by row, with the centre at index 4.
// samplerSteps is one texel per axis here, so the block covers immediate neighbours only.
const char* const kValueVertex =
    "attribute vec2 vPosition;\n"
    "varying vec2 texCoord[9];\n"
    "uniform vec2 samplerSteps;\n"
    "void main() {\n"
    "  gl_Position = vec4(vPosition, 0.0, 1.0);\n"
    "  vec2 c = vPosition * 0.5 + 0.5;\n"
    "  vec2 s = samplerSteps;\n"
    "  texCoord[0] = c + vec2(-s.x, -s.y);\n"
    "  texCoord[1] = c + vec2(0.0, -s.y);\n"
    "  texCoord[2] = c + vec2(s.x, -s.y);\n"
    "  texCoord[3] = c + vec2(-s.x, 0.0);\n"
    "  texCoord[4] = c;\n"
    "  texCoord[5] = c + vec2(s.x, 0.0);\n"
    "  texCoord[6] = c + vec2(-s.x, s.y);\n"
    "  texCoord[7] = c + vec2(0.0, s.y);\n"
    "  texCoord[8] = c + vec2(s.x, s.y);\n"
    "}\n";

// %s is where valueFragment inserts the text that defines getValue. It is spliced in before main()
// so the body can call it.
const char* const kValueFragmentHead =
    ZAV_SHADER_MEDIUMP
        "varying vec2 texCoord[9];\n"
        "uniform sampler2D inputImageTexture;\n"
        "%s\n"
        " void main()\n";
// This folds the nine samples pairwise through getValue, starting from texCoord[0]. Each result is
// passed on as originValue, so on ties the earlier sample in this order wins.
const char* const kValueFragmentBody =
    " {\n"
    "  vec4 v = texture2D(inputImageTexture, texCoord[0]);\n"
    "  v = getValue(texture2D(inputImageTexture, texCoord[1]), v);\n"
    "  v = getValue(texture2D(inputImageTexture, texCoord[2]), v);\n"
    "  v = getValue(texture2D(inputImageTexture, texCoord[3]), v);\n"
    "  v = getValue(texture2D(inputImageTexture, texCoord[4]), v);\n"
    "  v = getValue(texture2D(inputImageTexture, texCoord[5]), v);\n"
    "  v = getValue(texture2D(inputImageTexture, texCoord[6]), v);\n"
    "  v = getValue(texture2D(inputImageTexture, texCoord[7]), v);\n"
    "  v = getValue(texture2D(inputImageTexture, texCoord[8]), v);\n"
    "  gl_FragColor = v;\n"
    "}\n";

// The same nine coordinates in four vec4 and one vec2 varyings.
const char* const kValuePackedVertex =
    "attribute vec2 vPosition;\n"
    "varying vec4 texCoord0;\n"
    "varying vec4 texCoord1;\n"
    "varying vec4 texCoord2;\n"
    "varying vec4 texCoord3;\n"
    "varying vec2 texCoord4;\n"
    "uniform vec2 samplerSteps;\n"
    "void main() {\n"
    "  gl_Position = vec4(vPosition, 0.0, 1.0);\n"
    "  vec2 c = vPosition * 0.5 + 0.5;\n"
    "  vec2 s = samplerSteps;\n"
    "  texCoord0 = vec4(c + vec2(-s.x, -s.y), c + vec2(s.x, 0.0));\n"
    "  texCoord1 = vec4(c + vec2(0.0, -s.y), c + vec2(-s.x, s.y));\n"
    "  texCoord2 = vec4(c + vec2(s.x, -s.y), c + vec2(0.0, s.y));\n"
    "  texCoord3 = vec4(c + vec2(-s.x, 0.0), c + vec2(s.x, s.y));\n"
    "  texCoord4 = c;\n"
    "}\n";

// This is the same splice point as the unpacked head, for the five packed varyings.
const char* const kValuePackedFragmentHead =
    ZAV_SHADER_MEDIUMP
        "varying vec4 texCoord0;\n"
        "varying vec4 texCoord1;\n"
        "varying vec4 texCoord2;\n"
        "varying vec4 texCoord3;\n"
        "varying vec2 texCoord4;\n"
        "uniform sampler2D inputImageTexture;\n"
        "%s\n"
        " void main()\n";
// The packed halves are read in the same spatial order as texCoord[0..8], from (−1,−1) through the
// centre (texCoord4) to (+1,+1). Ties therefore resolve the same way in both variants.
const char* const kValuePackedFragmentBody =
    " {\n"
    "  vec4 v = texture2D(inputImageTexture, texCoord0.xy);\n"
    "  v = getValue(texture2D(inputImageTexture, texCoord1.xy), v);\n"
    "  v = getValue(texture2D(inputImageTexture, texCoord2.xy), v);\n"
    "  v = getValue(texture2D(inputImageTexture, texCoord3.xy), v);\n"
    "  v = getValue(texture2D(inputImageTexture, texCoord4), v);\n"
    "  v = getValue(texture2D(inputImageTexture, texCoord0.zw), v);\n"
    "  v = getValue(texture2D(inputImageTexture, texCoord1.zw), v);\n"
    "  v = getValue(texture2D(inputImageTexture, texCoord2.zw), v);\n"
    "  v = getValue(texture2D(inputImageTexture, texCoord3.zw), v);\n"
    "  gl_FragColor = v;\n"
    "}\n";

// step(lum(origin), lum(new)) is 1 when the new sample is at least as bright, and then the current
// value is kept. A sample replaces it only if its luma is strictly lower. The whole RGBA pixel is
// chosen by luma, not each channel on its own.
const char* const kMinFunction =
    "float lum(vec4 v) {\n"
    "  return dot(v.rgb, vec3(0.299, 0.587, 0.114));\n"
    "}\n"
    "vec4 getValue(vec4 newValue, vec4 originValue) {\n"
    "  return mix(newValue, originValue, step(lum(originValue), lum(newValue)));\n"
    "}\n";
// This mirrors the min function with the step arguments swapped. A sample replaces the current
// value only if its luma is strictly higher, and equal luma keeps the earlier pixel.
const char* const kMaxFunction =
    "float lum(vec4 v) {\n"
    "  return dot(v.rgb, vec3(0.299, 0.587, 0.114));\n"
    "}\n"
    "vec4 getValue(vec4 newValue, vec4 originValue) {\n"
    "  return mix(newValue, originValue, step(lum(newValue), lum(originValue)));\n"
    "}\n";

const char* const kSketchFragment = ZAV_SHADER_MEDIUMP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform sampler2D maxValueTex;\n"
    "uniform float intensity;\n"
    "float lum(vec3 c) {\n"
    "  return dot(c, vec3(0.299, 0.587, 0.114));\n"
    "}\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  vec4 mx = texture2D(maxValueTex, textureCoordinate);\n"
    "  float lo = lum(src.rgb);\n"
    "  float hi = lum(mx.rgb) + 0.001;\n"
    "  float b = min(lo / hi, 1.0);\n"
    "  gl_FragColor = vec4(mix(src.rgb, vec3(b), intensity), src.a);\n"
    "}\n";

#undef ZAV_DOT_CELL

// The 3 x 3 fragment: head (with the value function in place of %s) and body.
std::string valueFragment(const char* head, const char* function, const char* body) {
    // The head is copied so the constant strings stay untouched.
    std::string text = head;
    // find returns npos if the head has no %s, and replace then throws std::out_of_range. Both
    // heads in this file contain it exactly once.
    const size_t at = text.find("%s");
    // Only the first %s is replaced. The length 2 covers both characters of %s.
    text.replace(at, 2, function);
    text += body;
    return text;
}

}  // namespace

// ZAVCrosshatchFilter

bool ZAVCrosshatchFilter::init() {
    // The defaults are in texture units. A spacing of 0.03 repeats each line family about 33 times
    // across the width, and a line width of 0.003 inks one tenth of each period.
    if (!initShaders(zavDefaultVertexShader, kCrosshatchFragment)) return false;
    setCrossHatchSpacing(0.03f);
    setLineWidth(0.003f);
    return true;
}

void ZAVCrosshatchFilter::setCrossHatchSpacing(float spacing) { zavSetUniform1f(programID(), "crossHatchSpacing", spacing); }
void ZAVCrosshatchFilter::setLineWidth(float width) { zavSetUniform1f(programID(), "lineWidth", width); }

// ZAVEmbossFilter

bool ZAVEmbossFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kEmbossFragment)) return false;
    setIntensity(1.0f);
    setStride(2.0f);
    // An angle of 2.3561945 rad gives norm ≈ (−0.707, 0.707), so the neighbour is sampled toward
    // smaller x and larger y in texture coordinates.
    setNormAngle(2.3561945f);
    return true;
}

void ZAVEmbossFilter::setIntensity(float value) { zavSetUniform1f(programID(), "intensity", value); }
void ZAVEmbossFilter::setStride(float stride) { zavSetUniform1f(programID(), "stride", stride); }
void ZAVEmbossFilter::setNormAngle(float radians) {
    // The angle becomes a unit vector (cos, sin), so stride alone sets the sampling distance.
    zavSetUniform2f(programID(), "norm", std::cos(radians), std::sin(radians));
}

// ZAVEdgeSobelFilter

bool ZAVEdgeSobelFilter::init() {
    // The Sobel filter needs its own vertex shader because the eight neighbour coordinates come
    // from there. A stride of 2 doubles the distance given by samplerSteps.
    if (!initShaders(kSobelVertex, kSobelFragment)) return false;
    setIntensity(1.0f);
    setStride(2.0f);
    return true;
}

// ZAVHalftoneFilter

bool ZAVHalftoneFilter::initWithFragment(const char* fragment) {
    // The dot size is in pixels. renderToTarget converts it to texture units on every draw, so
    // changing m_dotSize needs no uniform call.
    if (!initShaders(zavDefaultVertexShader, fragment)) return false;
    m_dotSize = 1.0f;
    return true;
}

bool ZAVHalftoneFilter::init() { return initWithFragment(kHalftoneFragment); }

void ZAVHalftoneFilter::renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint) {
    // glUniform writes to the program in use, so programID() must be current once prepareDraw
    // returns.
    prepareDraw(handler, srcTexture);
    const float w = static_cast<float>(handler->width());
    const float h = static_cast<float>(handler->height());
    // A dot size of zero or below falls back to one pixel, which keeps dotPercent from reaching
    // zero inside mod().
    const float dot = m_dotSize > 0.0f ? m_dotSize : 1.0f;
    glUniform1f(glGetUniformLocation(programID(), "aspectRatio"), h / w);
    // Dividing by each axis makes the cells m_dotSize pixels square. For example, 800 x 600 with a
    // dot size of 10 gives dotPercent (0.0125, 0.0167) and aspectRatio 0.75.
    glUniform2f(glGetUniformLocation(programID(), "dotPercent"), dot / w, dot / h);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

// ZAVPolkaDotFilter

bool ZAVPolkaDotFilter::init() {
    // initWithFragment compiles the polka shader and sets m_dotSize to 1, so the dots are sized
    // through the same uniforms as the halftone.
    if (!initWithFragment(kPolkaDotFragment)) return false;
    setDotScaling(0.9f);
    return true;
}

void ZAVPolkaDotFilter::setDotScaling(float scaling) { zavSetUniform1f(programID(), "dotScaling", scaling); }

// ZAVHazeFilter

bool ZAVHazeFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kHazeFragment)) return false;
    // slope is not set here, so the haze is uniform over the whole image until setHazeSlope is
    // called.
    setHazeDistance(0.2f);
    setHazeColor(1.0f, 1.0f, 1.0f);
    return true;
}

void ZAVHazeFilter::setHazeDistance(float distance) { zavSetUniform1f(programID(), "dis", distance); }
void ZAVHazeFilter::setHazeSlope(float slope) { zavSetUniform1f(programID(), "slope", slope); }
void ZAVHazeFilter::setHazeColor(float r, float g, float b) {
    // glUniform3f affects only the program in use, so this program is made current first.
    glUseProgram(programID());
    glUniform3f(glGetUniformLocation(programID(), "hazeColor"), r, g, b);
}

ZAVHazeFilter* createHazeFilter() { return ZAVImageFilterInterface::createFilter<ZAVHazeFilter>(); }

// ZAVMinValueFilter3x3

const char* ZAVMinValueFilter3x3::valueFunctionText() { return kMinFunction; }
// init builds its fragment from valueFunctionText(), so this text alone decides whether the block
// keeps the brightest or the darkest pixel.
const char* ZAVMaxValueFilter3x3::valueFunctionText() { return kMaxFunction; }

bool ZAVMinValueFilter3x3::finishInit() {
    // The location is cached because drawPass sets samplerSteps on every draw, and the sketch
    // filter calls drawPass directly.
    m_samplerStepsLoc = glGetUniformLocation(programID(), "samplerSteps");
    return true;
}

bool ZAVMinValueFilter3x3::init() {
    const std::string fragment = valueFragment(kValueFragmentHead, valueFunctionText(), kValueFragmentBody);
    // The nine-varying shader is tried first. The packed variant is compiled only if this one
    // fails, for example on GPUs with too few varyings.
    if (initShaders(kValueVertex, fragment.c_str())) return finishInit();
    return initPacked();
}

bool ZAVMinValueFilter3x3::initPacked() {
    const std::string fragment =
        valueFragment(kValuePackedFragmentHead, valueFunctionText(), kValuePackedFragmentBody);
    if (!initShaders(kValuePackedVertex, fragment.c_str())) return false;
    return finishInit();
}

void ZAVMinValueFilter3x3::drawPass(int width, int height, GLuint srcTexture) {
    glUseProgram(programID());
    // One texel per axis, from the size passed in rather than from a handler, so callers can draw
    // into any framebuffer they have bound.
    glUniform2f(m_samplerStepsLoc, 1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
    zavEnableQuadAttribute();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, srcTexture);
    // No framebuffer is bound here. The output goes to whatever target the caller bound
    // beforehand.
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

void ZAVMinValueFilter3x3::renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint) {
    handler->bindTarget();
    drawPass(handler->width(), handler->height(), srcTexture);
}

// ZAVSketchFilter

bool ZAVSketchFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kSketchFragment)) return false;
    // The internal max filter must initialise after this program. If it fails, init fails too, so
    // renderToTarget is never reached with an unusable pass.
    if (!m_maxValue.init()) return false;
    setIntensity(1.0f);
    glUseProgram(programID());
    // Sampler units are fixed once: the source is on unit 0 and the max image on unit 1, matching
    // the binds in renderToTarget.
    glUniform1i(glGetUniformLocation(programID(), "maxValueTex"), 1);
    return true;
}

void ZAVSketchFilter::setIntensity(float value) { zavSetUniform1f(programID(), "intensity", value); }

void ZAVSketchFilter::renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint) {
    const int w = handler->width(), h = handler->height();
    // The intermediate texture is made on first use and again whenever the target size changes.
    // Otherwise it is reused between frames.
    if (!m_intermediate || m_intermediateWidth != w || m_intermediateHeight != h) {
        // The old texture is released before the new one is allocated, so two full-size textures
        // are never held at once.
        m_intermediate.reset();
        m_intermediate.reset(
            zavCreateTextureFromBuffer(nullptr, w, h, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0, GL_LINEAR, GL_CLAMP_TO_EDGE));
        m_intermediateWidth = w;
        m_intermediateHeight = h;
    }
    handler->bindTarget();
    // This swaps the colour attachment of the handler's framebuffer, so the max pass writes into
    // the intermediate texture instead of the target.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_intermediate.get(), 0);
    m_maxValue.drawPass(w, h, srcTexture);

    // The handler's own target texture is attached again before the final pass. Without this, the
    // sketch would overwrite the max image it is about to sample.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, handler->targetTexture(), 0);
    glUseProgram(programID());
    zavEnableQuadAttribute();
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, m_intermediate.get());
    // Unit 0 is made active last, so the source is bound where the program expects it and later
    // texture calls on the default unit are not sent to unit 1.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, srcTexture);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

}  // namespace ZAV
