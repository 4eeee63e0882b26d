#include "zavStylizeFilters.h"

#include <cmath>
#include <string>

#include "zavGLFunctions.h"
#include "zavImageHandler.h"

namespace ZAV {

namespace {

#define ZAV_HIGHP "#ifdef GL_ES\nprecision highp float;\n#endif\n"
#define ZAV_MEDIUMP "#ifdef GL_ES\nprecision mediump float;\n#endif\n"

const char* const kCrosshatchFragment = ZAV_HIGHP
    "varying vec2 textureCoordinate; uniform sampler2D inputImageTexture; uniform float crossHatchSpacing; "
    "uniform float lineWidth; void main() { vec4 c = texture2D(inputImageTexture, textureCoordinate); "
    "float luminance = dot(c.rgb, vec3(0.2125, 0.7154, 0.0721)); vec4 color = vec4(1.0, 1.0, 1.0, c.a); "
    "vec4 ink = vec4(0.0, 0.0, 0.0, c.a); float x = textureCoordinate.x; float y = textureCoordinate.y; "
    "if (luminance < 1.00 && mod(x + y, crossHatchSpacing) <= lineWidth) color = ink; "
    "if (luminance < 0.75 && mod(x - y, crossHatchSpacing) <= lineWidth) color = ink; "
    "if (luminance < 0.50 && mod(x + y - crossHatchSpacing / 2.0, crossHatchSpacing) <= lineWidth) color = ink; "
    "if (luminance < 0.3 && mod(x - y - crossHatchSpacing / 2.0, crossHatchSpacing) <= lineWidth) color = ink; "
    "gl_FragColor = color; }";

const char* const kEmbossFragment = ZAV_MEDIUMP
    "varying vec2 textureCoordinate; uniform sampler2D inputImageTexture; uniform vec2 samplerSteps; "
    "uniform float stride; uniform vec2 norm; uniform float intensity; void main() { vec4 src = "
    "texture2D(inputImageTexture, textureCoordinate); vec3 n = texture2D(inputImageTexture, textureCoordinate "
    "+ samplerSteps * stride * norm).rgb - src.rgb + 0.5; float f = (n.r + n.g + n.b) / 3.0; gl_FragColor = "
    "vec4(mix(src.rgb, vec3(f), intensity), src.a); }";

const char* const kSobelVertex =
    "attribute vec2 vPosition; varying vec2 textureCoordinate; varying vec2 coords[8]; uniform vec2 "
    "samplerSteps; uniform float stride; void main() { gl_Position = vec4(vPosition, 0.0, 1.0); "
    "textureCoordinate = (vPosition.xy + 1.0) / 2.0; vec2 s = samplerSteps * stride; "
    "coords[0] = textureCoordinate + vec2(-s.x, -s.y); coords[1] = textureCoordinate + vec2(0.0, -s.y); "
    "coords[2] = textureCoordinate + vec2(s.x, -s.y); coords[3] = textureCoordinate + vec2(-s.x, 0.0); "
    "coords[4] = textureCoordinate + vec2(s.x, 0.0); coords[5] = textureCoordinate + vec2(-s.x, s.y); "
    "coords[6] = textureCoordinate + vec2(0.0, s.y); coords[7] = textureCoordinate + vec2(s.x, s.y); }";

const char* const kSobelFragment = ZAV_MEDIUMP
    "varying vec2 textureCoordinate; varying vec2 coords[8]; uniform sampler2D inputImageTexture; uniform "
    "float intensity; void main() { vec4 src = texture2D(inputImageTexture, textureCoordinate); "
    "vec3 c0 = texture2D(inputImageTexture, coords[0]).rgb; vec3 c1 = texture2D(inputImageTexture, "
    "coords[1]).rgb; vec3 c2 = texture2D(inputImageTexture, coords[2]).rgb; vec3 c3 = "
    "texture2D(inputImageTexture, coords[3]).rgb; vec3 c4 = texture2D(inputImageTexture, coords[4]).rgb; "
    "vec3 c5 = texture2D(inputImageTexture, coords[5]).rgb; vec3 c6 = texture2D(inputImageTexture, "
    "coords[6]).rgb; vec3 c7 = texture2D(inputImageTexture, coords[7]).rgb; vec3 h = -c0 - 2.0 * c1 - c2 + c5 "
    "+ 2.0 * c6 + c7; vec3 v = -c0 + c2 - 2.0 * c3 + 2.0 * c4 - c5 + c7; gl_FragColor = vec4(mix(src.rgb, "
    "sqrt(h * h + v * v), intensity), src.a); }";

// Cells and distances use the aspect ratio height / width: the y distance is measured
// in units of the image width, so cells are square and dots round in pixels.
#define ZAV_DOT_CELL                                                                                    \
    "varying vec2 textureCoordinate; uniform sampler2D inputImageTexture; uniform float aspectRatio; "  \
    "uniform vec2 dotPercent; "                                                                         \
    "void main() { vec2 t = textureCoordinate; vec2 s = t - mod(t, dotPercent) + 0.5 * dotPercent; "    \
    "float d = distance(vec2(t.x, (t.y - 0.5) * aspectRatio + 0.5), vec2(s.x, (s.y - 0.5) * aspectRatio " \
    "+ 0.5)); vec4 c = texture2D(inputImageTexture, s); "

const char* const kHalftoneFragment = ZAV_HIGHP ZAV_DOT_CELL
    "vec3 radius = dotPercent.x * (1.0 - c.rgb) * 0.5; gl_FragColor = vec4(vec3(1.0) - step(vec3(d), radius), "
    "c.a); }";

const char* const kPolkaDotFragment = ZAV_MEDIUMP "uniform float dotScaling; " ZAV_DOT_CELL
    "float inside = step(d, (dotPercent.x * 0.5) * dotScaling); gl_FragColor = vec4(c.rgb * inside, c.a); }";

const char* const kHazeFragment = ZAV_MEDIUMP
    "varying vec2 textureCoordinate; uniform sampler2D inputImageTexture; uniform float dis; uniform float "
    "slope; uniform vec3 hazeColor; void main() { vec4 c = texture2D(inputImageTexture, textureCoordinate); "
    "float d = textureCoordinate.y * slope + dis; gl_FragColor = vec4((c.rgb - d * hazeColor) / (1.0 - d), "
    "c.a); }";

const char* const kValueVertex =
    "attribute vec2 vPosition; varying vec2 texCoord[9]; uniform vec2 samplerSteps; void main() { "
    "gl_Position = vec4(vPosition, 0.0, 1.0); vec2 c = vPosition * 0.5 + 0.5; vec2 s = samplerSteps; "
    "texCoord[0] = c + vec2(-s.x, -s.y); texCoord[1] = c + vec2(0.0, -s.y); texCoord[2] = c + vec2(s.x, -s.y); "
    "texCoord[3] = c + vec2(-s.x, 0.0); texCoord[4] = c; texCoord[5] = c + vec2(s.x, 0.0); "
    "texCoord[6] = c + vec2(-s.x, s.y); texCoord[7] = c + vec2(0.0, s.y); texCoord[8] = c + vec2(s.x, s.y); }";

const char* const kValueFragmentHead =
    ZAV_MEDIUMP "varying vec2 texCoord[9]; uniform sampler2D inputImageTexture; %s\n void main()";
const char* const kValueFragmentBody =
    " { vec4 v = texture2D(inputImageTexture, texCoord[0]); "
    "v = getValue(texture2D(inputImageTexture, texCoord[1]), v); "
    "v = getValue(texture2D(inputImageTexture, texCoord[2]), v); "
    "v = getValue(texture2D(inputImageTexture, texCoord[3]), v); "
    "v = getValue(texture2D(inputImageTexture, texCoord[4]), v); "
    "v = getValue(texture2D(inputImageTexture, texCoord[5]), v); "
    "v = getValue(texture2D(inputImageTexture, texCoord[6]), v); "
    "v = getValue(texture2D(inputImageTexture, texCoord[7]), v); "
    "v = getValue(texture2D(inputImageTexture, texCoord[8]), v); gl_FragColor = v; }";

// The same nine coordinates in four vec4 and one vec2 varyings.
const char* const kValuePackedVertex =
    "attribute vec2 vPosition; varying vec4 texCoord0; varying vec4 texCoord1; varying vec4 texCoord2; "
    "varying vec4 texCoord3; varying vec2 texCoord4; uniform vec2 samplerSteps; void main() { "
    "gl_Position = vec4(vPosition, 0.0, 1.0); vec2 c = vPosition * 0.5 + 0.5; vec2 s = samplerSteps; "
    "texCoord0 = vec4(c + vec2(-s.x, -s.y), c + vec2(s.x, 0.0)); "
    "texCoord1 = vec4(c + vec2(0.0, -s.y), c + vec2(-s.x, s.y)); "
    "texCoord2 = vec4(c + vec2(s.x, -s.y), c + vec2(0.0, s.y)); "
    "texCoord3 = vec4(c + vec2(-s.x, 0.0), c + vec2(s.x, s.y)); texCoord4 = c; }";

const char* const kValuePackedFragmentHead =
    ZAV_MEDIUMP "varying vec4 texCoord0; varying vec4 texCoord1; varying vec4 texCoord2; varying vec4 "
                "texCoord3; varying vec2 texCoord4; uniform sampler2D inputImageTexture; %s\n void main()";
const char* const kValuePackedFragmentBody =
    " { vec4 v = texture2D(inputImageTexture, texCoord0.xy); "
    "v = getValue(texture2D(inputImageTexture, texCoord1.xy), v); "
    "v = getValue(texture2D(inputImageTexture, texCoord2.xy), v); "
    "v = getValue(texture2D(inputImageTexture, texCoord3.xy), v); "
    "v = getValue(texture2D(inputImageTexture, texCoord4), v); "
    "v = getValue(texture2D(inputImageTexture, texCoord0.zw), v); "
    "v = getValue(texture2D(inputImageTexture, texCoord1.zw), v); "
    "v = getValue(texture2D(inputImageTexture, texCoord2.zw), v); "
    "v = getValue(texture2D(inputImageTexture, texCoord3.zw), v); gl_FragColor = v; }";

const char* const kMinFunction =
    "float lum(vec4 v) { return dot(v.rgb, vec3(0.299, 0.587, 0.114)); } vec4 getValue(vec4 newValue, vec4 "
    "originValue) { return mix(newValue, originValue, step(lum(originValue), lum(newValue))); }";
const char* const kMaxFunction =
    "float lum(vec4 v) { return dot(v.rgb, vec3(0.299, 0.587, 0.114)); } vec4 getValue(vec4 newValue, vec4 "
    "originValue) { return mix(newValue, originValue, step(lum(newValue), lum(originValue))); }";

const char* const kSketchFragment = ZAV_MEDIUMP
    "varying vec2 textureCoordinate; uniform sampler2D inputImageTexture; uniform sampler2D maxValueTex; "
    "uniform float intensity; float lum(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); } void main() { "
    "vec4 src = texture2D(inputImageTexture, textureCoordinate); vec4 mx = texture2D(maxValueTex, "
    "textureCoordinate); float lo = lum(src.rgb); float hi = lum(mx.rgb) + 0.001; float b = min(lo / hi, 1.0); "
    "gl_FragColor = vec4(mix(src.rgb, vec3(b), intensity), src.a); }";

#undef ZAV_DOT_CELL
#undef ZAV_MEDIUMP
#undef ZAV_HIGHP

void setUniform1f(GLuint program, const char* name, float v) {
    glUseProgram(program);
    glUniform1f(glGetUniformLocation(program, name), v);
}

void setUniform2f(GLuint program, const char* name, float x, float y) {
    glUseProgram(program);
    glUniform2f(glGetUniformLocation(program, name), x, y);
}

// The 3 x 3 fragment: head (with the value function in place of %s) and body.
std::string valueFragment(const char* head, const char* function, const char* body) {
    std::string text = head;
    const size_t at = text.find("%s");
    text.replace(at, 2, function);
    text += body;
    return text;
}

}  // namespace

// ZAVCrosshatchFilter

bool ZAVCrosshatchFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kCrosshatchFragment)) return false;
    setCrossHatchSpacing(0.03f);
    setLineWidth(0.003f);
    return true;
}

void ZAVCrosshatchFilter::setCrossHatchSpacing(float spacing) { setUniform1f(programID(), "crossHatchSpacing", spacing); }
void ZAVCrosshatchFilter::setLineWidth(float width) { setUniform1f(programID(), "lineWidth", width); }

// ZAVEmbossFilter

bool ZAVEmbossFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kEmbossFragment)) return false;
    setIntensity(1.0f);
    setStride(2.0f);
    setNormAngle(2.3561945f);
    return true;
}

void ZAVEmbossFilter::setIntensity(float value) { setUniform1f(programID(), "intensity", value); }
void ZAVEmbossFilter::setStride(float stride) { setUniform1f(programID(), "stride", stride); }
void ZAVEmbossFilter::setNormAngle(float radians) {
    setUniform2f(programID(), "norm", std::cos(radians), std::sin(radians));
}

// ZAVEdgeSobelFilter

bool ZAVEdgeSobelFilter::init() {
    if (!initShaders(kSobelVertex, kSobelFragment)) return false;
    setIntensity(1.0f);
    setStride(2.0f);
    return true;
}

// ZAVHalftoneFilter

bool ZAVHalftoneFilter::initWithFragment(const char* fragment) {
    if (!initShaders(zavDefaultVertexShader, fragment)) return false;
    m_dotSize = 1.0f;
    return true;
}

bool ZAVHalftoneFilter::init() { return initWithFragment(kHalftoneFragment); }

void ZAVHalftoneFilter::renderToTarget(ZAVImageHandler* handler, GLuint srcTexture, GLuint) {
    prepareDraw(handler, srcTexture);
    const float w = static_cast<float>(handler->width());
    const float h = static_cast<float>(handler->height());
    const float dot = m_dotSize > 0.0f ? m_dotSize : 1.0f;
    glUniform1f(glGetUniformLocation(programID(), "aspectRatio"), h / w);
    glUniform2f(glGetUniformLocation(programID(), "dotPercent"), dot / w, dot / h);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

// ZAVPolkaDotFilter

bool ZAVPolkaDotFilter::init() {
    if (!initWithFragment(kPolkaDotFragment)) return false;
    setDotScaling(0.9f);
    return true;
}

void ZAVPolkaDotFilter::setDotScaling(float scaling) { setUniform1f(programID(), "dotScaling", scaling); }

// ZAVHazeFilter

bool ZAVHazeFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kHazeFragment)) return false;
    setHazeDistance(0.2f);
    setHazeColor(1.0f, 1.0f, 1.0f);
    return true;
}

void ZAVHazeFilter::setHazeDistance(float distance) { setUniform1f(programID(), "dis", distance); }
void ZAVHazeFilter::setHazeSlope(float slope) { setUniform1f(programID(), "slope", slope); }
void ZAVHazeFilter::setHazeColor(float r, float g, float b) {
    glUseProgram(programID());
    glUniform3f(glGetUniformLocation(programID(), "hazeColor"), r, g, b);
}

ZAVHazeFilter* createHazeFilter() { return ZAVImageFilterInterface::createFilter<ZAVHazeFilter>(); }

// ZAVMinValueFilter3x3

const char* ZAVMinValueFilter3x3::valueFunctionText() { return kMinFunction; }
const char* ZAVMaxValueFilter3x3::valueFunctionText() { return kMaxFunction; }

bool ZAVMinValueFilter3x3::finishInit() {
    m_samplerStepsLoc = glGetUniformLocation(programID(), "samplerSteps");
    return true;
}

bool ZAVMinValueFilter3x3::init() {
    const std::string fragment = valueFragment(kValueFragmentHead, valueFunctionText(), kValueFragmentBody);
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
    glUniform2f(m_samplerStepsLoc, 1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
    zavEnableQuadAttribute();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, srcTexture);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

void ZAVMinValueFilter3x3::renderToTarget(ZAVImageHandler* handler, GLuint srcTexture, GLuint) {
    handler->bindTarget();
    drawPass(handler->width(), handler->height(), srcTexture);
}

// ZAVSketchFilter

ZAVSketchFilter::~ZAVSketchFilter() {
    if (m_intermediate != 0) glDeleteTextures(1, &m_intermediate);
    m_intermediate = 0;
}

bool ZAVSketchFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kSketchFragment)) return false;
    if (!m_maxValue.init()) return false;
    setIntensity(1.0f);
    glUseProgram(programID());
    glUniform1i(glGetUniformLocation(programID(), "maxValueTex"), 1);
    return true;
}

void ZAVSketchFilter::setIntensity(float value) { setUniform1f(programID(), "intensity", value); }

void ZAVSketchFilter::renderToTarget(ZAVImageHandler* handler, GLuint srcTexture, GLuint) {
    const int w = handler->width(), h = handler->height();
    if (m_intermediate == 0 || m_intermediateWidth != w || m_intermediateHeight != h) {
        if (m_intermediate != 0) glDeleteTextures(1, &m_intermediate);
        m_intermediate =
            zavCreateTextureFromBuffer(nullptr, w, h, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0, GL_LINEAR, GL_CLAMP_TO_EDGE);
        m_intermediateWidth = w;
        m_intermediateHeight = h;
    }
    handler->bindTarget();
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_intermediate, 0);
    m_maxValue.drawPass(w, h, srcTexture);

    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, handler->targetTexture(), 0);
    glUseProgram(programID());
    zavEnableQuadAttribute();
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, m_intermediate);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, srcTexture);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

}  // namespace ZAV
