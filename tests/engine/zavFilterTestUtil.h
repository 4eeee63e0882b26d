#pragma once
// Helpers for filter tests: a fixture image of reference colours, running one
// filter through an image handler, and comparing with a CPU reference.

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "source/common/zavImageHandler.h"
#include "tests/support/zavTestSupport.h"

namespace zavtest {

struct RGBA {
    float r, g, b, a;
};

// Black, white, greys, primaries, secondaries, then a ramp of mixed colours.
inline std::array<int, 4> fixtureColor(int index) {
    static const int kNamed[][4] = {
        {0, 0, 0, 255},     {255, 255, 255, 255}, {64, 64, 64, 255},  {128, 128, 128, 255}, {191, 191, 191, 255},
        {255, 0, 0, 255},   {0, 255, 0, 255},     {0, 0, 255, 255},   {0, 255, 255, 255},   {255, 0, 255, 255},
        {255, 255, 0, 255}, {200, 120, 40, 255},  {30, 90, 200, 128}, {10, 240, 130, 255},
    };
    constexpr int kNamedCount = sizeof(kNamed) / sizeof(kNamed[0]);
    if (index < kNamedCount) return {kNamed[index][0], kNamed[index][1], kNamed[index][2], kNamed[index][3]};
    const int i = index - kNamedCount;
    return {(i * 7) % 256, (i * 53 + 17) % 256, (i * 101 + 200) % 256, 255};
}

inline Pixels fixtureImage(int width, int height) {
    return makeImage(width, height, [&](int x, int y) { return fixtureColor(y * width + x); });
}

// Loads the pixels into a handler, runs the filter once and reads the result back.
inline Pixels runFilterOn(ZAV::ZAVImageFilterInterfaceAbstract* filter, const Pixels& in, int width, int height) {
    ZAV::ZAVImageHandler handler;
    EXPECT_TRUE(handler.initWithRawBufferData(in.data(), width, height, 3, false));
    EXPECT_TRUE(handler.runSingleFilter(filter));
    Pixels out(static_cast<size_t>(width) * height * 4);
    EXPECT_TRUE(handler.readResultPixels(out.data(), 3));
    return out;
}

inline uint8_t toByte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return static_cast<uint8_t>(std::lround(v * 255.0f));
}

// The CPU reference: (source colour in 0..1, x, y) -> expected colour (clamped on output).
using Reference = std::function<RGBA(RGBA, int, int)>;

inline Pixels referenceImage(const Pixels& in, int width, int height, const Reference& ref) {
    Pixels out(in.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = (static_cast<size_t>(y) * width + x) * 4;
            const RGBA c{in[i] / 255.0f, in[i + 1] / 255.0f, in[i + 2] / 255.0f, in[i + 3] / 255.0f};
            const RGBA o = ref(c, x, y);
            out[i] = toByte(o.r);
            out[i + 1] = toByte(o.g);
            out[i + 2] = toByte(o.b);
            out[i + 3] = toByte(o.a);
        }
    return out;
}

// Runs the filter over the fixture image and compares with the reference.
inline ::testing::AssertionResult filterMatches(ZAV::ZAVImageFilterInterfaceAbstract* filter, const Reference& ref,
                                                int tolerance, int width = 16, int height = 16) {
    const Pixels in = fixtureImage(width, height);
    const Pixels out = runFilterOn(filter, in, width, height);
    return imagesNear(out, referenceImage(in, width, height, ref), width, height, tolerance);
}

inline float lumaOf(const RGBA& c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

}  // namespace zavtest
