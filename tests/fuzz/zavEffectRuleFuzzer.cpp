// Fuzzes the effect-rule language: each input is parsed by
// ZAVMutipleEffectFilter::loadEffectString with a fake texture loader, and the
// resulting look is rendered over a small image at two intensities.

#include <GLES2/gl2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl/zavGLContext.h"
#include "source/common/zavImageHandler.h"
#include "source/common/zavLog.h"
#include "source/filters/zavMutipleEffectFilter.h"

namespace {

constexpr int kWidth = 16;
constexpr int kHeight = 12;

// Every name loads as a 4 x 4 texture, except names starting with "x".
GLuint fakeTextureLoader(const char* name, GLint* width, GLint* height, void*) {
    if (!name || name[0] == 'x') return 0;
    std::vector<uint8_t> pixels(4 * 4 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + static_cast<uint8_t>(name[0]));
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (width) *width = 4;
    if (height) *height = 4;
    return t;
}

struct Setup {
    std::shared_ptr<platform::GLContext> context;
    std::unique_ptr<ZAV::ZAVImageHandler> handler;
};

Setup& setup() {
    static Setup s = [] {
        Setup made;
        made.context = platform::GLContext::create();
        if (!made.context || !made.context->makeCurrent()) {
            std::fprintf(stderr, "no OpenGL ES 2 context\n");
            std::abort();
        }
        // The engine's messages are expected for most inputs; keep the output readable.
        if (!std::getenv("ZAV_FUZZ_VERBOSE")) ZAV::zavSetLogSink([](const std::string&) {});
        std::vector<uint8_t> image(kWidth * kHeight * 4);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13);
        made.handler = std::make_unique<ZAV::ZAVImageHandler>();
        if (!made.handler->initWithRawBufferData(image.data(), kWidth, kHeight, 3, true)) std::abort();
        return made;
    }();
    return s;
}

}  // namespace

// The context and the handler are made once, before the first input, so that
// per-input leak checks see only what an input allocates.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup& s = setup();
    s.context->makeCurrent();
    const std::string rule(reinterpret_cast<const char*>(data), size);

    auto* effect = new ZAV::ZAVMutipleEffectFilter();
    effect->setTextureLoader(&fakeTextureLoader, nullptr);
    if (!effect->loadEffectString(rule.c_str())) {
        delete effect;
        while (glGetError() != GL_NO_ERROR) {
        }
        return 0;
    }
    ZAV::ZAVImageHandler& handler = *s.handler;
    handler.addFilter(effect);  // unpacked looks hand over their filters
    std::vector<uint8_t> out(kWidth * kHeight * 4);
    for (float intensity : {1.0f, 0.5f}) {
        for (ZAV::ZAVImageFilterInterfaceAbstract* f : handler.filters()) f->setIntensity(intensity);
        handler.revertToSource(true);
        handler.runFilters();
        handler.readResultPixels(out.data(), 3);
    }
    handler.clearFilters(true);
    while (glGetError() != GL_NO_ERROR) {
    }
    return 0;
}
