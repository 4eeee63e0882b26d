// Curve filters: a 256-entry (r, g, b) tone table applied per channel, through a 256x1 texture
// (ZAVCurveTexFilter, ZAVMoreCurveTexFilter) or a uniform array (ZAVFastAdjustRGBFilter, the base of the CPU-
// curve tone filters).

#include "source/filters/zavCurveFilters.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "source/common/zavGLFunctions.h"
#include "source/common/zavLog.h"
#include "source/common/zavShaderPrecision.h"

namespace ZAV {

// ZAVCurveInterface

bool ZAVCurveInterface::setPointsRGB(const ZAVCurvePoint* r, int rCount, const ZAVCurvePoint* g, int gCount,
                                     const ZAVCurvePoint* b, int bCount) {
    // Resized first so the stride-3 writes below fit: an empty table becomes the identity and any
    // other size is resampled to 256 entries.
    zavResizeCurve(m_curve, kZAVCurveSize);
    // Any null pointer or channel with fewer than two points rejects the call and resets all three
    // channels to the identity.
    if (r && g && b && rCount >= 2 && gCount >= 2 && bCount >= 2) {
        float* values = m_curve[0].data();
        // Channel c of entry j sits at values[c + 3 * j], which assumes the entries lie back to
        // back as three floats each.
        bool ok = zavGenCurve(values, r, rCount, 3, 0);
        // Stops at the first failing channel; channels already written keep their new curves while
        // false is returned.
        if (ok) ok = zavGenCurve(values, g, gCount, 3, 1);
        if (ok) ok = zavGenCurve(values, b, bCount, 3, 2);
        return ok;
    }
    resetCurve();
    ZAV_LOG_ERROR("Invalid Curve Points!\nR: %p, Count: %d\nG: %p, Count: %d\nB: %p, Count: %d",
                  static_cast<const void*>(r), rCount, static_cast<const void*>(g), gCount,
                  static_cast<const void*>(b), bCount);
    return false;
}

bool ZAVCurveInterface::setPoints(const ZAVCurvePoint* points, int count) {
    // Unlike the other setters, bad input here leaves the table as it was.
    if (!points || count < 2) {
        ZAV_LOG_ERROR_TIGHT("Invalid Curve Points! Ptr: %p, Count: %d", static_cast<const void*>(points), count);
        return false;
    }
    ZAVCurveChannel channel(kZAVCurveSize);
    // Built in a temporary so a failed spline leaves the table untouched; on success the whole
    // table is replaced with the same curve in r, g and b.
    if (!zavGenCurve(channel.data(), points, count, 1, 0)) return false;
    m_curve.assign(kZAVCurveSize, ZAVCurveEntry{});
    for (size_t i = 0; i < kZAVCurveSize; ++i) m_curve[i] = {channel[i], channel[i], channel[i]};
    return true;
}

bool ZAVCurveInterface::setPointsChannel(const ZAVCurvePoint* points, int count, int channel) {
    zavResizeCurve(m_curve, kZAVCurveSize);
    if (!points || count < 2) {
        resetCurve();
        ZAV_LOG_ERROR("Invalid Curve Points! Ptr: %p, Count: %d", static_cast<const void*>(points), count);
        return false;
    }
    // Only this channel is written; the other two keep their values, the identity if the table was
    // empty.
    return zavGenCurve(m_curve[0].data(), points, count, 3, channel);
}

bool ZAVCurveInterface::setPointsR(const ZAVCurvePoint* points, int count) { return setPointsChannel(points, count, 0); }
bool ZAVCurveInterface::setPointsG(const ZAVCurvePoint* points, int count) { return setPointsChannel(points, count, 1); }
bool ZAVCurveInterface::setPointsB(const ZAVCurvePoint* points, int count) { return setPointsChannel(points, count, 2); }

bool ZAVCurveInterface::setCurveArrays(const float* r, int rCount, const float* g, int gCount, const float* b,
                                       int bCount) {
    const float* arrays[3] = {r, g, b};
    const int counts[3] = {rCount, gCount, bCount};
    bool result = true;
    // Each non-null array resizes the table to its own length, resampling channels set earlier,
    // then fills its channel; a null one is skipped. The result follows the last non-null array: r
    // with one value, g null and b valid resets the table, then b's write returns true.
    for (int c = 0; c < 3; ++c) {
        if (!arrays[c]) continue;
        if (counts[c] < 2) {
            resetCurve();
            result = false;
            continue;
        }
        // With r of 256 values and g of 128, the table ends at 128 entries and r's curve is
        // resampled to them.
        zavResizeCurve(m_curve, static_cast<size_t>(counts[c]));
        for (int i = 0; i < counts[c]; ++i) m_curve[static_cast<size_t>(i)][c] = arrays[c][i];
        result = true;
    }
    return result;
}

// Texture upload

const char* const zavCurveTextureFragmentShader =
    ZAV_SHADER_MEDIUMP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform sampler2D curveTexture;\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  gl_FragColor = vec4(texture2D(curveTexture, vec2(src.r, 0.0)).r, texture2D(curveTexture, vec2(src.g, 0.0)).g,\n"
    "                      texture2D(curveTexture, vec2(src.b, 0.0)).b, src.a);\n"
    "}\n";

void zavUploadCurveTexture(ZAVCurveTable& table, GLTexture& texture, GLenum filter) {
    // An empty table is replaced by the identity in the caller's object before upload.
    if (table.empty()) table = zavIdentityCurve();
    // Always 256 x 3 bytes, resampled if the table has another length.
    const auto bytes = zavCurveTableBytes(table);
    // An existing texture, including one passed to setCurveTexture, is overwritten in place as a
    // 256x1 sub-image, so it must be at least that size; filter applies only to a new texture.
    if (texture) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture.get());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(kZAVCurveSize), 1, GL_RGB, GL_UNSIGNED_BYTE,
                        bytes.data());
    } else {
        texture.reset(zavCreateTextureFromBuffer(bytes.data(), static_cast<GLint>(kZAVCurveSize), 1, GL_RGB,
                                                 GL_UNSIGNED_BYTE, 3, 0, filter, GL_CLAMP_TO_EDGE));
    }
}

namespace {

// Registers "curveTexture" as a sampler bound to the filter's texture name.
void registerCurveTexture(ZAVImageFilterInterface* filter, const GLuint* texture) {
    // The parameter set is created on first use.
    if (!filter->uniformParameters()) filter->setUniformParameters(std::make_unique<UniformParameters>());
    filter->uniformParameters()->addSamplerUniform("curveTexture", texture, 0);
}

}  // namespace

// ZAVCurveTexFilter

bool ZAVCurveTexFilter::init() {
    if (!initShaders(zavDefaultVertexShader, zavCurveTextureFragmentShader)) return false;
    // Uploaded before registering so a texture exists from the start; an empty table goes up as
    // the identity.
    uploadCurveTexture();
    registerCurveTexture(this, m_texture.address());
    return true;
}

bool ZAVCurveTexFilter::setPointsRGB(const ZAVCurvePoint* r, int rCount, const ZAVCurvePoint* g, int gCount,
                                     const ZAVCurvePoint* b, int bCount) {
    // Uploaded even when the setter fails, so the texture matches the table whether it was reset,
    // partly written or left alone.
    const bool ok = ZAVCurveInterface::setPointsRGB(r, rCount, g, gCount, b, bCount);
    uploadCurveTexture();
    return ok;
}

bool ZAVCurveTexFilter::setPoints(const ZAVCurvePoint* points, int count) {
    const bool ok = ZAVCurveInterface::setPoints(points, count);
    uploadCurveTexture();
    return ok;
}

bool ZAVCurveTexFilter::setPointsR(const ZAVCurvePoint* points, int count) {
    const bool ok = ZAVCurveInterface::setPointsR(points, count);
    uploadCurveTexture();
    return ok;
}

bool ZAVCurveTexFilter::setPointsG(const ZAVCurvePoint* points, int count) {
    const bool ok = ZAVCurveInterface::setPointsG(points, count);
    uploadCurveTexture();
    return ok;
}

bool ZAVCurveTexFilter::setPointsB(const ZAVCurvePoint* points, int count) {
    const bool ok = ZAVCurveInterface::setPointsB(points, count);
    uploadCurveTexture();
    return ok;
}

bool ZAVCurveTexFilter::setCurveArrays(const float* r, int rCount, const float* g, int gCount, const float* b,
                                       int bCount) {
    const bool ok = ZAVCurveInterface::setCurveArrays(r, rCount, g, gCount, b, bCount);
    uploadCurveTexture();
    return ok;
}

// No upload happens here; the next setter writes the current table into this texture.
void ZAVCurveTexFilter::setCurveTexture(GLuint texture) { m_texture.reset(texture); }

// ZAVMoreCurveFilter

void ZAVMoreCurveFilter::pushChannel(const ZAVCurvePoint* points, int count, int channel) {
    // Bad input is ignored without a log or reset.
    if (!points || count <= 1) return;
    ZAVCurveChannel curve(kZAVCurveSize);
    if (!zavGenCurve(curve.data(), points, count, 1, 0)) return;
    // Composes the curve after the current channel: each value v becomes curve at v's index, so
    // the new curve applies to the old result.
    zavMergeCurve(m_curve, std::move(curve), channel);
}

void ZAVMoreCurveFilter::pushPoints(const ZAVCurvePoint* points, int count) {
    if (!points || count <= 1) return;
    ZAVCurveChannel curve(kZAVCurveSize);
    if (!zavGenCurve(curve.data(), points, count, 1, 0)) return;
    // One spline, composed onto r, g and b in turn.
    for (int c = 0; c < 3; ++c) zavMergeCurve(m_curve, curve, c);
}

void ZAVMoreCurveFilter::pushPointsRGB(const ZAVCurvePoint* r, int rCount, const ZAVCurvePoint* g, int gCount,
                                       const ZAVCurvePoint* b, int bCount) {
    // Each channel is pushed on its own, so a bad channel is skipped while the others still apply.
    pushPointsR(r, rCount);
    pushPointsG(g, gCount);
    pushPointsB(b, bCount);
}

// ZAVMoreCurveTexFilter

namespace {

// The curve by level of an 8-bit source: the value its 256x1 texture gives there (a
// filtered sample between two of its bytes), looked up in a uniform array.
const char* const kCurveLevelsFragment =
    ZAV_SHADER_MEDIUMP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform vec3 curveLevels[256];\n"
    "void main() {\n"
    "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
    "  vec3 level = floor(clamp(src.rgb, 0.0, 1.0) * 255.0 + 0.5);\n"
    "  gl_FragColor = vec4(curveLevels[int(level.r)].r, curveLevels[int(level.g)].g,\n"
    "                      curveLevels[int(level.b)].b, src.a);\n"
    "}\n";

}  // namespace

bool ZAVMoreCurveTexFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kCurveLevelsFragment)) return false;
    flush();
    return true;
}

void ZAVMoreCurveTexFilter::flush() {
    zavUploadCurveTexture(m_curve, m_texture, GL_LINEAR);
    const auto bytes = zavCurveTableBytes(m_curve.empty() ? zavIdentityCurve() : m_curve);
    // Level i reads the texture at i / 255: texel i x 256 / 255 - 1/2, between two bytes.
    std::vector<GLfloat> levels(kZAVCurveSize * 3);
    for (size_t i = 0; i < kZAVCurveSize; ++i) {
        // Mirrors linear filtering with clamped edges: level 0 gives u = -0.5, both texels clamp
        // to byte 0; level 128 gives u = 128.002, almost exactly byte 128; level 255 gives u =
        // 255.5, clamped to byte 255.
        const float u = static_cast<float>(i) / 255.0f * 256.0f - 0.5f;
        const int i0 = static_cast<int>(std::floor(u));
        const float f = u - static_cast<float>(i0);
        const size_t a = size_t(std::clamp(i0, 0, 255)), b = size_t(std::clamp(i0 + 1, 0, 255));
        for (size_t c = 0; c < 3; ++c)
            levels[i * 3 + c] = (static_cast<float>(bytes[a * 3 + c]) * (1.0f - f) + static_cast<float>(bytes[b * 3 + c]) * f) / 255.0f;
    }
    // glUniform writes to the program in use, so it is selected first.
    glUseProgram(programID());
    glUniform3fv(glGetUniformLocation(programID(), "curveLevels"), GLsizei(kZAVCurveSize), levels.data());
}

// ZAVFastAdjustRGBFilter

namespace {

// The CPU-curve fragment text, formatted once with the table size and precision.
const std::string& fastCurveFragmentShader() {
    // A function-local static formatted on first call; with precision 255 a channel of 1.0 reads
    // entry 255 and 0.5 reads entry 127, as int() truncates.
    static const std::string text = zavFormat(
        ZAV_SHADER_MEDIUMP
        "varying vec2 textureCoordinate;\n"
        "uniform sampler2D inputImageTexture;\n"
        "uniform float curveArrayRGB[%d];\n"
        "const float curvePrecision = %.1f;\n"
        "void main() {\n"
        "  vec4 src = texture2D(inputImageTexture, textureCoordinate);\n"
        "  gl_FragColor = vec4(curveArrayRGB[int(src.r * curvePrecision)],\n"
        "                      curveArrayRGB[int(src.g * curvePrecision)],\n"
        "                      curveArrayRGB[int(src.b * curvePrecision)], src.a);\n"
        "}\n",
        static_cast<int>(kZAVCurveSize), 255.0);
    return text;
}

}  // namespace

bool ZAVFastAdjustRGBFilter::init() {
    // The identity is set before the shader is built, but nothing reaches the GPU until
    // assignCurveArray.
    resetCurve();
    return initShaders(zavDefaultVertexShader, fastCurveFragmentShader().c_str());
}

void ZAVFastAdjustRGBFilter::resetCurve() { m_curveRGB = zavIdentityCurveChannel(); }

void ZAVFastAdjustRGBFilter::assignCurveArray() {
    glUseProgram(programID());
    const GLint loc = glGetUniformLocation(programID(), "curveArrayRGB");
    // A missing uniform is logged and nothing is sent.
    if (loc < 0) {
        ZAV_LOG_ERROR("ZAVFastAdjustRGBFilter: Failed when assignCurveArray();");
        return;
    }
    // The whole table is sent into the 256 floats the shader declares.
    glUniform1fv(loc, static_cast<GLsizei>(m_curveRGB.size()), m_curveRGB.data());
}

}  // namespace ZAV
