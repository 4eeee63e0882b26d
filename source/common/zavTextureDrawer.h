#pragma once
// Texture drawers: put a texture on the unit quad, its coordinates turned and
// mirrored as set, into the framebuffer and viewport bound at the time.

#include <GLES2/gl2.h>

#include <memory>

#include "source/common/zavGLName.h"
#include "source/common/zavLog.h"
#include "source/common/zavShaderFunctions.h"

namespace ZAV {

class TextureDrawer {
public:
    TextureDrawer() = default;
    virtual ~TextureDrawer() = default;
    TextureDrawer(const TextureDrawer&) = delete;
    TextureDrawer& operator=(const TextureDrawer&) = delete;

    virtual bool init();
    virtual bool initWithShaders(const char* vertexText, const char* fragmentText);
    virtual void drawTexture(GLuint texture);
    // The same for a texture of the given size. Where it lands texel for pixel on the
    // viewport (its own size, turned by quarter turns, mirrored or not), it is read nearest
    // for the draw: the same pixels for a quarter of the reads.
    void drawTextureOfSize(GLuint texture, int width, int height);
    // Whether a texture of the given size lands texel for pixel on a viewport of the given size.
    bool mapsTexelForPixel(int width, int height, int viewportWidth, int viewportHeight) const;
    virtual const char* fragmentShaderText();
    virtual const char* vertexShaderText();

    void setRotation(float radians);
    void setFlipScale(float x, float y);
    // Whether the texture lands on the viewport as it is: neither turned nor mirrored.
    bool drawsUpright() const { return m_rotation == 0.0f && m_flipScaleX == 1.0f && m_flipScaleY == 1.0f; }
    void bindVertexBuffer();

    GLuint programID() const { return m_program.programID(); }

    // Allocates, constructs and initialises a drawer; null (after a message) on failure.
    template <class T>
    static T* create(const char* className) {
        auto drawer = std::make_unique<T>();
        if (!drawer->init()) {
            ZAV_LOG_ERROR_TIGHT("create %s failed!", className);
            return nullptr;
        }
        return drawer.release();
    }
    static TextureDrawer* create() { return create<TextureDrawer>("TextureDrawer"); }

protected:
    bool prepareBufferAndProgram(const char* vertexText, const char* fragmentText);
    void drawQuad();

    ProgramObject m_program;
    GLBuffer m_vertexBuffer;
    GLint m_rotLoc = -1;
    GLint m_flipScaleLoc = -1;
    float m_rotation = 0.0f;  // as last set, for mapsTexelForPixel
    float m_flipScaleX = 1.0f;
    float m_flipScaleY = 1.0f;
};

class TextureDrawerWithMask : public TextureDrawer {
public:
    bool init() override;
    void drawTexture(GLuint texture) override;
    const char* fragmentShaderText() override;

    void setMaskFlipScale(float x, float y);
    void setMaskTexture(GLuint texture);  // the drawer owns the texture from then on
    GLuint maskTexture() const { return m_maskTexture.get(); }

    static TextureDrawerWithMask* create() { return TextureDrawer::create<TextureDrawerWithMask>("TextureDrawerWithMask"); }

private:
    GLint m_maskRotLoc = -1;
    GLint m_maskFlipScaleLoc = -1;
    GLTexture m_maskTexture;
};

class TextureDrawerYUV : public TextureDrawer {
public:
    bool init() override;
    void drawTexture(GLuint texture) override;  // draws nothing
    const char* fragmentShaderText() override;
    const char* vertexShaderText() override;

    // Draws with luma bound on unit 0 and chroma on unit 1 by the caller.
    void draw();
    // How the planes' values (0-1) become RGB: rgb = matrix * (yuv - offset), the
    // matrix given column by column. BT.709 at full range until set.
    void setConversion(const GLfloat matrix[9], const GLfloat offset[3]);
    const GLfloat* conversionMatrix() const { return m_conversion; }
    const GLfloat* conversionOffset() const { return m_offset; }
    // The share of the chroma texture the picture covers across and down: below 1 when
    // an odd width or height gives the chroma plane a last sample of which only one
    // column or row of pixels is inside the picture. 1, 1 until set.
    void setChromaScale(float x, float y);

    static TextureDrawerYUV* create() { return TextureDrawer::create<TextureDrawerYUV>("TextureDrawerYUV"); }

private:
    GLint m_conversionLoc = -1;
    GLint m_offsetLoc = -1;
    GLfloat m_conversion[9] = {};
    GLfloat m_offset[3] = {};
    GLint m_chromaScaleLoc = -1;
};

}  // namespace ZAV
