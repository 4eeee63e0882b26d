#pragma once
// Runs filters over small images in an image handler and reads the result back.

#include <array>
#include <cmath>

#include "source/common/zavImageHandler.h"
#include "tests/support/zavTestSupport.h"

namespace zavtest {

// A handler loaded with an RGBA image; run() applies a filter once and reads the result.
struct FilterRunner {
    ZAV::ZAVImageHandler handler;
    int width, height;

    FilterRunner(const Pixels& image, int w, int h) : width(w), height(h) {
        EXPECT_TRUE(handler.initWithRawBufferData(image.data(), w, h, 3, true));
    }
    Pixels result() {
        Pixels out(static_cast<size_t>(width) * height * 4);
        EXPECT_TRUE(handler.readResultPixels(out.data(), 3));
        return out;
    }
    // Reloads the original image and runs the filter once.
    Pixels run(ZAV::ZAVImageFilterInterfaceAbstract* filter) {
        handler.revertToSource(true);
        EXPECT_TRUE(handler.runSingleFilter(filter));
        return result();
    }
    // Runs the filter once more over the current result.
    Pixels runAgain(ZAV::ZAVImageFilterInterfaceAbstract* filter) {
        EXPECT_TRUE(handler.runSingleFilter(filter));
        return result();
    }
};

inline int unitByte(float v) {
    if (!(v == v)) return -1;  // NaN never matches
    v = std::fmin(std::fmax(v, 0.0f), 1.0f);
    return static_cast<int>(std::lround(v * 255.0f));
}

inline std::array<int, 4> px(const Pixels& p, int w, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * w + x) * 4;
    return {p[i], p[i + 1], p[i + 2], p[i + 3]};
}

}  // namespace zavtest
