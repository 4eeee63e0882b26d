// Texture drawers: a texture on the unit quad, turned and mirrored as set, into the bound framebuffer.

#include "source/common/zavTextureDrawer.h"

#include <algorithm>
#include <cmath>

#include "source/common/zavGLFunctions.h"
#include "source/common/zavShaderPrecision.h"

namespace ZAV {

namespace {

// vPosition in -1..1 is halved, multiplied as a row vector by rotation so it turns about the
// centre, scaled by flipScale and moved back to 0..1. With no rotation, vertex (1, 1) samples (1,
// 1), and flipScale (-1, 1) makes it sample (0, 1).
const char* const kDrawerVertex =
    "attribute vec2 vPosition;\n"
    "varying vec2 texCoord;\n"
    "uniform mat2 rotation;\n"
    "uniform vec2 flipScale;\n"
    "void main() {\n"
    "  gl_Position = vec4(vPosition, 0.0, 1.0);\n"
    "  texCoord = flipScale * (vPosition / 2.0 * rotation) + 0.5;\n"
    "}\n";

const char* const kDrawerFragment =
    ZAV_SHADER_MEDIUMP
    "varying vec2 texCoord;\n"
    "uniform sampler2D inputImageTexture;\n"
    "void main() {\n"
    "  gl_FragColor = texture2D(inputImageTexture, texCoord);\n"
    "}\n";

// The same turn and mirror as the plain drawer, set separately for the image and for the mask.
const char* const kMaskVertex =
    "attribute vec2 vPosition;\n"
    "varying vec2 texCoord;\n"
    "varying vec2 maskCoord;\n"
    "uniform mat2 texRotation;\n"
    "uniform vec2 texFlipScale;\n"
    "uniform mat2 maskRotation;\n"
    "uniform vec2 maskFlipScale;\n"
    "void main() {\n"
    "  gl_Position = vec4(vPosition, 0.0, 1.0);\n"
    "  texCoord = texFlipScale * (vPosition / 2.0 * texRotation) + 0.5;\n"
    "  maskCoord = maskFlipScale * (vPosition / 2.0 * maskRotation) + 0.5;\n"
    "}\n";

// The mask sample scales all four channels of the image sample, alpha included.
const char* const kMaskFragment =
    ZAV_SHADER_MEDIUMP
    "varying vec2 texCoord;\n"
    "varying vec2 maskCoord;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform sampler2D maskTexture;\n"
    "void main() {\n"
    "  gl_FragColor = texture2D(inputImageTexture, texCoord);\n"
    "  gl_FragColor *= texture2D(maskTexture, maskCoord);\n"
    "}\n";

// Y comes from the red channel of the luminance texture, and U and V from red and green of the
// chrominance texture. chromaScale scales only the chroma coordinates, so 0.5 reads the lower half
// of that texture in each direction.
const char* const kYUVFragment =
    ZAV_SHADER_MEDIUMP
    "varying vec2 texCoord;\n"
    "uniform sampler2D luminanceTexture;\n"
    "uniform sampler2D chrominanceTexture;\n"
    "uniform mat3 colorConversion;\n"
    "uniform vec3 yuvOffset;\n"
    "uniform vec2 chromaScale;\n"
    "void main() {\n"
    "  vec3 yuv;\n"
    "  vec3 rgb;\n"
    "  yuv.x = texture2D(luminanceTexture, texCoord).r;\n"
    "  yuv.yz = texture2D(chrominanceTexture, texCoord * chromaScale).rg;\n"
    "  rgb = colorConversion * (yuv - yuvOffset);\n"
    "  gl_FragColor = vec4(rgb, 1.0);\n"
    "}\n";

// BT.709 at full range, column by column, and its offset.
const GLfloat kFullRange709[9] = {1.0f, 1.0f, 1.0f, 0.0f, -0.18732f, 1.8556f, 1.57481f, -0.46813f, 0.0f};
// This is subtracted from the sampled YUV before the matrix, so chroma values of 0.5 become 0.
const GLfloat kFullRangeOffset[3] = {0.0f, 0.5f, 0.5f};

// Column-major, as glUniformMatrix2fv reads it with transpose off.
const GLfloat kIdentity2[4] = {1.0f, 0.0f, -0.0f, 1.0f};

}  // namespace

bool TextureDrawer::init() { return initWithShaders(vertexShaderText(), fragmentShaderText()); }

const char* TextureDrawer::fragmentShaderText() { return kDrawerFragment; }
const char* TextureDrawer::vertexShaderText() { return kDrawerVertex; }

bool TextureDrawer::prepareBufferAndProgram(const char* vertexText, const char* fragmentText) {
    if (!vertexText || !fragmentText) return false;
    m_vertexBuffer = GLBuffer::generate();
    if (!m_vertexBuffer) return false;
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer.get());
    glBufferData(GL_ARRAY_BUFFER, sizeof(zavQuadVertices), zavQuadVertices, GL_STATIC_DRAW);
    // Binding attribute 0 to vPosition before initShaders links the program is what makes the
    // binding take effect, and drawQuad feeds attribute 0.
    glBindAttribLocation(m_program.programID(), 0, "vPosition");
    return m_program.initShaders(vertexText, fragmentText);
}

bool TextureDrawer::initWithShaders(const char* vertexText, const char* fragmentText) {
    if (!prepareBufferAndProgram(vertexText, fragmentText)) return false;
    glUseProgram(m_program.programID());
    m_rotLoc = glGetUniformLocation(m_program.programID(), "rotation");
    m_flipScaleLoc = glGetUniformLocation(m_program.programID(), "flipScale");
    // Missing locations are logged, but init still succeeds, and GL ignores uniform calls at
    // location -1.
    if (m_rotLoc < 0 || m_flipScaleLoc < 0) ZAV_LOG_ERROR_TIGHT("TextureDrawer program init error...");
    glUniformMatrix2fv(m_rotLoc, 1, GL_FALSE, kIdentity2);
    glUniform2f(m_flipScaleLoc, 1.0f, 1.0f);
    return true;
}

void TextureDrawer::drawQuad() {
    // The buffer, attribute and program are set on every draw rather than relied on from an
    // earlier one.
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer.get());
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glUseProgram(m_program.programID());
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

void TextureDrawer::drawTexture(GLuint texture) {
    // The input is sampled on unit 0. The sampler uniform is not set here, and uniforms start at 0
    // after linking.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    drawQuad();
}

void TextureDrawer::drawTextureOfSize(GLuint texture, int width, int height) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // Only a draw that maps one texel to one pixel switches to nearest filtering; any other draw
    // keeps the texture's own filters.
    if (!mapsTexelForPixel(width, height, viewport[2], viewport[3])) {
        drawTexture(texture);
        return;
    }
    // Nearest for this draw only: others read the texture at other scales.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint minFilter = GL_LINEAR, magFilter = GL_LINEAR;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    drawTexture(texture);
    // Rebinding on unit 0 makes the saved filters go back onto this texture, whatever the draw
    // left bound.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magFilter);
}

bool TextureDrawer::mapsTexelForPixel(int width, int height, int viewportWidth, int viewportHeight) const {
    // A flip other than plus or minus one, or an empty size, means texels cannot map one to one
    // onto pixels.
    if (width <= 0 || height <= 0 || std::fabs(m_flipScaleX) != 1.0f || std::fabs(m_flipScaleY) != 1.0f) return false;
    // acos(0) is a quarter turn, pi/2, and the rotation must lie within 1e-4 of a whole number of
    // them. Odd counts swap width and height: a 1920 by 1080 texture turned by pi/2 or -pi/2
    // matches a 1080 by 1920 viewport.
    const double quarter = std::acos(0.0);
    const double turns = std::round(m_rotation / quarter);
    if (std::fabs(m_rotation - turns * quarter) > 1e-4) return false;
    const bool across = std::fmod(std::fabs(turns), 2.0) == 1.0;
    return across ? viewportWidth == height && viewportHeight == width
                  : viewportWidth == width && viewportHeight == height;
}

void TextureDrawer::setRotation(float radians) {
    m_rotation = radians;
    const float c = std::cos(radians), s = std::sin(radians);
    // The matrix is column-major, so the shader's v * rotation gives (c x + s y, -s x + c y), and
    // at pi/2 an offset (x, y) becomes (y, -x). The angle is kept in m_rotation for
    // mapsTexelForPixel.
    const GLfloat m[4] = {c, s, -s, c};
    glUseProgram(m_program.programID());
    glUniformMatrix2fv(m_rotLoc, 1, GL_FALSE, m);
}

void TextureDrawer::setFlipScale(float x, float y) {
    // Kept for mapsTexelForPixel, which accepts only mirrors of plus or minus one.
    m_flipScaleX = x;
    m_flipScaleY = y;
    glUseProgram(m_program.programID());
    glUniform2f(m_flipScaleLoc, x, y);
}

void TextureDrawer::bindVertexBuffer() { glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer.get()); }

// TextureDrawerWithMask

const char* TextureDrawerWithMask::fragmentShaderText() { return nullptr; }

bool TextureDrawerWithMask::init() {
    // The image goes on unit 0 and the mask on unit 1, both starting with no turn and no mirror.
    if (!prepareBufferAndProgram(kMaskVertex, kMaskFragment)) return false;
    const GLuint program = m_program.programID();
    glUseProgram(program);
    m_rotLoc = glGetUniformLocation(program, "texRotation");
    m_flipScaleLoc = glGetUniformLocation(program, "texFlipScale");
    m_maskRotLoc = glGetUniformLocation(program, "maskRotation");
    m_maskFlipScaleLoc = glGetUniformLocation(program, "maskFlipScale");
    glUniform1i(glGetUniformLocation(program, "inputImageTexture"), 0);
    glUniform1i(glGetUniformLocation(program, "maskTexture"), 1);
    if (m_rotLoc < 0 || m_flipScaleLoc < 0 || m_maskRotLoc < 0 || m_maskFlipScaleLoc < 0)
        ZAV_LOG_ERROR_TIGHT("TextureDrawer program init error...");
    glUniformMatrix2fv(m_rotLoc, 1, GL_FALSE, kIdentity2);
    glUniformMatrix2fv(m_maskRotLoc, 1, GL_FALSE, kIdentity2);
    glUniform2f(m_flipScaleLoc, 1.0f, 1.0f);
    glUniform2f(m_maskFlipScaleLoc, 1.0f, 1.0f);
    m_maskTexture.reset();
    return true;
}

void TextureDrawerWithMask::drawTexture(GLuint texture) {
    // The mask is bound on unit 1 first, and the base call then selects unit 0 for the image and
    // draws.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, m_maskTexture.get());
    TextureDrawer::drawTexture(texture);
}

void TextureDrawerWithMask::setMaskFlipScale(float x, float y) {
    glUseProgram(m_program.programID());
    // Not stored, so mapsTexelForPixel judges only the image mirror.
    glUniform2f(m_maskFlipScaleLoc, x, y);
}

void TextureDrawerWithMask::setMaskTexture(GLuint texture) { m_maskTexture.reset(texture); }

// TextureDrawerYUV

const char* TextureDrawerYUV::fragmentShaderText() { return kYUVFragment; }
const char* TextureDrawerYUV::vertexShaderText() { return kDrawerVertex; }

bool TextureDrawerYUV::init() {
    // initWithShaders also looks up rotation and flipScale, which the YUV program has through
    // kDrawerVertex.
    if (!initWithShaders(kDrawerVertex, kYUVFragment)) return false;
    glUseProgram(m_program.programID());
    glUniform1i(glGetUniformLocation(m_program.programID(), "luminanceTexture"), 0);
    glUniform1i(glGetUniformLocation(m_program.programID(), "chrominanceTexture"), 1);
    m_conversionLoc = glGetUniformLocation(m_program.programID(), "colorConversion");
    m_offsetLoc = glGetUniformLocation(m_program.programID(), "yuvOffset");
    m_chromaScaleLoc = glGetUniformLocation(m_program.programID(), "chromaScale");
    setConversion(kFullRange709, kFullRangeOffset);
    setChromaScale(1.0f, 1.0f);
    return true;
}

void TextureDrawerYUV::setChromaScale(float x, float y) {
    glUseProgram(m_program.programID());
    glUniform2f(m_chromaScaleLoc, x, y);
}

void TextureDrawerYUV::setConversion(const GLfloat matrix[9], const GLfloat offset[3]) {
    // Copies are kept in the members, and the matrix is read column-major.
    std::copy(matrix, matrix + 9, m_conversion);
    std::copy(offset, offset + 3, m_offset);
    glUseProgram(m_program.programID());
    glUniformMatrix3fv(m_conversionLoc, 1, GL_FALSE, matrix);
    glUniform3fv(m_offsetLoc, 1, offset);
}

// Draws nothing; this drawer draws through draw.
void TextureDrawerYUV::drawTexture(GLuint) {}

// The caller binds luminance to unit 0 and chrominance to unit 1 first, since this only runs the
// quad with the current bindings.
void TextureDrawerYUV::draw() { drawQuad(); }

}  // namespace ZAV
