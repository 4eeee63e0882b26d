#pragma once
// Tone adjustment filters: brightness, contrast, exposure, shadows and
// highlights, colour levels, white balance and a darkening vignette. Brightness,
// shadows/highlights and white balance also come as "Fast" variants that do
// their curve work on the CPU when a parameter is set.

#include "source/filters/zavCurveFilters.h"
#include "source/common/zavImageFilter.h"

namespace ZAV {

class ZAVBrightnessFilter : public ZAVImageFilterInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    static ZAVBrightnessFilter* create() { return createFilter<ZAVBrightnessFilter>(); }
    bool init() override;
    // |x| < 0.05 counts as 0: the filter then draws nothing.
    void setIntensity(float x) override;
    void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) override;
    float intensity() const { return m_intensity; }

private:
    float m_intensity = 0.0f;
};

class ZAVBrightnessFastFilter : public ZAVFastAdjustRGBFilter {
public:
    static ZAVBrightnessFastFilter* create() { return createFilter<ZAVBrightnessFastFilter>(); }
    bool init() override;
    void setIntensity(float x) override;
};

class ZAVContrastFilter : public ZAVImageFilterInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    static ZAVContrastFilter* create() { return createFilter<ZAVContrastFilter>(); }
    bool init() override;
    void setIntensity(float x) override;
};

class ZAVExposureFilter : public ZAVImageFilterInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    static ZAVExposureFilter* create() { return createFilter<ZAVExposureFilter>(); }
    bool init() override;
    void setIntensity(float x) override;
};

class ZAVShadowHighlightFilter : public ZAVImageFilterInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    static ZAVShadowHighlightFilter* create() { return createFilter<ZAVShadowHighlightFilter>(); }
    bool init() override;
    void setShadows(float x);
    void setHighlights(float x);
};

class ZAVShadowHighlightFastFilter : public ZAVFastAdjustRGBFilter {
public:
    static ZAVShadowHighlightFastFilter* create() { return createFilter<ZAVShadowHighlightFastFilter>(); }
    bool init() override;
    void setShadowsAndHighlights(float shadows, float highlights);

private:
    float m_shadows = 0.0f;
    float m_highlights = 0.0f;
};

class ZAVColorLevelFilter : public ZAVImageFilterInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    static ZAVColorLevelFilter* create() { return createFilter<ZAVColorLevelFilter>(); }
    bool init() override;
    void setLevel(float dark, float light);
    void setGamma(float gamma);
};

class ZAVWhiteBalanceFilter : public ZAVImageFilterInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    static ZAVWhiteBalanceFilter* create() { return createFilter<ZAVWhiteBalanceFilter>(); }
    bool init() override;
    // x = 0 is 6500 K; each unit is 5400 K.
    void setTemperature(float x);
    void setTint(float x);
};

class ZAVWhiteBalanceFastFilter : public ZAVImageFilterInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    static ZAVWhiteBalanceFastFilter* create() { return createFilter<ZAVWhiteBalanceFastFilter>(); }
    bool init() override;
    void setTemperatureAndTint(float temperature, float tint);

private:
    float m_temperature = 0.0f;
    float m_tint = 1.0f;
};

class ZAVVignetteFilter : public ZAVImageFilterInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    static ZAVVignetteFilter* create() { return createFilter<ZAVVignetteFilter>(); }
    bool init() override;
    void setVignetteCenter(float x, float y);
    void setVignette(float start, float range);
};

// Shadow and highlight tangents from the raw arguments.
float zavShadowsTangent(float x);
float zavHighlightsTangent(float x);
// The white-balance multiplier for a temperature in kelvin and a tint, in single precision.
void zavWhiteBalanceVector(float kelvin, float tint, float out[3]);

}  // namespace ZAV
