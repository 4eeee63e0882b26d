#pragma once
// A cheap wide blur: bilinear draws shrink the texture step by step (eight
// levels at most) and then grow it back to full size.

#include <GLES2/gl2.h>

#include "source/common/zavGLName.h"
#include "source/common/zavShaderFunctions.h"

namespace ZAV {

struct ZAVSizei {
    int width;
    int height;
};

class ZAVLerpBlurUtil {
public:
    static constexpr int kMaxLevels = 8;
    struct TextureCache {
        GLTexture texture;
        ZAVSizei size{0, 0};
    };

    ZAVLerpBlurUtil();  // makes the framebuffer: needs a current context
    ZAVLerpBlurUtil(const ZAVLerpBlurUtil&) = delete;
    ZAVLerpBlurUtil& operator=(const ZAVLerpBlurUtil&) = delete;

    bool init();
    void setLevels(int n);
    void blur(GLuint source, int width, int height, GLuint destination, int destWidth, int destHeight);
    void drawTexture(GLuint texture);

    int levels() const { return m_levels; }
    const TextureCache& level(int i) const { return m_cache[i]; }
    GLuint framebuffer() const { return m_framebuffer.get(); }
    GLuint firstLevelTexture() const { return m_cache[0].texture.get(); }

    // Level size for a source size, as the utility computes it.
    static ZAVSizei levelSize(int level, int width, int height);

private:
    void buildLevelTextures(int width, int height);
    void releaseLevelTextures();
    void drawBound();

    TextureCache m_cache[kMaxLevels];
    GLBuffer m_vertexBuffer;
    int m_cachedWidth = 0;
    int m_cachedHeight = 0;
    int m_levels = 0;
    bool m_rebuild = false;
    ProgramObject m_program;
    GLFramebuffer m_framebuffer;
};

}  // namespace ZAV
