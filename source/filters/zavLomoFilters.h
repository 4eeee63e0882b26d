#pragma once
// Lomo, colour-scale and colour-multiply filters. The lomo filters combine a
// luma-based saturation, a contrast stretch measured from the image's own
// histogram and a darkening vignette; the curve variants then apply a tone
// curve in the same pass. The colour-scale filter does the saturation and the
// stretch only; the colour-multiply filter multiplies by a scalar, a vector or
// a 3x3 matrix.

#include <cstdint>
#include <vector>

#include "source/filters/zavCurveFilters.h"
#include "source/common/zavImageFilter.h"

namespace ZAV {

class ZAVImageHandlerInterface;

using ZAVColorHistogram = uint32_t[256][3];

// Dark and light level (0..1) cutting off the given fractions of all colour
// samples (three per pixel) at each end.
void zavComputeLevelPoints(const ZAVColorHistogram hist, uint64_t count, float low, float high, float& dark,
                           float& light);
// The automatic contrast stretch (dark, range) for the clip fractions: widens
// the fractions step by step until the range is at least 0.05, else (0, 1).
void zavAutoColorScaleFromHistogram(const ZAVColorHistogram hist, uint64_t count, float clipLow, float clipHigh,
                                    float& dark, float& range);

// Reads the image bound to the framebuffer and measures its stretch. The
// read-back buffer is kept from frame to frame.
class ZAVAutoColorScale {
public:
    // Returns (dark, range) and multiplies the saturation by the range; (0, 1) and
    // the saturation unchanged when the setting is off or the read-back is impossible.
    void compute(int width, int height, float clipLow, float clipHigh, float& saturation, float& dark, float& range);

private:
    std::vector<uint8_t> m_pixels;
    ZAVColorHistogram m_hist = {};
};

// The shared render: program, source, uniform list, automatic scale, uniforms, draw.
struct ZAVColorScaleState {
    float clipLow = -1.0f;
    float clipHigh = -1.0f;
    float saturation = 1.0f;
    ZAVAutoColorScale autoScale;
};

class ZAVLomoFilter : public ZAVImageFilterInterface {
public:
    static ZAVLomoFilter* create() { return createFilter<ZAVLomoFilter>(); }
    bool init() override;
    void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) override;
    void setIntensity(float x) override;
    void setVignette(float start, float range);
    void setColorScale(float low, float high) { m_scale.clipLow = low, m_scale.clipHigh = high; }
    void setSaturation(float s) { m_scale.saturation = s; }

protected:
    virtual const char* fragmentShaderText() const;
    ZAVColorScaleState m_scale;
};

// Vignette falls off linearly (1 - p) instead of by 1 - p².
class ZAVLomoLinearFilter : public ZAVLomoFilter {
public:
    static ZAVLomoLinearFilter* create() { return createFilter<ZAVLomoLinearFilter>(); }

protected:
    const char* fragmentShaderText() const override;
};

// Curve lomo with the table in the uniform array "curveArray".
class ZAVLomoWithCurveFilter : public ZAVMoreCurveFilter {
public:
    static ZAVLomoWithCurveFilter* create() { return createFilter<ZAVLomoWithCurveFilter>(); }
    bool init() override;
    void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) override;
    void flush() override;
    void setVignette(float start, float range);
    void setColorScale(float low, float high) { m_scale.clipLow = low, m_scale.clipHigh = high; }
    void setSaturation(float s) { m_scale.saturation = s; }

protected:
    virtual const char* fragmentShaderText() const;
    ZAVColorScaleState m_scale;
};

class ZAVLomoWithCurveLinearFilter : public ZAVLomoWithCurveFilter {
public:
    static ZAVLomoWithCurveLinearFilter* create() { return createFilter<ZAVLomoWithCurveLinearFilter>(); }

protected:
    const char* fragmentShaderText() const override;
};

// Curve lomo with the table in a 256x1 texture (nearest sampling).
class ZAVLomoWithCurveTexFilter : public ZAVLomoWithCurveFilter {
public:
    static ZAVLomoWithCurveTexFilter* create() { return createFilter<ZAVLomoWithCurveTexFilter>(); }
    bool init() override;
    void flush() override;
    GLuint curveTexture() const { return m_texture.get(); }

protected:
    const char* fragmentShaderText() const override;
    GLTexture m_texture;
};

class ZAVLomoWithCurveTexLinearFilter : public ZAVLomoWithCurveTexFilter {
public:
    static ZAVLomoWithCurveTexLinearFilter* create() { return createFilter<ZAVLomoWithCurveTexLinearFilter>(); }

protected:
    const char* fragmentShaderText() const override;
};

class ZAVColorScaleFilter : public ZAVImageFilterInterface {
public:
    static ZAVColorScaleFilter* create() { return createFilter<ZAVColorScaleFilter>(); }
    bool init() override;
    void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) override;
    void setColorScale(float low, float high) { m_scale.clipLow = low, m_scale.clipHigh = high; }
    // A negative saturation leaves the uniform at its last value.
    void setSaturation(float s) { m_scale.saturation = s; }

private:
    ZAVColorScaleState m_scale;
};

class ZAVColorMulFilter : public ZAVImageFilterInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    enum Mode { kFloat = 0, kVec3 = 1, kMat3 = 2 };
    // Builds the program for mode 0 (float), 1 (vec3) or 2 (mat3).
    bool initWithMode(int mode);
    void setFLT(float x);
    void setVEC(float r, float g, float b);
    // Nine floats, sent as they are (not transposed): out.r = dot(rgb, m[0..2]) and so on.
    void setMAT(const float* m);
};

}  // namespace ZAV
