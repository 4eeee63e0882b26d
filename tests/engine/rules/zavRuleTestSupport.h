#pragma once
// A fake texture-load function for effect-rule tests: every name loads as a small
// solid texture, except names containing "missing".

#include <GLES2/gl2.h>

#include <cstring>

#include "tests/support/zavTestSupport.h"

namespace zavtest {

constexpr int kFakeTextureWidth = 16;
constexpr int kFakeTextureHeight = 8;
constexpr std::array<int, 4> kFakeTextureColour = {64, 128, 192, 255};

inline GLuint fakeTextureLoader(const char* name, GLint* width, GLint* height, void*) {
    if (!name || std::strstr(name, "missing")) return 0;
    const Pixels p = makeImage(kFakeTextureWidth, kFakeTextureHeight, [](int, int) { return kFakeTextureColour; });
    const GLuint t = uploadRGBA(p, kFakeTextureWidth, kFakeTextureHeight, GL_LINEAR);
    if (width) *width = kFakeTextureWidth;
    if (height) *height = kFakeTextureHeight;
    return t;
}

}  // namespace zavtest
