#pragma once
// A cheap wide blur: the texture is drawn down a chain of up to eight smaller
// textures and back up again with bilinear filtering.

#include <GLES2/gl2.h>

#include "zavShaderFunctions.h"

namespace ZAV {

struct ZAVSizei {
    int width;
    int height;
};

class ZAVLerpBlurUtil {
public:
    static constexpr int kMaxLevels = 8;
    struct TextureCache {
        GLuint texture;
        ZAVSizei size;
    };
    struct FrameBuffer {
        GLuint framebuffer;
    };

    ZAVLerpBlurUtil();
    ~ZAVLerpBlurUtil();
    ZAVLerpBlurUtil(const ZAVLerpBlurUtil&) = delete;
    ZAVLerpBlurUtil& operator=(const ZAVLerpBlurUtil&) = delete;

    bool init();
    void setLevels(int n);
    void blur(GLuint source, int width, int height, GLuint destination, int destWidth, int destHeight);
    void drawTexture(GLuint texture);

    int levels() const { return m_levels; }
    const TextureCache& level(int i) const { return m_cache[i]; }
    GLuint framebuffer() const { return m_framebuffer.framebuffer; }
    GLuint firstLevelTexture() const { return m_cache[0].texture; }

    // Level size for a source size, as the utility computes it.
    static ZAVSizei levelSize(int level, int width, int height);

private:
    void buildLevelTextures(int width, int height);
    void releaseLevelTextures();
    void drawBound();

    TextureCache m_cache[kMaxLevels];
    GLuint m_vertexBuffer = 0;
    int m_cachedWidth = 0;
    int m_cachedHeight = 0;
    int m_levels = 0;
    bool m_rebuild = false;
    ProgramObject m_program;
    FrameBuffer m_framebuffer{0};
};

}  // namespace ZAV
