#pragma once
// Blend filters: the image mixed, through one of the thirty modes of
// zavBlendModes.h, with a second layer. One class per kind of layer: a texture
// laid three ways (stretch, aspect crop, tiles), a flat colour with or without
// a vignette fade, or the picture over itself.

#include <GLES2/gl2.h>

#include "source/common/zavImageFilter.h"

namespace ZAV {

class ZAVBlendInterface : public ZAVImageFilterInterface {
public:
    // Sets the float uniform "intensity".
    void setIntensity(float value) override;
    // Builds the program for a mode; false for a mode outside 0..29 (silently) or when
    // the shaders fail (with the class's message).
    virtual bool initWithMode(int mode) = 0;
    // initWithMode(zavGetBlendModeByName(name)); an unknown name gives mode 0.
    virtual bool initWithModeName(const char* name);

    int mode() const { return m_mode; }

protected:
    // Compiles the default vertex shader with the fragment made of the header, the
    // mode's blend function and the main text; logs "<failName> failed, Mode number %d".
    bool buildBlendProgram(int mode, const char* header, const char* mainText, const char* failName);

    int m_mode = -1;
};

// A blend with a texture, sampled at the image's own coordinate (stretched).
class ZAVBlendFilter : public ZAVBlendInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    bool initWithMode(int mode) override;

    // Replaces the blend texture. When deleteOld is set, the current texture is deleted,
    // but only if this filter owns it. With owned false the texture stays the caller's:
    // the filter never deletes it.
    void setBlendTexture(GLuint texture, bool deleteOld, bool owned = true);
    GLuint blendTexture() const { return m_blendTexture; }
    bool ownsBlendTexture() const { return bool(m_ownedBlendTexture); }

protected:
    bool initTextureBlend(int mode, const char* header, const char* mainText, const char* failName);

    GLuint m_blendTexture = 0;  // sampled; owned or borrowed
    GLTexture m_ownedBlendTexture;  // the same name when the filter owns it, else empty
};

class ZAVBlendWithResourceFilter : public ZAVBlendFilter {
public:
    // The blend texture's size in pixels.
    virtual void setTexSize(int width, int height);
    int texWidth() const { return m_texWidth; }
    int texHeight() const { return m_texHeight; }

protected:
    int m_texWidth = 0;
    int m_texHeight = 0;
};

// The blend texture centre-cropped to the image's aspect ratio (filling it).
class ZAVBlendKeepRatioFilter : public ZAVBlendWithResourceFilter {
public:
    bool initWithMode(int mode) override;
    bool initWithModeName(const char* name) override;
    void setTexSize(int width, int height) override;
};

// The blend texture repeated at one texel per canvas pixel.
class ZAVBlendTileFilter : public ZAVBlendWithResourceFilter {
public:
    const char* pixelFragmentText() const override { return nullptr; }
    void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) override;
    bool initWithMode(int mode) override;
    bool initWithModeName(const char* name) override;

    // The virtual image size in pixels over which the texture repeats, used instead of
    // the handler's size when both are at least 1.
    void setTileCanvasSize(int width, int height);
    int canvasWidth() const { return m_canvasWidth; }
    int canvasHeight() const { return m_canvasHeight; }

private:
    int m_canvasWidth = 0;
    int m_canvasHeight = 0;
};

// A blend with a constant colour.
class ZAVPixblendFilter : public ZAVBlendInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    bool initWithMode(int mode) override;
    bool initWithModeName(const char* name) override;
    void setBlendColor(float r, float g, float b, float a);
};

// The image blended with itself.
class ZAVBlendWithSelfFilter : public ZAVBlendInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    bool initWithMode(int mode) override;
    bool initWithModeName(const char* name) override;
};

// A constant colour whose strength grows from a vignette start to start + range
// (distance from the centre in texture coordinates).
class ZAVBlendVignetteFilter : public ZAVPixblendFilter {
public:
    bool initWithMode(int mode) override;
    void setVignette(float start, float range);
    void setVignetteCenter(float x, float y);

protected:
    bool initVignette(int mode, const char* mainText, const char* failName);
};

// As the vignette blend with a smooth (Hermite) ramp.
class ZAVBlendVignette2Filter : public ZAVBlendVignetteFilter {
public:
    bool initWithMode(int mode) override;
};

// The colour itself fades to black towards the centre; the strength is constant.
class ZAVBlendVignetteNoAlphaFilter : public ZAVBlendVignetteFilter {
public:
    bool initWithMode(int mode) override;
};

class ZAVBlendVignette2NoAlphaFilter : public ZAVBlendVignetteFilter {
public:
    bool initWithMode(int mode) override;
};

// initWithModeName through the filter's own class.
bool zavInitBlendByModeName(const char* name, ZAVBlendInterface* filter);

}  // namespace ZAV
