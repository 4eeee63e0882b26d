// The movie writer's cost per 1080x1920 frame, in its stages. A cropped frame is
// drawn into the writer's BGRA pixel buffer (with glFinish), read back to the CPU
// and converted to YUV 4:2:0 there; an uncropped frame is coded into 4:2:0 planes
// on the GPU and read back as they are. The whole frame goes through the writer in
// offline mode (planes, read-back and x264 encoding): x264's share is the whole
// frame less the planes' draw and read-back.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <cstdio>
#include <string>

#include "zavBenchSupport.h"
#include "core/zavCVUtilTexture.h"
#include "zavGLFunctions.h"
#include "core/zavProcessingContext.h"
#include "movie/zavVideoFramePlanes.h"
#include "movie/zavVideoWriter.h"

namespace {

constexpr int kWidth = 1080;
constexpr int kHeight = 1920;

GLuint pictureTexture() {
    const std::vector<uint8_t> picture = zavbench::benchPicture(kWidth, kHeight);
    return ZAV::zavCreateTextureFromBuffer(picture.data(), kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0,
                                           GL_LINEAR, GL_CLAMP_TO_EDGE);
}

// The picture as a texture, the writer's pixel-buffer target and the drawer
// that copies one into the other, on the bench's GL context.
struct DrawScene {
    GLuint texture = 0;
    std::shared_ptr<ZAV::ZAVCVUtilTextureWithFramebuffer> target;
    ZAV::VideoFrameDrawer* drawer = nullptr;

    // False (with the reason given to the state) when the scene cannot be made.
    bool make(benchmark::State& state) {
        if (!zavbench::benchContext()) {
            state.SkipWithError("no GL context");
            return false;
        }
        texture = pictureTexture();
        target = ZAV::ZAVCVUtilTextureWithFramebuffer::makeCVTexture(kWidth, kHeight);
        drawer = ZAV::TextureDrawer::create<ZAV::VideoFrameDrawer>("VideoFrameDrawer");
        if (!target || !drawer) {
            state.SkipWithError("no pixel-buffer texture or drawer");
            return false;
        }
        return true;
    }

    ~DrawScene() {
        delete drawer;
        if (target) target->clear();
        if (texture) glDeleteTextures(1, &texture);
    }
};

void BM_WriterDraw(benchmark::State& state) {
    DrawScene scene;
    if (!scene.make(state)) return;
    for (auto _ : state) {
        scene.target->bindTextureFramebuffer();
        glDisable(GL_BLEND);
        scene.drawer->drawTexture(scene.texture);
        glFinish();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriterDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriterReadBack(benchmark::State& state) {
    DrawScene scene;
    if (!scene.make(state)) return;
    for (auto _ : state) {
        state.PauseTiming();
        scene.target->bindTextureFramebuffer();
        scene.drawer->drawTexture(scene.texture);  // new GL contents, so that the lock reads them back
        glFinish();
        state.ResumeTiming();
        scene.target->mapBuffer(platform::kPixelBufferLockReadOnly);
        scene.target->unmapBuffer(platform::kPixelBufferLockReadOnly);
    }
}
BENCHMARK(BM_WriterReadBack)->Unit(benchmark::kMillisecond);

void BM_WriterConvert(benchmark::State& state) {
    const std::vector<uint8_t> bgra = zavbench::benchPicture(kWidth, kHeight);
    std::vector<uint8_t> yuv(size_t(kWidth) * kHeight * 3 / 2);
    SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    const uint8_t* src[1] = {bgra.data()};
    const int srcStride[1] = {kWidth * 4};
    uint8_t* dst[3] = {yuv.data(), yuv.data() + size_t(kWidth) * kHeight,
                       yuv.data() + size_t(kWidth) * kHeight * 5 / 4};
    const int dstStride[3] = {kWidth, kWidth / 2, kWidth / 2};
    for (auto _ : state) benchmark::DoNotOptimize(sws_scale(sws, src, srcStride, 0, kHeight, dst, dstStride));
    sws_freeContext(sws);
}
BENCHMARK(BM_WriterConvert)->Unit(benchmark::kMillisecond);

// The planes pass: arg 0 the draw (with glFinish), 1 the draw and the read-back of the planes.
void BM_WriterPlanes(benchmark::State& state) {
    if (!zavbench::benchContext()) {
        state.SkipWithError("no GL context");
        return;
    }
    const GLuint texture = pictureTexture();
    auto planes = ZAV::ZAVVideoFramePlanes::create(kWidth, kHeight);
    auto buffer = planes ? planes->makeBuffer() : nullptr;
    if (!buffer) {
        state.SkipWithError("no planes pass");
        glDeleteTextures(1, &texture);
        return;
    }
    const bool readBack = state.range(0) != 0;
    for (auto _ : state) {
        planes->draw(texture);
        if (readBack)
            planes->readInto(*buffer);
        else
            glFinish();
    }
    planes.reset();
    glDeleteTextures(1, &texture);
}
BENCHMARK(BM_WriterPlanes)->ArgName("readback")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriterWholeFrame(benchmark::State& state) {
    auto producer = ZAV::ZAVSharedGLContext::createGlobalSharedContext();
    GLuint texture = 0;
    producer->syncProcessingQueue([&] {
        producer->makeCurrent();
        texture = pictureTexture();
        glFlush();
    });
    char dir[] = "/tmp/zav-writer-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string path = std::string(dir) + "/bench.mp4";
    auto writer = ZAV::ZAVVideoWriter::initWithMovieURL(path, {double(kWidth), double(kHeight)}, "mp4",
                                                        nlohmann::json{{"EncodingLiveVideo", false}});
    writer->setHasAudioTrack(false);
    writer->startRecording();
    int64_t frame = 0;
    for (auto _ : state) {
        producer->syncProcessingQueue([&] {
            producer->makeCurrent();
            writer->processFrameWithTexture(texture, platform::MediaTime::make(frame++, 30));
        });
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    writer->finishRecording();
    writer.reset();
    std::remove(path.c_str());
    rmdir(dir);
    producer->syncProcessingQueue([&] {
        producer->makeCurrent();
        glDeleteTextures(1, &texture);
    });
}
BENCHMARK(BM_WriterWholeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
