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
#include <memory>
#include <string>

#include "bench/zavBenchSupport.h"
#include "platform/media/zavFFmpegSupport.h"
#include "ios/interfaces/core/zavCVUtilTexture.h"
#include "source/common/zavGLFunctions.h"
#include "source/common/zavGLName.h"
#include "ios/interfaces/core/zavProcessingContext.h"
#include "ios/interfaces/movie/zavVideoFramePlanes.h"
#include "ios/interfaces/movie/zavVideoWriter.h"

namespace {

constexpr int kWriterWidth = 1080;
constexpr int kWriterHeight = 1920;

GLuint pictureTexture() {
    const std::vector<uint8_t> picture = zavbench::benchPicture(kWriterWidth, kWriterHeight);
    return ZAV::zavCreateTextureFromBuffer(picture.data(), kWriterWidth, kWriterHeight, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0,
                                           GL_LINEAR, GL_CLAMP_TO_EDGE);
}

// The picture as a texture, the writer's pixel-buffer target and the drawer
// that copies one into the other, on the bench's GL context.
struct DrawScene {
    ZAV::GLTexture texture;
    std::shared_ptr<ZAV::ZAVCVUtilTextureWithFramebuffer> target;
    std::unique_ptr<ZAV::VideoFrameDrawer> drawer;

    // False (with the reason given to the state) when the scene cannot be made.
    bool make(benchmark::State& state) {
        if (!zavbench::benchContext()) {
            state.SkipWithError("no GL context");
            return false;
        }
        texture.reset(pictureTexture());
        target = ZAV::ZAVCVUtilTextureWithFramebuffer::makeCVTexture(kWriterWidth, kWriterHeight);
        drawer.reset(ZAV::TextureDrawer::create<ZAV::VideoFrameDrawer>("VideoFrameDrawer"));
        if (!target || !drawer) {
            state.SkipWithError("no pixel-buffer texture or drawer");
            return false;
        }
        return true;
    }

    ~DrawScene() {
        drawer.reset();
        if (target) target->clear();
    }
};

void BM_WriterDraw(benchmark::State& state) {
    DrawScene scene;
    if (!scene.make(state)) return;
    for (auto _ : state) {
        scene.target->bindTextureFramebuffer();
        glDisable(GL_BLEND);
        scene.drawer->drawTexture(scene.texture.get());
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
        scene.drawer->drawTexture(scene.texture.get());  // new GL contents, so that the lock reads them back
        glFinish();
        state.ResumeTiming();
        scene.target->mapBuffer(platform::kPixelBufferLockReadOnly);
        scene.target->unmapBuffer(platform::kPixelBufferLockReadOnly);
    }
}
BENCHMARK(BM_WriterReadBack)->Unit(benchmark::kMillisecond);

void BM_WriterConvert(benchmark::State& state) {
    const std::vector<uint8_t> bgra = zavbench::benchPicture(kWriterWidth, kWriterHeight);
    std::vector<uint8_t> yuv(size_t(kWriterWidth) * kWriterHeight * 3 / 2);
    const platform::ScaleContext sws(sws_getContext(kWriterWidth, kWriterHeight, AV_PIX_FMT_BGRA, kWriterWidth, kWriterHeight,
                                                    AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws) {
        state.SkipWithError("no scale context");
        return;
    }
    const uint8_t* src[1] = {bgra.data()};
    const int srcStride[1] = {kWriterWidth * 4};
    uint8_t* dst[3] = {yuv.data(), yuv.data() + size_t(kWriterWidth) * kWriterHeight,
                       yuv.data() + size_t(kWriterWidth) * kWriterHeight * 5 / 4};
    const int dstStride[3] = {kWriterWidth, kWriterWidth / 2, kWriterWidth / 2};
    for (auto _ : state) benchmark::DoNotOptimize(sws_scale(sws.get(), src, srcStride, 0, kWriterHeight, dst, dstStride));
}
BENCHMARK(BM_WriterConvert)->Unit(benchmark::kMillisecond);

// The planes pass: arg 0 the draw (with glFinish), 1 the draw and the read-back of the planes.
void BM_WriterPlanes(benchmark::State& state) {
    if (!zavbench::benchContext()) {
        state.SkipWithError("no GL context");
        return;
    }
    const ZAV::GLTexture texture(pictureTexture());
    auto planes = ZAV::ZAVVideoFramePlanes::create(kWriterWidth, kWriterHeight);
    auto buffer = planes ? planes->makeBuffer() : nullptr;
    if (!buffer) {
        state.SkipWithError("no planes pass");
        return;
    }
    const bool readBack = state.range(0) != 0;
    for (auto _ : state) {
        planes->draw(texture.get());
        if (readBack)
            planes->readInto(*buffer);
        else
            glFinish();
    }
    planes.reset();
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
    auto writer = ZAV::ZAVVideoWriter::initWithMovieURL(path, {double(kWriterWidth), double(kWriterHeight)}, "mp4",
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
