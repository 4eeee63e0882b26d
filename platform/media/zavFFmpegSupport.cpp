// Helpers shared by the media layer's FFmpeg code (not for callers): error texts, time conversion, display
// matrices, opening files.

#include "platform/media/zavFFmpegSupport.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/files/zavFileOps.h"

namespace platform {

// The log level is global to FFmpeg, so `call_once` sets it to errors only a single time per
// process, even when several threads open inputs at once; `openInput` calls this first.
void quietFFmpegLogs() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// The zeroed buffer keeps the result a terminated string even if `av_strerror` writes nothing into
// it.
std::string avErrorText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

// `errno` is read right after the failing call, so this must run before anything else can change
// `errno`; `AVERROR_EXTERNAL` alone is not enough to report memory.
std::string avFailureText(int err) {
    if (err == AVERROR_EXTERNAL && errno == ENOMEM) return "out of memory";
    return avErrorText(err);
}

// A missing timestamp or a non-positive base gives an invalid time. For example, 180000 in 1/90000
// gives 180000/90000, and 3 in 1001/30000 gives 3003/30000. The product is formed in 128 bits, so
// a value that cannot fit in 64 bits gives invalid instead of wrapping.
MediaTime mediaTimeFromStream(int64_t value, AVRational tb) {
    if (value == AV_NOPTS_VALUE || tb.den <= 0 || tb.num <= 0) return MediaTime::invalid();
    if (tb.num == 1) return MediaTime::make(value, tb.den);
    // Keep the denominator; scale the value (exact when num divides evenly).
    const __int128 v = static_cast<__int128>(value) * tb.num;
    if (v > INT64_MAX || v < INT64_MIN) return MediaTime::invalid();
    return MediaTime::make(static_cast<int64_t>(v), tb.den);
}

// Rounds to the nearest tick, with halves away from zero, and lets INT64_MIN/INT64_MAX through
// unchanged. For example, 3/2 s into 1/1000 gives 1500. A non-numeric time maps back to
// AV_NOPTS_VALUE.
int64_t streamTimeFromMedia(const MediaTime& t, AVRational tb) {
    if (!t.isNumeric() || tb.num <= 0 || tb.den <= 0) return AV_NOPTS_VALUE;
    return av_rescale_q_rnd(t.value, AVRational{1, t.timescale}, tb,
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// Newer libavformat keeps the 3x3 display matrix in the codec parameters' coded side data, older
// ones on the stream. Either way, data shorter than nine 32-bit values counts as absent.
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

// Matrix entries are 16.16 fixed point. Only the linear part is taken from the stream; the
// translation is recomputed from the picture size.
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
    // Negating a minimum of 0 yields -0.0, as ty does in the 90° example.
    if (t.tx == 0) t.tx = 0;  // no negative zero
    if (t.ty == 0) t.ty = 0;
    return t;
}

bool setStreamTransform(AVStream* stream, const AffineTransform& transform) {
    if (transform.isIdentity()) return true;
    int32_t m[9] = {0};
    // Clamping before rounding keeps huge values inside int32. For example, 0.5 becomes 32768, and
    // 40000.0 becomes 2147483647.
    auto fixed = [](double v, double one) { return int32_t(std::lround(std::clamp(v * one, -2147483648.0, 2147483647.0))); };
    m[0] = fixed(transform.a, 65536.0);
    m[1] = fixed(transform.b, 65536.0);
    m[3] = fixed(transform.c, 65536.0);
    m[4] = fixed(transform.d, 65536.0);
    m[6] = fixed(transform.tx, 65536.0);
    m[7] = fixed(transform.ty, 65536.0);
    m[8] = 1 << 30;
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
    // False only when the side data cannot be allocated.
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

// Given to the demuxer as `format_whitelist` by `openInput`, so a file probed as any other format
// is refused.
const char* const kMediaFormatWhitelist =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,flv,wav,mp3,aac,ogg,flac,h264,hevc,m4v";

// `avformat_close_input` also closes the input's I/O context.
void FormatContextCloser::operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }

// An output's I/O context is not closed by `avformat_free_context`, so it is closed first when one
// was opened.
void OutputContextCloser::operator()(AVFormatContext* ctx) const {
    if (ctx->pb) avio_closep(&ctx->pb);
    avformat_free_context(ctx);
}

// Unlisted colour spaces keep the untagged matrix. BT470BG and SMPTE170M both map to BT601. Full
// range follows either the JPEG range tag or any "J" pixel format, whatever the tag says.
VideoColour videoColourOfFrame(const AVFrame* f) {
    VideoColour colour = untaggedVideoColour(f->width, f->height);
    switch (f->colorspace) {
        case AVCOL_SPC_BT709: colour.matrix = YCbCrMatrix::BT709; break;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: colour.matrix = YCbCrMatrix::BT601; break;
        case AVCOL_SPC_SMPTE240M: colour.matrix = YCbCrMatrix::SMPTE240M; break;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: colour.matrix = YCbCrMatrix::BT2020; break;
        case AVCOL_SPC_FCC: colour.matrix = YCbCrMatrix::FCC; break;
        default: break;
    }
    const auto fmt = static_cast<AVPixelFormat>(f->format);
    colour.fullRange = f->color_range == AVCOL_RANGE_JPEG || fmt == AV_PIX_FMT_YUVJ420P ||
                       fmt == AV_PIX_FMT_YUVJ422P || fmt == AV_PIX_FMT_YUVJ444P || fmt == AV_PIX_FMT_YUVJ440P ||
                       fmt == AV_PIX_FMT_YUVJ411P;
    return colour;
}

namespace {

// The reverse of the mapping in `videoColourOfFrame`, writing BT601 as SMPTE170M; BT709 and any
// unlisted value give BT709.
AVColorSpace avColorSpaceOf(YCbCrMatrix matrix) {
    switch (matrix) {
        case YCbCrMatrix::BT601: return AVCOL_SPC_SMPTE170M;
        case YCbCrMatrix::SMPTE240M: return AVCOL_SPC_SMPTE240M;
        case YCbCrMatrix::BT2020: return AVCOL_SPC_BT2020_NCL;
        case YCbCrMatrix::FCC: return AVCOL_SPC_FCC;
        case YCbCrMatrix::BT709: break;
    }
    return AVCOL_SPC_BT709;
}

// The same mapping into libswscale's coefficient table ids, for `sws_getCoefficients`.
int swsColorspaceOf(YCbCrMatrix matrix) {
    switch (matrix) {
        case YCbCrMatrix::BT601: return SWS_CS_ITU601;
        case YCbCrMatrix::SMPTE240M: return SWS_CS_SMPTE240M;
        case YCbCrMatrix::BT2020: return SWS_CS_BT2020;
        case YCbCrMatrix::FCC: return SWS_CS_FCC;
        case YCbCrMatrix::BT709: break;
    }
    return SWS_CS_ITU709;
}

// The plain pixel format of a "J" one (its full range is carried by the coding).
AVPixelFormat withoutJ(AVPixelFormat f) {
    switch (f) {
        case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
        default: return f;
    }
}

// A format without a descriptor counts as not RGB.
bool isRGB(AVPixelFormat format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

// libswscale's range flag of a side: meaningful for Y'CbCr (and grey) formats only.
int swsRangeOf(AVPixelFormat format, const VideoColour& colour) { return !isRGB(format) && colour.fullRange ? 1 : 0; }

}  // namespace

// Only range and matrix follow the colour; primaries and transfer are always tagged BT709. The
// frame overload below must stay the same, so an encoder and its frames agree.
void setVideoColourTags(AVCodecContext* encoder, const VideoColour& colour) {
    encoder->color_range = colour.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    encoder->colorspace = avColorSpaceOf(colour.matrix);
    encoder->color_primaries = AVCOL_PRI_BT709;
    encoder->color_trc = AVCOL_TRC_BT709;
}

void setVideoColourTags(AVFrame* frame, const VideoColour& colour) {
    frame->color_range = colour.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    frame->colorspace = avColorSpaceOf(colour.matrix);
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_BT709;
}

namespace {

// One libswscale conversion with both ranges and matrices set.
ScaleContext makeScaleContext(int srcWidth, int srcHeight, AVPixelFormat srcFormat, const VideoColour& src,
                              int dstWidth, int dstHeight, AVPixelFormat dstFormat, const VideoColour& dst,
                              int flags) {
    // Each side's range is worked out once and passed both at initialisation and to
    // `sws_setColorspaceDetails`, so the two settings cannot disagree.
    const int srcRange = swsRangeOf(srcFormat, src), dstRange = swsRangeOf(dstFormat, dst);
    ScaleContext sws(sws_alloc_context());
    if (!sws) return nullptr;
    SwsContext* c = sws.get();
    if (av_opt_set_int(c, "srcw", srcWidth, 0) < 0 || av_opt_set_int(c, "srch", srcHeight, 0) < 0 ||
        av_opt_set_int(c, "src_format", srcFormat, 0) < 0 || av_opt_set_int(c, "dstw", dstWidth, 0) < 0 ||
        av_opt_set_int(c, "dsth", dstHeight, 0) < 0 || av_opt_set_int(c, "dst_format", dstFormat, 0) < 0 ||
        av_opt_set_int(c, "sws_flags", flags, 0) < 0 || av_opt_set_int(c, "src_range", srcRange, 0) < 0 ||
        av_opt_set_int(c, "dst_range", dstRange, 0) < 0)
        return nullptr;
    if (sws_init_context(c, nullptr, nullptr) < 0) return nullptr;
    // The matrices, with the same ranges. Between two Y'CbCr formats of one
    // matrix libswscale answers -1 and keeps the conversion it chose at
    // initialisation (with both ranges): that is the one wanted.
    const int err = sws_setColorspaceDetails(c, sws_getCoefficients(swsColorspaceOf(src.matrix)), srcRange,
                                             sws_getCoefficients(swsColorspaceOf(dst.matrix)), dstRange, 0, 1 << 16,
                                             1 << 16);
    // Failure is tolerated only in the one case above: two Y'CbCr formats sharing a matrix.
    if (err < 0 && (isRGB(srcFormat) || isRGB(dstFormat) || src.matrix != dst.matrix)) return nullptr;
    return sws;
}

}  // namespace

// "J" formats are swapped for their plain forms, since range travels in `VideoColour`. One pass is
// enough when either side is RGB or both matrices match; otherwise the picture goes through a
// source-sized RGB48 frame. Any failure returns null, and the `unique_ptr` releases what was made.
std::unique_ptr<ColourScaler> ColourScaler::create(int srcWidth, int srcHeight, AVPixelFormat srcFormat,
                                                   const VideoColour& src, int dstWidth, int dstHeight,
                                                   AVPixelFormat dstFormat, const VideoColour& dst, int flags) {
    srcFormat = withoutJ(srcFormat);
    dstFormat = withoutJ(dstFormat);
    std::unique_ptr<ColourScaler> scaler(new ColourScaler());
    scaler->m_srcHeight = srcHeight;
    if (isRGB(srcFormat) || isRGB(dstFormat) || src.matrix == dst.matrix) {
        scaler->m_first = makeScaleContext(srcWidth, srcHeight, srcFormat, src, dstWidth, dstHeight, dstFormat, dst,
                                           flags);
        return scaler->m_first ? std::move(scaler) : nullptr;
    }
    // Two matrices: to full-range RGB at the source's size, then to the destination.
    const AVPixelFormat between = AV_PIX_FMT_RGB48;
    // Each pass names the matrix of its Y'CbCr side on both sides, so the first pass decodes with
    // `src.matrix` and the second encodes with `dst.matrix`. Full chroma interpolation into RGB
    // and full chroma input from RGB keep chroma at full resolution in between.
    const VideoColour rgb{src.matrix, true};
    scaler->m_first = makeScaleContext(srcWidth, srcHeight, srcFormat, src, srcWidth, srcHeight, between, rgb,
                                       flags | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT);
    scaler->m_second = makeScaleContext(srcWidth, srcHeight, between, VideoColour{dst.matrix, true}, dstWidth,
                                        dstHeight, dstFormat, dst, flags | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP);
    scaler->m_between.reset(av_frame_alloc());
    if (!scaler->m_first || !scaler->m_second || !scaler->m_between) return nullptr;
    scaler->m_between->format = between;
    scaler->m_between->width = srcWidth;
    scaler->m_between->height = srcHeight;
    if (av_frame_get_buffer(scaler->m_between.get(), 0) < 0) return nullptr;
    return scaler;
}

bool ColourScaler::scale(const uint8_t* const src[], const int srcStride[], uint8_t* const dst[],
                         const int dstStride[]) {
    // The whole picture is passed as one slice from row 0. The first of two passes must fill every
    // row of the source-sized buffer, or the second would read stale rows.
    if (!m_second) return sws_scale(m_first.get(), src, srcStride, 0, m_srcHeight, dst, dstStride) > 0;
    AVFrame* b = m_between.get();
    if (sws_scale(m_first.get(), src, srcStride, 0, m_srcHeight, b->data, b->linesize) != m_srcHeight) return false;
    return sws_scale(m_second.get(), b->data, b->linesize, 0, m_srcHeight, dst, dstStride) > 0;
}

void ScaleContextDeleter::operator()(SwsContext* ctx) const { sws_freeContext(ctx); }
void ResampleContextDeleter::operator()(SwrContext* ctx) const { swr_free(&ctx); }
void AudioFifoDeleter::operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }

// `error` may be null; failures then return null without text.
InputContext openInput(const std::string& path, std::string* error) {
    quietFFmpegLogs();
    if (pathHoldsNul(path, error)) return nullptr;
    // Files only: no protocol prefixes ("concat:", "http:"...) and no container
    // formats that pull in other files (playlists, concat lists, image sequences).
    // Opened without waiting (a FIFO's open would wait for a writer) and checked for what it
    // is; the demuxer then opens that same file through the descriptor, so nothing put at
    // the path meanwhile is read instead.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // `O_NONBLOCK` keeps a FIFO from blocking here; the `fstat` below then refuses it, along with
    // directories and devices.
    if (fd < 0) {
        if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error) *error = "cannot open " + path + ": not a regular file";
        return nullptr;
    }
    AVFormatContext* raw = nullptr;
    AVDictionary* options = nullptr;
    // Only the `file` protocol and the whitelisted demuxers may be used, including for anything
    // the container itself tries to open.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kMediaFormatWhitelist, 0);
    // The `/proc/self/fd` path reopens the very file already checked, so the check cannot be raced
    // by a rename. This ties opening to systems that provide `/proc`.
    const std::string url = "file:/proc/self/fd/" + std::to_string(fd);
    int err = avformat_open_input(&raw, url.c_str(), nullptr, &options);
    ::close(fd);
    // Freed on every path, including entries the demuxer left unused.
    av_dict_free(&options);
    if (err < 0) {
        if (error) *error = "cannot open " + path + ": " + avErrorText(err);
        return nullptr;
    }
    // Wrapped before probing, so a failed probe closes the input through the deleter.
    InputContext ctx(raw);
    err = avformat_find_stream_info(ctx.get(), nullptr);
    if (err < 0) {
        if (error) *error = "cannot read the streams of " + path + ": " + avErrorText(err);
        return nullptr;
    }
    return ctx;
}

// The extension is taken after the last slash and the last dot, then lowercased. For example,
// "/a/Clip.MKV" gives "Matroska", while "/a.b/file" has no dot in its name and gives empty. Any
// extension not in the table also gives empty.
std::string otherContainerForName(const std::string& path) {
    static const std::pair<const char*, const char*> kOtherContainers[] = {
        {".mkv", "Matroska"}, {".mka", "Matroska"},   {".webm", "WebM"},    {".ts", "MPEG-TS"},
        {".mts", "MPEG-TS"},  {".m2ts", "MPEG-TS"},   {".avi", "AVI"},      {".flv", "Flash video"},
        {".ogv", "Ogg"},      {".ogg", "Ogg"},        {".wmv", "Windows Media"}, {".asf", "Windows Media"},
        {".mpg", "MPEG program stream"}, {".mpeg", "MPEG program stream"}, {".vob", "MPEG program stream"},
    };
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string extension = name.substr(dot);
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [other, container] : kOtherContainers)
        if (extension == other) return container;
    return {};
}

// The container's start time, in AV_TIME_BASE units; 0 for a null context or an unknown start.
int64_t inputOrigin(const AVFormatContext* ctx) {
    if (!ctx || ctx->start_time == AV_NOPTS_VALUE) return 0;
    return ctx->start_time;
}

}  // namespace platform
