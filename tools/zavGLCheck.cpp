// Prints the renderer of the headless OpenGL ES 2 context and draws one pass.
#include <GLES2/gl2.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/dispatch/zavAddressSpace.h"
#include "platform/gl/zavGLContext.h"
#include "source/common/zavGLFunctions.h"
#include "source/common/zavGLName.h"
#include "zavVersion.h"

// Reads the command line before any GL work, then makes a headless context current, prints its
// strings and clears a 4x4 texture to check one offscreen draw; exit status 0 means that draw read
// back green with no GL error.
int main(int argc, char** argv) {
    platform::applyAddressSpaceSettings();
    bool optionsEnded = false;  // after "--", which it takes as every program does
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A "--" only stops option reading; the tool takes no positional arguments, so any later
        // argument, including a second "--", is refused as unknown below.
        if (arg == "--" && !optionsEnded) {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && (arg == "-h" || arg == "--help")) {
            std::printf("usage: zav-glcheck [--version] [-h|--help]\nPrints the vendor, renderer and version of the "
                        "headless OpenGL ES 2 context and checks one offscreen draw.\nExit status: 0 the draw works, "
                        "1 it does not or a bad command line.\n");
            return 0;
        }
        if (!optionsEnded && arg == "--version") {
            std::printf("zav-glcheck %s\n", ZAV_VERSION);
            return 0;
        }
        std::fprintf(stderr, "zav-glcheck: unknown argument %s (see zav-glcheck --help)\n", arg.c_str());
        return 1;
    }
    auto context = platform::GLContext::create();
    // A context that cannot be created or made current ends the run with status 1 before any GL
    // call.
    if (!context || !context->makeCurrent()) {
        std::fprintf(stderr, "zav-glcheck: no OpenGL ES 2 context\n");
        return 1;
    }
    std::printf("GL_VENDOR: %s\nGL_RENDERER: %s\nGL_VERSION: %s\n", glGetString(GL_VENDOR),
                glGetString(GL_RENDERER), glGetString(GL_VERSION));
    bool ok = false;
    {
        // The names go before the context does.
        ZAV::GLTexture texture(ZAV::zavCreateTextureFromBuffer(nullptr, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0,
                                                               GL_NEAREST, GL_CLAMP_TO_EDGE));
        ZAV::GLFramebuffer fb = ZAV::GLFramebuffer::generate();
        glBindFramebuffer(GL_FRAMEBUFFER, fb.get());
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.get(), 0);
        // The viewport matches the 4x4 texture, so the clear covers every pixel read back.
        glViewport(0, 0, 4, 4);
        glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // 64 bytes hold 4x4 pixels of 4 RGBA bytes each.
        std::vector<unsigned char> px(64);
        glReadPixels(0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        // Only the first pixel is checked: after the clear to (0, 1, 0, 1), its red byte must be 0
        // and its green byte 255; the GL error check runs only when both hold, because && stops
        // early.
        ok = px[1] == 255 && px[0] == 0 && !ZAV_REPORT_GL_ERRORS("zav-glcheck");
    }
    std::printf("offscreen draw: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
