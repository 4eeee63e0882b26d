#pragma once
// Curve filters: a 256-entry (r, g, b) tone table applied per channel, through
// a 256x1 texture (ZAVCurveTexFilter, ZAVMoreCurveTexFilter) or a uniform
// array (ZAVFastAdjustRGBFilter, the base of the CPU-curve tone filters).

#include <GLES2/gl2.h>

#include "source/filters/zavCurveMath.h"
#include "source/common/zavImageFilter.h"

namespace ZAV {

// The replacing curve setters over a table (empty until first set).
class ZAVCurveInterface {
public:
    virtual ~ZAVCurveInterface() = default;

    virtual bool setPointsRGB(const ZAVCurvePoint* r, int rCount, const ZAVCurvePoint* g, int gCount,
                              const ZAVCurvePoint* b, int bCount);
    virtual bool setPoints(const ZAVCurvePoint* points, int count);
    virtual bool setPointsR(const ZAVCurvePoint* points, int count);
    virtual bool setPointsG(const ZAVCurvePoint* points, int count);
    virtual bool setPointsB(const ZAVCurvePoint* points, int count);
    virtual bool setCurveArrays(const float* r, int rCount, const float* g, int gCount, const float* b, int bCount);

    const ZAVCurveTable& curveTable() const { return m_curve; }

protected:
    bool setPointsChannel(const ZAVCurvePoint* points, int count, int channel);
    void resetCurve() { m_curve = zavIdentityCurve(); }

    ZAVCurveTable m_curve;
};

// Uploads the table as the 256x1 RGB texture: a sub-image into the existing
// texture, or a new texture with the given filtering.
void zavUploadCurveTexture(ZAVCurveTable& table, GLTexture& texture, GLenum filter);

// The fragment text shared by the texture curve filters.
extern const char* const zavCurveTextureFragmentShader;

class ZAVCurveTexFilter : public ZAVImageFilterInterface, public ZAVCurveInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    static ZAVCurveTexFilter* create() { return createFilter<ZAVCurveTexFilter>(); }

    bool init() override;
    bool setPointsRGB(const ZAVCurvePoint* r, int rCount, const ZAVCurvePoint* g, int gCount, const ZAVCurvePoint* b,
                      int bCount) override;
    bool setPoints(const ZAVCurvePoint* points, int count) override;
    bool setPointsR(const ZAVCurvePoint* points, int count) override;
    bool setPointsG(const ZAVCurvePoint* points, int count) override;
    bool setPointsB(const ZAVCurvePoint* points, int count) override;
    bool setCurveArrays(const float* r, int rCount, const float* g, int gCount, const float* b, int bCount) override;

    // Replaces the curve texture (deleting a different one held before); the filter owns it.
    void setCurveTexture(GLuint texture);
    GLuint curveTexture() const { return m_texture.get(); }
    void uploadCurveTexture() { zavUploadCurveTexture(m_curve, m_texture, GL_LINEAR); }

protected:
    GLTexture m_texture;
};

// Composing curve base: the push setters apply a curve after the current one
// and never reset on bad input; flush sends the table to the GPU.
class ZAVMoreCurveFilter : public ZAVImageFilterInterface, public ZAVCurveInterface {
public:
    virtual void flush() = 0;

    void pushPointsR(const ZAVCurvePoint* points, int count) { pushChannel(points, count, 0); }
    void pushPointsG(const ZAVCurvePoint* points, int count) { pushChannel(points, count, 1); }
    void pushPointsB(const ZAVCurvePoint* points, int count) { pushChannel(points, count, 2); }
    void pushPoints(const ZAVCurvePoint* points, int count);
    void pushPointsRGB(const ZAVCurvePoint* r, int rCount, const ZAVCurvePoint* g, int gCount,
                       const ZAVCurvePoint* b, int bCount);

private:
    void pushChannel(const ZAVCurvePoint* points, int count, int channel);
};

class ZAVMoreCurveTexFilter : public ZAVMoreCurveFilter {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    static ZAVMoreCurveTexFilter* create() { return createFilter<ZAVMoreCurveTexFilter>(); }

    bool init() override;
    // Sends the table: as a texture (curveTexture) and as the value the texture gives at
    // each of the 256 levels, which the filter's pass looks up by level (on a renderer that
    // runs shaders on the CPU, a lookup in a uniform array costs a fraction of a texture read).
    void flush() override;
    GLuint curveTexture() const { return m_texture.get(); }

private:
    GLTexture m_texture;
};

// Base of the CPU-curve tone filters: one 256-entry table for all three
// channels, sent as the float array "curveArrayRGB".
class ZAVFastAdjustRGBFilter : public ZAVImageFilterInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    bool init() override;
    void resetCurve();
    void assignCurveArray();
    const ZAVCurveChannel& curve() const { return m_curveRGB; }

protected:
    ZAVCurveChannel m_curveRGB;
};

}  // namespace ZAV
