#pragma once
// Blur, detail and beautify filters: skin smoothing, the two-pass bilateral
// blur and its repeating wrapper, bloom, clarity, the nine-tap sharpen/blur
// and the pyramid blur through a chain of reduced-size textures.

#include "source/common/zavImageFilter.h"

namespace ZAV {

class ZAVBeautifyFilter : public ZAVImageFilterInterface {
public:
    bool init() override;
    // |v| < 0.05 counts as 0: the filter then draws nothing.
    void setIntensity(float v) override;
    void setImageStep(float width, float height, float scale);
    void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) override;
    float intensity() const { return m_intensity; }

private:
    float m_intensity = 0.0f;
};

class ZAVBilateralBlurFilter : public ZAVAdvancedEffectTwoStepFilterHelper {
public:
    bool init() override;
    // blurSamplerScale = s / 4.
    virtual void setBlurScale(float s);
    void setDistanceNormalizationFactor(float f);
};

class ZAVBilateralWrapperFilter : public ZAVImageFilterInterface {
public:
    // Repeat counts above this are treated as this.
    static constexpr int kMaxRepeatCount = 16;

    bool init() override;
    void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) override;

    // The radius factor: the inner blur scale is min(width, height) / (200 * 2^(-scale / 50)).
    void setBlurScale(float scale) { m_blurScale = scale; }
    void setRepeatCount(int count);
    float blurScale() const { return m_blurScale; }
    int repeatCount() const { return m_repeatCount; }
    ZAVBilateralBlurFilter* bilateralFilter() { return m_filter.get(); }

private:
    std::unique_ptr<ZAVBilateralBlurFilter> m_filter;
    float m_blurScale = 0.0f;
    int m_repeatCount = 1;
};

// Bloom and clarity sample a circle of `direction` angles by `quality` radii;
// both counts are kept within these bounds.
constexpr float kZAVMaxBlurQuality = 64.0f;
constexpr float kZAVMaxBlurDirection = 64.0f;

class ZAVBloomFilter : public ZAVImageFilterInterface {
public:
    bool init() override;
    void setIntensity(float v) override;
    void setBlurSize(float v);
    void setThreshold(float v);
    void setQuality(float v);    // clamped to 0..64
    void setDirection(float v);  // clamped to 1..64
};

class ZAVClarityFilter : public ZAVImageFilterInterface {
public:
    bool init() override;
    // The sign picks softening (< 0) or local contrast (> 0); the magnitude is the radius.
    void setIntensity(float v) override;
    void setQuality(float v);    // clamped to 0..64
    void setDirection(float v);  // clamped to 1..64
};

class ZAVSharpenBlurSimpleFilter : public ZAVImageFilterInterface {};

class ZAVSharpenBlurSimpleBetterFilter : public ZAVSharpenBlurSimpleFilter {
public:
    static ZAVSharpenBlurSimpleBetterFilter* create() { return createFilter<ZAVSharpenBlurSimpleBetterFilter>(); }
    bool init() override;
    // 1 leaves the image unchanged, above 1 sharpens, below 1 blurs.
    void setIntensity(float v) override;
    void setSharpen(float v);
    void setBlur(float v);
};

class ZAVLerpblurFilter : public ZAVImageFilterInterface {
public:
    static constexpr int kMaxLevels = 12;

    ZAVLerpblurFilter();  // makes the framebuffer: needs a current context
    bool init() override;
    void setIntensity(float x) override;
    void setLevelCount(int n);
    void setSampleScaling(float s);
    void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) override;

    int levelCount() const { return m_levelCount; }
    float sampleScaling() const { return m_sampleScaling; }
    struct Level {
        GLTexture texture;
        int width = 0;
        int height = 0;
    };
    const Level& level(int i) const { return m_levels[i]; }

private:
    void rebuildLevels(int width, int height);
    void releaseLevels();

    Level m_levels[kMaxLevels] = {};
    int m_targetWidth = 0;
    int m_targetHeight = 0;
    int m_levelCount = 0;
    float m_sampleScaling = 1.0f;
    bool m_stale = false;
    GLFramebuffer m_framebuffer;
};

ZAVBeautifyFilter* createBeautifyFilter();
ZAVLerpblurFilter* createLerpblurFilter();

}  // namespace ZAV
