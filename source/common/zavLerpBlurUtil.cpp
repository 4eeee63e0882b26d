// A cheap wide blur by shrinking and regrowing through a ladder of level textures.

#include "source/common/zavLerpBlurUtil.h"


#include "source/common/zavGLFunctions.h"
#include "source/common/zavShaderPrecision.h"

namespace ZAV {

namespace {

// Level i is the source size divided by kDivisors[i]. The divisors grow, so each level is smaller
// than the one before it.
const float kDivisors[ZAVLerpBlurUtil::kMaxLevels] = {2, 3, 5, 7, 10, 14, 19, 26};

const char* const kPassThroughLowp =
    ZAV_SHADER_LOWP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "void main() {\n"
    "  gl_FragColor = texture2D(inputImageTexture, textureCoordinate);\n"
    "}\n";

void attach(GLuint framebuffer, GLuint texture) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
}

}  // namespace

// The size is truncated, then raised to at least 1. Level 3 of 640×480 gives 640/7 = 91.4 → 91 and
// 480/7 = 68.6 → 68. Level 7 of 20×10 gives 0 on both sides, which becomes 1×1.
ZAVSizei ZAVLerpBlurUtil::levelSize(int level, int width, int height) {
    int w = static_cast<int>(static_cast<float>(width) / kDivisors[level]);
    int h = static_cast<int>(static_cast<float>(height) / kDivisors[level]);
    return ZAVSizei{w < 1 ? 1 : w, h < 1 ? 1 : h};
}

ZAVLerpBlurUtil::ZAVLerpBlurUtil() : m_framebuffer(GLFramebuffer::generate()) {}

bool ZAVLerpBlurUtil::init() {
    releaseLevelTextures();
    m_levels = kMaxLevels;
    glBindAttribLocation(m_program.programID(), 0, "vPosition");
    // The rebuild flag is set only on success. It makes the next blur remake the levels even when
    // the size has not changed.
    const bool ok = m_program.initShaders(zavDefaultVertexShader, kPassThroughLowp);
    if (ok) {
        m_rebuild = true;
        if (!m_vertexBuffer) m_vertexBuffer.reset(zavCreateQuadVertexBuffer());
    }
    return ok;
}

// The count is capped at eight only from above; blur treats values below 1 as 1.
void ZAVLerpBlurUtil::setLevels(int n) { m_levels = n < kMaxLevels ? n : kMaxLevels; }

void ZAVLerpBlurUtil::releaseLevelTextures() {
    for (TextureCache& c : m_cache) c = TextureCache{};
    m_cachedWidth = 0;
    m_cachedHeight = 0;
}

void ZAVLerpBlurUtil::buildLevelTextures(int width, int height) {
    releaseLevelTextures();
    m_cachedWidth = width;
    m_cachedHeight = height;
    // All eight levels are always built, whatever m_levels is, so changing the level count never
    // needs a rebuild.
    for (int i = 0; i < kMaxLevels; ++i) {
        const ZAVSizei size = levelSize(i, width, height);
        m_cache[i].size = size;
        m_cache[i].texture.reset(zavCreateTextureFromBuffer(nullptr, size.width, size.height, GL_RGBA,
                                                            GL_UNSIGNED_BYTE, 4, 0, GL_LINEAR, GL_CLAMP_TO_EDGE));
    }
}

void ZAVLerpBlurUtil::drawBound() { glDrawArrays(GL_TRIANGLE_FAN, 0, 4); }

void ZAVLerpBlurUtil::blur(GLuint source, int width, int height, GLuint destination, int destWidth,
                          int destHeight) {
    glUseProgram(m_program.programID());
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer.get());
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_BLEND);
    if (!m_cache[0].texture || width != m_cachedWidth || height != m_cachedHeight || m_rebuild) {
        buildLevelTextures(width, height);
        m_rebuild = false;
    }
    const int levels = m_levels < 1 ? 1 : m_levels;
    const GLuint fb = m_framebuffer.get();

    // Down pass: the source is drawn into level 0, then each level into the next smaller one.
    // GL_LINEAR sampling averages texels as the image shrinks.
    attach(fb, m_cache[0].texture.get());
    glBindTexture(GL_TEXTURE_2D, source);
    glViewport(0, 0, m_cache[0].size.width, m_cache[0].size.height);
    drawBound();
    glFlush();
    for (int i = 1; i < levels; ++i) {
        attach(fb, m_cache[i].texture.get());
        glViewport(0, 0, m_cache[i].size.width, m_cache[i].size.height);
        glBindTexture(GL_TEXTURE_2D, m_cache[i - 1].texture.get());
        drawBound();
        glFlush();
    }
    // Up pass: each level is drawn into the next larger one, back to level 0. With three levels
    // the order is 0→1→2, then 2→1 and 1→0.
    for (int i = levels - 1; i >= 1; --i) {
        attach(fb, m_cache[i - 1].texture.get());
        glViewport(0, 0, m_cache[i - 1].size.width, m_cache[i - 1].size.height);
        glBindTexture(GL_TEXTURE_2D, m_cache[i].texture.get());
        drawBound();
        glFlush();
    }
    // With destination 0 the result stays in level 0 (firstLevelTexture). Otherwise it is
    // stretched into the destination at destWidth × destHeight, and the framebuffer stays bound to
    // it.
    if (destination != 0) {
        attach(fb, destination);
        glViewport(0, 0, destWidth, destHeight);
        glBindTexture(GL_TEXTURE_2D, m_cache[0].texture.get());
        drawBound();
    }
}

// Draws with the pass-through program into whatever framebuffer and viewport are currently bound.
void ZAVLerpBlurUtil::drawTexture(GLuint texture) {
    glUseProgram(m_program.programID());
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer.get());
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    drawBound();
}

}  // namespace ZAV
