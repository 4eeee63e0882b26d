/*
 * Declares shader filters that all derive from ZAVImageFilterInterface and share one pattern: a
 * static create() forwarding to createFilter<T>(), an init() override, and pixelFragmentText()
 * returning fragmentText(). The remaining public methods take each effect's parameters, as single
 * floats, six per-colour values or four values per range. ZAVLookupFilter alone also overrides
 * renderToTarget and pixelSamplerTexture and keeps a texture of its own in a GLTexture member.
 */
#pragma once
// Colour adjustment filters: hue rotation, saturation (plain, HSL and six-colour
// HSV), midtone colour balance, monochrome mix, selective colour and a 512x512
// colour lookup table.

#include "source/common/zavImageFilter.h"

namespace ZAV {

class ZAVHueAdjustFilter : public ZAVImageFilterInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    static ZAVHueAdjustFilter* create() { return createFilter<ZAVHueAdjustFilter>(); }
    bool init() override;
    void setHue(float radians);
};

class ZAVSaturationFilter : public ZAVImageFilterInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    static ZAVSaturationFilter* create() { return createFilter<ZAVSaturationFilter>(); }
    bool init() override;
    // Of these classes only this one takes its amount through the base's setIntensity override;
    // the others use named setters.
    void setIntensity(float x) override;
};

class ZAVSaturationHSLFilter : public ZAVImageFilterInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    static ZAVSaturationHSLFilter* create() { return createFilter<ZAVSaturationHSLFilter>(); }
    bool init() override;
    void setHue(float x);
    void setSaturation(float x);
    void setLuminance(float x);
};

class ZAVSaturationHSVFilter : public ZAVImageFilterInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    static ZAVSaturationHSVFilter* create() { return createFilter<ZAVSaturationHSVFilter>(); }
    bool init() override;
    // One value per colour range, given in the order red, green, blue, magenta, yellow, cyan.
    void setAdjustColors(float red, float green, float blue, float magenta, float yellow, float cyan);
};

class ZAVColorBalanceFilter : public ZAVImageFilterInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    static ZAVColorBalanceFilter* create() { return createFilter<ZAVColorBalanceFilter>(); }
    bool init() override;
    void setRedShift(float x);
    void setGreenShift(float x);
    void setBlueShift(float x);
};

class ZAVMonochromeFilter : public ZAVImageFilterInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    static ZAVMonochromeFilter* create() { return createFilter<ZAVMonochromeFilter>(); }
    bool init() override;
    void setRed(float x);
    void setGreen(float x);
    void setBlue(float x);
    void setCyan(float x);
    void setMagenta(float x);
    void setYellow(float x);
};

class ZAVSelectiveColorFilter : public ZAVImageFilterInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    static ZAVSelectiveColorFilter* create() { return createFilter<ZAVSelectiveColorFilter>(); }
    bool init() override;
    // Each sets its range's vec4 to (a + 1, b + 1, c + 1, d + 1).
    void setRed(float a, float b, float c, float d);
    void setGreen(float a, float b, float c, float d);
    void setBlue(float a, float b, float c, float d);
    void setCyan(float a, float b, float c, float d);
    void setMagenta(float a, float b, float c, float d);
    void setYellow(float a, float b, float c, float d);
    void setWhite(float a, float b, float c, float d);
    void setGray(float a, float b, float c, float d);
    void setBlack(float a, float b, float c, float d);

private:
    // Private helper taking a range's name and the four values; the nine public range setters
    // share its value signature.
    void setRange(const char* name, float a, float b, float c, float d);
};

class ZAVLookupFilter : public ZAVImageFilterInterface {
public:
    const char* pixelFragmentText() const override { return fragmentText(); }
    static ZAVLookupFilter* create() { return createFilter<ZAVLookupFilter>(); }
    bool init() override;
    // The only class in this header that overrides the draw step and the sampler lookup, as it
    // holds a texture besides the source.
    void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) override;
    // The filter owns the texture from then on (a different one held before is deleted).
    void setLookupTexture(GLuint texture);
    // Returns the held name without passing on ownership; the filter still deletes it.
    GLuint lookupTexture() const { return m_lookupTexture.get(); }
    GLuint pixelSamplerTexture(const char* name) override;

private:
    GLTexture m_lookupTexture;
};

}  // namespace ZAV
