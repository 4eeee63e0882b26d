#pragma once
// Stylize filters: pen hatching, relief and edges, halftone and polka dots,
// haze removal, 3 x 3 minimum and maximum by luma, and a pencil sketch.

#include <GLES2/gl2.h>

#include "source/common/zavImageFilter.h"

namespace ZAV {

// A pen-and-ink look: the darker the pixel, the more diagonal line sets (up to
// four) cross it, black on a white ground.
class ZAVCrosshatchFilter : public ZAVImageFilterInterface {
public:
    bool init() override;
    void setCrossHatchSpacing(float spacing);
    void setLineWidth(float width);
};

// Relief from the difference to one neighbour along a direction.
class ZAVEmbossFilter : public ZAVAdvancedEffectOneStepFilterHelper {
public:
    bool init() override;
    void setIntensity(float value) override;
    // Distance of the neighbour in pixels.
    void setStride(float stride);
    // Direction of the neighbour: (cos a, sin a).
    void setNormAngle(float radians);
};

// Sobel edge magnitude.
class ZAVEdgeSobelFilter : public ZAVEmbossFilter {
public:
    bool init() override;
};

// Black dots on white whose size follows the darkness of each square cell.
class ZAVHalftoneFilter : public ZAVImageFilterInterface {
public:
    bool init() override;
    void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) override;
    // The cell size in pixels, used at render; a size of 0 or less keeps one pixel.
    void setDotSize(float pixels) { m_dotSize = pixels; }
    float dotSize() const { return m_dotSize; }

protected:
    bool initWithFragment(const char* fragment);

    float m_dotSize = 1.0f;
};

// Round coloured dots on black, one per square cell.
class ZAVPolkaDotFilter : public ZAVHalftoneFilter {
public:
    bool init() override;
    void setDotScaling(float scaling);
};

// Removes (or adds) a haze colour growing along the image height.
class ZAVHazeFilter : public ZAVImageFilterInterface {
public:
    bool init() override;
    void setHazeDistance(float distance);
    void setHazeSlope(float slope);
    void setHazeColor(float r, float g, float b);
};
ZAVHazeFilter* createHazeFilter();

// The darkest pixel of each 3 x 3 neighbourhood by luma (the first met on ties).
class ZAVMinValueFilter3x3 : public ZAVImageFilterInterface {
public:
    bool init() override;
    void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) override;
    virtual const char* valueFunctionText();

    // The program built with packed varyings (for devices with few varyings).
    bool initPacked();
    // Draws the pass into whatever framebuffer and viewport are bound.
    void drawPass(int width, int height, GLuint srcTexture);

protected:
    bool finishInit();

    GLint m_samplerStepsLoc = -1;
};

// The brightest pixel of each 3 x 3 neighbourhood by luma.
class ZAVMaxValueFilter3x3 : public ZAVMinValueFilter3x3 {
public:
    const char* valueFunctionText() override;
};

// Each pixel's luma divided by the luma of its 3 x 3 maximum.
class ZAVSketchFilter : public ZAVImageFilterInterface {
public:
    bool init() override;
    void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) override;
    void setIntensity(float value) override;

private:
    ZAVMaxValueFilter3x3 m_maxValue;
    GLTexture m_intermediate;
    int m_intermediateWidth = -1;
    int m_intermediateHeight = -1;
};

}  // namespace ZAV
