// HDR to SDR per decoded frame: an HLG or PQ frame (10-bit 4:2:0 BT.2020) converted
// to 8-bit BT.709 at limited range, as the asset reader does for re-encoding, at
// 1080p and 3840x2160; PQ at 4K goes through in bands. The argument after the size
// is the filters' thread count (0: the reader's default).

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <string>

#include "platform/media/zavHDRConversion.h"

namespace {

// A frame of soft gradients across the whole code range, with chroma, in the transfer.
platform::Frame hdrFrame(int width, int height, AVColorTransferCharacteristic trc) {
    platform::Frame f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P10LE;
    f->width = width;
    f->height = height;
    f->color_trc = trc;
    f->color_primaries = AVCOL_PRI_BT2020;
    f->colorspace = AVCOL_SPC_BT2020_NCL;
    f->color_range = AVCOL_RANGE_MPEG;
    if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
    for (int p = 0; p < 3; ++p) {
        const int w = p ? width / 2 : width, h = p ? height / 2 : height;
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<uint16_t*>(f->data[p] + ptrdiff_t(y) * f->linesize[p]);
            for (int x = 0; x < w; ++x)
                row[x] = p == 0 ? uint16_t(64 + (x * 876) / w) : uint16_t(448 + (p == 1 ? x * 128 / w : y * 128 / h));
        }
    }
    return f;
}

void BM_HDRToSDR(benchmark::State& state, AVColorTransferCharacteristic trc) {
    const int width = int(state.range(0)), height = int(state.range(1)), threads = int(state.range(2));
    platform::Frame frame = hdrFrame(width, height, trc);
    if (!frame) {
        state.SkipWithError("no frame");
        return;
    }
    platform::HDRToSDRConverter converter(platform::HDRToSDRConverter::kDefaultBandBudget, threads);
    std::string reason;
    for (auto _ : state) {
        AVFrame* sdr = converter.convert(frame.get(), platform::SDRCoding::VideoRange, reason);
        if (!sdr) {
            state.SkipWithError(reason.c_str());
            return;
        }
        benchmark::DoNotOptimize(sdr->data[0]);
    }
    state.counters["band_rows"] = converter.lastBandRows();
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_HDRToSDR, HLG, AVCOL_TRC_ARIB_STD_B67)
    ->Args({1920, 1080, 0})
    ->Args({3840, 2160, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_HDRToSDR, PQ, AVCOL_TRC_SMPTE2084)
    ->Args({1920, 1080, 0})
    ->Args({3840, 2160, 1})
    ->Args({3840, 2160, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
