#pragma once
// Helpers shared by the media layer's FFmpeg code (not for callers): error
// texts, time conversion, display matrices, opening files.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/pixfmt.h>
}

#include <memory>
#include <string>

#include "platform/image/zavBitmapContext.h"
#include "platform/media/zavMediaTime.h"
#include "platform/media/zavVideoColour.h"

struct SwsContext;
struct SwrContext;
struct AVAudioFifo;

namespace platform {

std::string avErrorText(int err);
// avErrorText, except for a library that tells only that it failed (AVERROR_EXTERNAL:
// x264, whose allocations fail so under an address-space limit) while errno says that
// memory ran out: "out of memory". errno is to be cleared before the call that failed.
std::string avFailureText(int err);
// FFmpeg's own log keeps to errors (encoder banners and probing notes are left out).
void quietFFmpegLogs();

// A stream time (in time base tb) as a media time; invalid for AV_NOPTS_VALUE.
MediaTime mediaTimeFromStream(int64_t value, AVRational tb);
// A media time in the time base, rounded to nearest; AV_NOPTS_VALUE when not numeric.
int64_t streamTimeFromMedia(const MediaTime& t, AVRational tb);

// The stream's display matrix as an affine transform: a, b, c, d from the matrix,
// the translation that puts the turned picture of width x height at the origin.
// Identity when the stream has none.
AffineTransform transformFromStream(const AVStream* stream, int width, int height);
// Attaches the transform to the stream as its display matrix (skipped for identity).
bool setStreamTransform(AVStream* stream, const AffineTransform& transform);

struct FormatContextCloser {
    void operator()(AVFormatContext* ctx) const;
};
using InputContext = std::unique_ptr<AVFormatContext, FormatContextCloser>;
// An output file's muxer: its file (when open) is closed, then the context freed.
struct OutputContextCloser {
    void operator()(AVFormatContext* ctx) const;
};
using OutputContext = std::unique_ptr<AVFormatContext, OutputContextCloser>;

// Container formats that files are opened as.
extern const char* const kMediaFormatWhitelist;

// Opens and probes a file (local files of the formats above only); null with the reason in error.
// Only a regular file (or a symbolic link to one) is opened: a FIFO or a device is refused
// ("cannot open PATH: not a regular file") before anything waits for a writer or reads without end.
InputContext openInput(const std::string& path, std::string* error);

// The container that a movie's name says when it is another than MPEG-4's ("Matroska" for
// ".mkv", any case); "" for ".mp4", ".m4v", ".mov", no extension and unknown ones. The
// movies written here are MPEG-4: such a name would mislead whatever opens the file by it.
std::string otherContainerForName(const std::string& path);

// The origin of an input's timeline: the first presentation time of the file
// (the container's start time), in AV_TIME_BASE units; 0 when unknown.
int64_t inputOrigin(const AVFormatContext* ctx);

struct CodecContextDeleter {
    void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
struct ScaleContextDeleter {
    void operator()(SwsContext* ctx) const;
};
using ScaleContext = std::unique_ptr<SwsContext, ScaleContextDeleter>;
struct ResampleContextDeleter {
    void operator()(SwrContext* ctx) const;
};
using ResampleContext = std::unique_ptr<SwrContext, ResampleContextDeleter>;
struct AudioFifoDeleter {
    void operator()(AVAudioFifo* fifo) const;
};
using AudioFifo = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;

// The Y'CbCr coding of a decoded frame: its matrix and range tags (a "J" pixel
// format is full range); what is untagged follows untaggedVideoColour.
VideoColour videoColourOfFrame(const AVFrame* frame);
// Tags a stream's encoder and its frames with the coding; primaries and transfer
// are BT.709, those of the pipeline's pixels.
void setVideoColourTags(AVCodecContext* encoder, const VideoColour& colour);
void setVideoColourTags(AVFrame* frame, const VideoColour& colour);
// Converts whole pictures between two sizes, pixel formats and Y'CbCr codings
// with libswscale. Both ranges are given to libswscale before it chooses its
// conversion, so a range change is made even when the two matrices are the same
// (set afterwards, libswscale keeps its plain copy between Y'CbCr formats of one
// matrix and drops the range change). Between two Y'CbCr matrices it converts
// through 16-bit RGB, rounding accurately in both steps. The coding of an RGB
// side is ignored.
class ColourScaler {
public:
    // Null when libswscale refuses the conversion.
    static std::unique_ptr<ColourScaler> create(int srcWidth, int srcHeight, AVPixelFormat srcFormat,
                                                const VideoColour& src, int dstWidth, int dstHeight,
                                                AVPixelFormat dstFormat, const VideoColour& dst, int flags);
    // Converts the whole source picture; false on failure.
    bool scale(const uint8_t* const src[], const int srcStride[], uint8_t* const dst[], const int dstStride[]);

private:
    ColourScaler() = default;
    int m_srcHeight = 0;
    ScaleContext m_first;   // the whole conversion, or Y'CbCr to RGB
    ScaleContext m_second;  // RGB to the destination's Y'CbCr, when the matrices differ
    Frame m_between;        // the RGB picture between the two
};

}  // namespace platform
