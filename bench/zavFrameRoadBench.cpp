// The re-encoder's frame road at 1920x1080 (zav-movie filter, the video view's save), stage
// by stage, each timed with the CPU time of the whole process (llvmpipe draws on threads of
// its own) per frame:
//   BM_FrameUpload         a decoded video-range '420v' frame into the handler's plane textures
//   BM_FrameConvert        that and its conversion to RGB, with no look
//   BM_FrameLook/fold:1    that and the 5-step movie look, the conversion folded into the
//                          look's pass; fold:0 the conversion drawn apart, then the look
//   BM_FramePlanes/taken:0 the writer's planes pass over the look's result and its read-back;
//                          taken:1 the result read back as it is and coded on the CPU
//   BM_FrameCodedPairs     the look drawn over the frame's planes two pixels a fragment, coded
//                          as the movie is, read back and unpacked into the encoder's planes:
//                          the whole road of BM_FrameLook/fold:1 and BM_FramePlanes in one
// The whole road around the decoder and x264 is upload, look (with the conversion) and planes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "bench/zavBenchSupport.h"
#include "source/common/zavGLFunctions.h"
#include "source/common/zavGLName.h"
#include "source/common/zavImageFilter.h"
#include "source/common/zavShaderFunctions.h"
#include "source/filters/zavMutipleEffectFilter.h"
#include "platform/media/zavPixelBuffer.h"
#include "platform/media/zavTextureCache.h"
#include "ios/interfaces/core/zavVideoHandlerCV.h"
#include "ios/interfaces/movie/zavVideoFramePlanes.h"

namespace {

constexpr int kRoadW = 1920, kRoadH = 1080;
constexpr const char* kFrameRoadLook =
    "@curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @adjust contrast 1.1 @vignette 0.2 0.9 "
    "@adjust brightness 0.05";

// A video-range BT.709 frame like a decoded one: smooth shading with a fine grain.
std::shared_ptr<platform::PixelBuffer> decodedFrame() {
    auto frame = platform::PixelBuffer::create(kRoadW, kRoadH, platform::kPixelFormat420v);
    if (!frame) return nullptr;
    frame->setAttachment(platform::kAttachmentYCbCrMatrix, platform::kColorMatrixBT709);
    uint32_t noise = 12345;
    auto grain = [&noise] {
        noise = noise * 1664525u + 1013904223u;
        return int(noise >> 29) - 4;
    };
    for (int y = 0; y < kRoadH; ++y) {
        uint8_t* row = frame->baseAddress(0) + size_t(y) * frame->bytesPerRow(0);
        for (int x = 0; x < kRoadW; ++x)
            row[x] = uint8_t(std::clamp(16 + (x * 200 / kRoadW + y * 19 / kRoadH) + grain(), 16, 235));
    }
    for (int y = 0; y < frame->planeHeight(1); ++y) {
        uint8_t* row = frame->baseAddress(1) + size_t(y) * frame->bytesPerRow(1);
        for (int x = 0; x < frame->planeWidth(1); ++x) {
            row[2 * x] = uint8_t(128 + int(60 * std::sin(x * 0.01)));
            row[2 * x + 1] = uint8_t(128 + int(60 * std::cos(y * 0.013)));
        }
    }
    return frame;
}

// The handler as the re-encoder sets it up (chroma sampled nearest), with the look when asked.
struct Road {
    std::shared_ptr<platform::PixelBuffer> frame = decodedFrame();
    std::unique_ptr<ZAV::ZAVVideoHandlerCV> handler = std::make_unique<ZAV::ZAVVideoHandlerCV>();

    bool make(benchmark::State& state, bool look) {
        if (!zavbench::benchContext() || !frame || !handler->initHandler()) {
            state.SkipWithError("no GL context");
            return false;
        }
        handler->setChromaNearest(true);
        if (look) {
            auto filter = std::make_unique<ZAV::ZAVMutipleEffectFilter>();
            if (!filter->loadEffectString(kFrameRoadLook)) {
                state.SkipWithError("the look does not build");
                return false;
            }
            handler->addFilter(filter.release());
        }
        return true;
    }
};

void frameCounters(benchmark::State& state) {
    state.counters["fps"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FrameUpload(benchmark::State& state) {
    Road road;
    if (!road.make(state, false)) return;
    auto cache = platform::TextureCache::create(platform::GLContext::current());
    const auto& f = road.frame;
    for (auto _ : state) {
        auto luma = cache->createTextureFromImage(f, GL_TEXTURE_2D, GL_RED_EXT, kRoadW, kRoadH, GL_RED_EXT,
                                                  GL_UNSIGNED_BYTE, 0, nullptr);
        auto chroma = cache->createTextureFromImage(f, GL_TEXTURE_2D, GL_RG_EXT, f->planeWidth(1), f->planeHeight(1),
                                                    GL_RG_EXT, GL_UNSIGNED_BYTE, 1, nullptr);
        glFinish();
    }
    frameCounters(state);
}
BENCHMARK(BM_FrameUpload)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_FrameConvert(benchmark::State& state) {
    Road road;
    if (!road.make(state, false)) return;
    for (auto _ : state) {
        road.handler->processFrameWithPixelBuffer(road.frame);
        glFinish();
    }
    frameCounters(state);
}
BENCHMARK(BM_FrameConvert)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_FrameLook(benchmark::State& state) {
    Road road;
    if (!road.make(state, true)) return;
    const bool fold = state.range(0) != 0;
    for (auto _ : state) {
        if (fold) {
            road.handler->processFrameWithPixelBuffer(road.frame);
        } else {
            road.handler->updateFrameWithPixelBuffer(road.frame);
            road.handler->runFilters();
        }
        glFinish();
    }
    state.counters["folded"] = road.handler->conversionFolded() ? 1 : 0;
    frameCounters(state);
}
BENCHMARK(BM_FrameLook)
    ->ArgName("fold")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_FramePlanes(benchmark::State& state) {
    Road road;
    if (!road.make(state, true)) return;
    road.handler->processFrameWithPixelBuffer(road.frame);
    auto planes = ZAV::ZAVVideoFramePlanes::create(kRoadW, kRoadH);
    auto pool = planes ? planes->makeBufferPool() : nullptr;
    if (!pool) {
        state.SkipWithError("no planes pass");
        return;
    }
    const bool taken = state.range(0) != 0;
    for (auto _ : state) {
        if (taken)
            planes->take(road.handler->targetTexture());
        else
            planes->draw(road.handler->targetTexture());
        auto buffer = planes->takeBuffer(*pool);
        planes->readInto(*buffer);
    }
    frameCounters(state);
}
BENCHMARK(BM_FramePlanes)
    ->ArgName("taken")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_FrameCodedPairs(benchmark::State& state) {
    Road road;
    if (!road.make(state, true)) return;
    auto planes = ZAV::ZAVVideoFramePlanes::create(kRoadW, kRoadH);
    auto pool = planes ? planes->makeBufferPool() : nullptr;
    if (!pool) {
        state.SkipWithError("no planes");
        return;
    }
    GLfloat coding[3][4];
    ZAV::ZAVVideoFramePlanes::coding(coding);
    for (auto _ : state) {
        const GLuint pairs = road.handler->processFrameAsCodedPairs(road.frame, coding);
        if (!pairs) {
            state.SkipWithError("the look is not drawn in pairs");
            return;
        }
        glFinish();
        planes->takeCodedPairs(pairs);
        auto buffer = planes->takeBuffer(*pool);
        planes->readInto(*buffer);
    }
    frameCounters(state);
}
BENCHMARK(BM_FrameCodedPairs)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

namespace {

// What a full-frame pass costs on llvmpipe, by what its fragments do: 0 write a constant,
// 1 one nearest texel, 2 one linear sample, 3 four nearest texels, 4 four linear samples.
void BM_PassCost(benchmark::State& state) {
    if (!zavbench::benchContext()) {
        state.SkipWithError("no GL context");
        return;
    }
    static const char* const kBodies[] = {
        "gl_FragColor = vec4(0.2, 0.4, 0.6, 1.0);",
        "gl_FragColor = texture2D(nearest, t);",
        "gl_FragColor = texture2D(linear, t);",
        "gl_FragColor = (texture2D(nearest, t) + texture2D(nearest, t + d) + texture2D(nearest, t + 2.0 * d) + "
        "texture2D(nearest, t + 3.0 * d)) * 0.25;",
        "gl_FragColor = (texture2D(linear, t) + texture2D(linear, t + d) + texture2D(linear, t + 2.0 * d) + "
        "texture2D(linear, t + 3.0 * d)) * 0.25;",
    };
    const int kind = int(state.range(0));
    const std::string fragment = std::string(
                                     "precision highp float; varying vec2 textureCoordinate; uniform sampler2D "
                                     "nearest; uniform sampler2D linear; const vec2 d = vec2(1.0 / 1920.0, 0.0); "
                                     "void main() { vec2 t = textureCoordinate; ") +
                                 kBodies[kind] + " }";
    ZAV::ProgramObject program;
    glBindAttribLocation(program.programID(), 0, "vPosition");
    if (!program.initShaders(ZAV::zavDefaultVertexShader, fragment.c_str())) {
        state.SkipWithError("the program does not build");
        return;
    }
    const auto picture = zavbench::benchPicture(kRoadW, kRoadH);
    ZAV::GLTexture nearest(ZAV::zavCreateTextureFromBuffer(picture.data(), kRoadW, kRoadH, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0,
                                                           GL_NEAREST, GL_CLAMP_TO_EDGE));
    ZAV::GLTexture linear(ZAV::zavCreateTextureFromBuffer(picture.data(), kRoadW, kRoadH, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0,
                                                          GL_LINEAR, GL_CLAMP_TO_EDGE));
    ZAV::GLTexture target(ZAV::zavCreateTextureFromBuffer(nullptr, kRoadW, kRoadH, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0,
                                                          GL_NEAREST, GL_CLAMP_TO_EDGE));
    ZAV::GLFramebuffer framebuffer = ZAV::GLFramebuffer::generate();
    ZAV::GLBuffer quad(ZAV::zavCreateQuadVertexBuffer());
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.get(), 0);
    glViewport(0, 0, kRoadW, kRoadH);
    glUseProgram(program.programID());
    glUniform1i(glGetUniformLocation(program.programID(), "nearest"), 0);
    glUniform1i(glGetUniformLocation(program.programID(), "linear"), 1);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, linear.get());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, nearest.get());
    glBindBuffer(GL_ARRAY_BUFFER, quad.get());
    ZAV::zavEnableQuadAttribute();
    glDisable(GL_BLEND);
    for (auto _ : state) {
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        glFinish();
    }
    frameCounters(state);
}
BENCHMARK(BM_PassCost)
    ->ArgName("kind")
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
