/*
 * Gives every benchmark one GL context and a deterministic RGBA test picture to upload. The
 * context is made on first use and made current again on each call.
 */
#pragma once
// Shared set-up for the benchmarks: a current context and a loaded handler.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gl/zavGLContext.h"
#include "source/common/zavImageHandler.h"

namespace zavbench {

inline std::shared_ptr<platform::GLContext> benchContext() {
    static std::shared_ptr<platform::GLContext> context = [] {
        // A failed create leaves the static pointer empty for the whole run, so every later call
        // also returns empty.
        auto c = platform::GLContext::create();
        if (c) c->makeCurrent();
        return c;
    }();
    if (context) context->makeCurrent();
    return context;
}

inline std::vector<uint8_t> benchPicture(int w, int h) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = &p[(static_cast<size_t>(y) * w + x) * 4];
            // Red ramps across the picture, green ramps down it, and blue is x XOR y. For w =
            // 1920, x = 960 gives red 960 * 255 / 1920 = 127.
            q[0] = static_cast<uint8_t>(x * 255 / w);
            q[1] = static_cast<uint8_t>(y * 255 / h);
            q[2] = static_cast<uint8_t>((x ^ y) & 255);
            q[3] = 255;
        }
    return p;
}

}  // namespace zavbench
