// Helpers shared by the media layer's FFmpeg code (not for callers): error texts, time conversion, display
// matrices, opening files.

#include "zavFFmpegSupport.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/display.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <mutex>

namespace platform {

void quietFFmpegLogs() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

std::string avErrorText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

MediaTime mediaTimeFromStream(int64_t value, AVRational tb) {
    if (value == AV_NOPTS_VALUE || tb.den <= 0 || tb.num <= 0) return MediaTime::invalid();
    if (tb.num == 1) return MediaTime::make(value, tb.den);
    // Keep the denominator; scale the value (exact when num divides evenly).
    const __int128 v = static_cast<__int128>(value) * tb.num;
    if (v > INT64_MAX || v < INT64_MIN) return MediaTime::invalid();
    return MediaTime::make(static_cast<int64_t>(v), tb.den);
}

int64_t streamTimeFromMedia(const MediaTime& t, AVRational tb) {
    if (!t.isNumeric() || tb.num <= 0 || tb.den <= 0) return AV_NOPTS_VALUE;
    return av_rescale_q_rnd(t.value, AVRational{1, t.timescale}, tb,
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

static const int32_t* displayMatrixOf(const AVStream* stream) {
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
    const AVPacketSideData* sd = av_packet_side_data_get(stream->codecpar->coded_side_data,
                                                         stream->codecpar->nb_coded_side_data,
                                                         AV_PKT_DATA_DISPLAYMATRIX);
    if (!sd || sd->size < 9 * sizeof(int32_t)) return nullptr;
    return reinterpret_cast<const int32_t*>(sd->data);
#else
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t)) return nullptr;
    return reinterpret_cast<const int32_t*>(data);
#endif
}

AffineTransform transformFromStream(const AVStream* stream, int width, int height) {
    const int32_t* m = stream ? displayMatrixOf(stream) : nullptr;
    if (!m) return AffineTransform::identity();
    AffineTransform t;
    t.a = m[0] / 65536.0;
    t.b = m[1] / 65536.0;
    t.c = m[3] / 65536.0;
    t.d = m[4] / 65536.0;
    t.tx = t.ty = 0;
    // Translation that brings the turned picture to the origin.
    const double xs[4] = {0, t.a * width, t.c * height, t.a * width + t.c * height};
    const double ys[4] = {0, t.b * width, t.d * height, t.b * width + t.d * height};
    t.tx = -*std::min_element(xs, xs + 4);
    t.ty = -*std::min_element(ys, ys + 4);
    if (t.tx == 0) t.tx = 0;  // no negative zero
    if (t.ty == 0) t.ty = 0;
    return t;
}

bool setStreamTransform(AVStream* stream, const AffineTransform& transform) {
    if (transform.isIdentity()) return true;
    int32_t m[9] = {0};
    auto fixed = [](double v, double one) { return int32_t(std::lround(std::clamp(v * one, -2147483648.0, 2147483647.0))); };
    m[0] = fixed(transform.a, 65536.0);
    m[1] = fixed(transform.b, 65536.0);
    m[3] = fixed(transform.c, 65536.0);
    m[4] = fixed(transform.d, 65536.0);
    m[6] = fixed(transform.tx, 65536.0);
    m[7] = fixed(transform.ty, 65536.0);
    m[8] = 1 << 30;
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
    AVPacketSideData* sd = av_packet_side_data_new(&stream->codecpar->coded_side_data,
                                                   &stream->codecpar->nb_coded_side_data,
                                                   AV_PKT_DATA_DISPLAYMATRIX, sizeof m, 0);
    if (!sd) return false;
    memcpy(sd->data, m, sizeof m);
    return true;
#else
    uint8_t* data = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof m);
    if (!data) return false;
    memcpy(data, m, sizeof m);
    return true;
#endif
}

const char* const kMediaFormatWhitelist =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,flv,wav,mp3,aac,ogg,flac,h264,hevc,m4v";

void FormatContextCloser::operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }

void OutputContextCloser::operator()(AVFormatContext* ctx) const {
    if (ctx->pb) avio_closep(&ctx->pb);
    avformat_free_context(ctx);
}

void ScaleContextDeleter::operator()(SwsContext* ctx) const { sws_freeContext(ctx); }
void ResampleContextDeleter::operator()(SwrContext* ctx) const { swr_free(&ctx); }
void AudioFifoDeleter::operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }

InputContext openInput(const std::string& path, std::string* error) {
    quietFFmpegLogs();
    // Files only: no protocol prefixes ("concat:", "http:"...) and no container
    // formats that pull in other files (playlists, concat lists, image sequences).
    AVFormatContext* raw = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kMediaFormatWhitelist, 0);
    const std::string url = "file:" + path;
    int err = avformat_open_input(&raw, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (err < 0) {
        if (error) *error = "cannot open " + path + ": " + avErrorText(err);
        return nullptr;
    }
    InputContext ctx(raw);
    err = avformat_find_stream_info(ctx.get(), nullptr);
    if (err < 0) {
        if (error) *error = "cannot read the streams of " + path + ": " + avErrorText(err);
        return nullptr;
    }
    return ctx;
}

int64_t inputOrigin(const AVFormatContext* ctx) {
    if (!ctx || ctx->start_time == AV_NOPTS_VALUE) return 0;
    return ctx->start_time;
}

}  // namespace platform
