// Applies "@adjust brightness 0.5" to a 4x2 dark grey picture with the zav engine
// and prints the first pixel before and after.
#include <cstdio>
#include <vector>

#include "platform/gl/zavGLContext.h"
#include "source/common/zavImageHandler.h"
#include "source/filters/zavMutipleEffectFilter.h"

int main() {
    auto context = platform::GLContext::create();
    // Both a context and making it current are needed before any engine call; either failing ends
    // the program with status 1.
    if (!context || !context->makeCurrent()) {
        std::fprintf(stderr, "zav-consumer: no OpenGL ES 2 context\n");
        return 1;
    }
    const int width = 4, height = 2;
    // Four bytes per pixel, every byte 64: for 4x2 that is 32 bytes of dark grey.
    std::vector<unsigned char> pixels(width * height * 4, 64);
    // Bytes 3, 7, 11 and so on are the fourth of each pixel; they become 255.
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;

    ZAV::ZAVImageHandler handler;
    if (!handler.initWithRawBufferData(pixels.data(), width, height, 3, false)) return 1;
    auto* look = new ZAV::ZAVMutipleEffectFilter();
    if (!look->loadEffectString("@adjust brightness 0.5")) {
        // The rule did not load, so the filter is deleted here before returning.
        delete look;
        return 1;
    }
    handler.addFilter(look);
    handler.runFilters();
    std::vector<unsigned char> result(handler.resultBufferLength(4));
    if (!handler.readResultPixels(result.data(), 3)) return 1;
    std::printf("zav-consumer: %d -> %d\n", pixels[0], result[0]);
    // Exit status 0 only when the first byte came out brighter than the 64 it started as.
    return result[0] > pixels[0] ? 0 : 1;
}
