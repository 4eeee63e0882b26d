// The asset reader: decodes the samples of an asset's tracks in order.

#include "platform/media/zavAssetReader.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <new>
#include <system_error>
#include <utility>

#include "platform/dispatch/zavAddressSpace.h"
#include "platform/media/zavFFmpegSupport.h"
#include "platform/media/zavHDRConversion.h"
#include "platform/media/zavKeptTracks.h"
#include "source/common/zavLog.h"
#include "platform/dispatch/zavWorkerThread.h"

namespace platform {

namespace {

// Decoded video frames an output keeps ready ahead of its caller: at most the settings'
// bytes of them and this many, and at least one.
constexpr size_t kAheadFrames = 6;
constexpr size_t kMinAheadFrames = 1;
// Seeking to a range's start: the packets of other streams passed over in a row before
// the file is taken to hold no more of the output's own, and the seeks tried before the
// file is read from its beginning.
constexpr int kSeekPacketLimit = 4096;
constexpr int kSeekAttempts = 8;

}  // namespace

// What one step of reading an output came to.
enum class ReadStep {
    Sample,   // a sample is ready
    Next,     // nothing yet: take another step
    End,      // the output is exhausted
    Failed,   // the reason says why
    Stopped,  // the reading was stopped (cancelled) before a sample came
};

// The frames a decoded video output has decoded ahead on its own thread, handed from
// that thread to the reader's caller. Held by the output and by the thread.
struct DecodeAhead {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<SampleBuffer>> samples;
    size_t bytes = 0;
    size_t limitBytes = 0;
    size_t lastFrameBytes = 0;  // the size the next frame is taken to have
    ReadStep outcome = ReadStep::Next;  // End or Failed once the thread has ended
    std::string reason;                 // with Failed
    std::atomic<bool> stop{false};

    bool hasRoomLocked() const {
        return samples.size() < kMinAheadFrames ||
               (samples.size() < kAheadFrames && bytes + lastFrameBytes <= limitBytes);
    }
    // Ends the thread's work at its next step and wakes whoever waits.
    void stopNow() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        changed.notify_all();
    }
};

struct AssetReaderOutputState {
    InputContext input;
    CodecContext decoder;
    AVStream* stream = nullptr;
    int streamIndex = -1;
    int64_t origin = 0;  // AV_TIME_BASE units
    AVRational tb{0, 1};
    MediaTimeRange range;
    bool passthrough = false;
    AssetReaderOutputSettings settings;
    std::shared_ptr<const FormatDescription> description;
    Packet packet;
    Packet pending;  // read while seeking, given to the decoder first
    Frame frame;
    // Video read from a range's start: the last frame that starts before it, held until the
    // next frame's time tells whether it still shows at the start (a frame's own duration
    // does not: with B-frames it is the spacing of decoding times); and a frame that waits
    // while the held one is given out first.
    Frame held;
    bool hasHeld = false;
    Frame waiting;
    bool hasWaiting = false;
    // The latest decoding time of the stream's packets read so far (AV_NOPTS_VALUE: none).
    int64_t latestDts = AV_NOPTS_VALUE;
    // Decoded video: the frame converted last, held until the next one's time gives its
    // duration.
    std::shared_ptr<SampleBuffer> shown;
    // Where the track read ends (invalid when nothing tells): decoded video's last frame
    // lasts until then, decoded sound is cut there.
    MediaTime trackEnd = MediaTime::invalid();
    // The decode time of the track's first sample the file does not hold whole (a file cut
    // short; invalid when it holds every one): the track is read up to it.
    MediaTime dataEnd = MediaTime::invalid();
    bool demuxEnded = false;
    bool decoderDrained = false;
    bool finished = false;
    // Video
    std::unique_ptr<ColourScaler> sws;
    int swsWidth = 0, swsHeight = 0, swsFormat = -1;
    VideoColour swsColour;
    std::unique_ptr<HDRToSDRConverter> hdr;  // made for the first HLG or PQ frame
    std::shared_ptr<PixelBufferPool> pool;
    // Audio
    ResampleContext swr;
    int outRate = 0;
    int outChannels = 0;
    int swrInRate = 0, swrInFormat = -1;
    AVChannelLayout swrInLayout{};
    int64_t nextSample = INT64_MIN;  // output position (in outRate units, asset time) of the next sample
    std::deque<std::shared_ptr<SampleBuffer>> ready;
    // Decoding ahead (decoded video): the output's queue, and the thread that fills it
    // from the demuxer and decoder above, which are then its alone.
    std::shared_ptr<DecodeAhead> ahead;
    WorkerThread aheadThread;

    ~AssetReaderOutputState() {
        // The thread works on this state: it ends before anything here goes.
        if (ahead) ahead->stopNow();
        aheadThread.join();
        av_channel_layout_uninit(&swrInLayout);
    }

    // Rebased stream time as a media time.
    MediaTime timeOf(int64_t ts) const {
        if (ts == AV_NOPTS_VALUE) return MediaTime::invalid();
        const int64_t originInTb = av_rescale_q(origin, AVRational{1, AV_TIME_BASE}, tb);
        return mediaTimeFromStream(ts - originInTb, tb);
    }
};

// AssetReaderOutput

AssetReaderOutput::~AssetReaderOutput() = default;

std::shared_ptr<AssetReaderTrackOutput> AssetReaderTrackOutput::create(
    std::shared_ptr<AssetTrack> track, std::optional<AssetReaderOutputSettings> settings) {
    if (!track) return nullptr;
    // Subtitles and timed data are read only as they are.
    if (track->mediaType() != MediaType::Video && track->mediaType() != MediaType::Audio && settings) return nullptr;
    if (settings) {
        if (track->mediaType() == MediaType::Video) {
            const uint32_t f = settings->pixelFormat;
            if (f != kPixelFormat420f && f != kPixelFormat420v && f != kPixelFormatBGRA && f != kPixelFormatRGBA)
                return nullptr;
        } else if (settings->sampleRate < 0 || settings->channelCount < 0 || settings->channelCount > 8 ||
                   settings->sampleRate > 768000) {
            return nullptr;
        }
    }
    std::shared_ptr<AssetReaderTrackOutput> out(new AssetReaderTrackOutput());
    out->m_mediaType = track->mediaType();
    out->m_track = std::move(track);
    out->m_settings = settings;
    if (settings && out->m_mediaType == MediaType::Video) {
        out->m_ahead = std::make_shared<DecodeAhead>();
        out->m_ahead->limitBytes = settings->decodeAheadBytes;
    }
    return out;
}

AssetReaderTrackOutput::~AssetReaderTrackOutput() = default;

// As many decoding threads as FFmpeg finds cores for (those the process may run on, 0),
// but for large frames: each thread holds frames of its own, so above kThreadMegapixels
// the threads keep to about kThreadBudgetMegapixels of frames (2 at 3840x2160).
[[maybe_unused]] static int decoderThreads(int width, int height) {
    constexpr double kThreadMegapixels = 4.0;
    constexpr double kThreadBudgetMegapixels = 16.0;
    const double megapixels = double(width) * double(height) / 1e6;
    if (megapixels <= kThreadMegapixels) return 0;
    return std::max(2, int(kThreadBudgetMegapixels / megapixels));
}

// The next packet of the output's stream into s.packet (another stream's are passed
// over); false at the end of the file or on a read error.
static bool readStreamPacket(AssetReaderOutputState& s) {
    for (int n = 0; n < kSeekPacketLimit; ++n) {
        if (av_read_frame(s.input.get(), s.packet.get()) < 0) return false;
        if (s.packet->stream_index == s.streamIndex) return true;
        av_packet_unref(s.packet.get());
    }
    return false;
}

// The packet's presentation time, else its decode time (AV_NOPTS_VALUE without either).
static int64_t packetTime(const AVPacket& p) { return p.pts != AV_NOPTS_VALUE ? p.pts : p.dts; }

// Puts the demuxer on the last key frame at or before the stream time target, so that
// every frame from the target on can be decoded; that packet is kept in s.pending. A
// demuxer's seek alone is not enough: one that searches by time (MPEG-TS) lands on
// whatever packet lies near the time, a frame that needs earlier ones. From where the
// seek lands, the packets up to the target are read for the last key frame among them;
// the same seek again, and the packets up to that frame passed over, put the demuxer
// on it. Without a key frame there, the seek goes further back (1 s, 2 s, 4 s, ...), and
// when that comes to the stream's start, the file is read from its beginning. False with
// the reason when the file cannot be opened again.
static bool seekToKeyFrame(AssetReaderOutputState& s, const std::string& path, int64_t target, std::string& reason) {
    const int64_t first = s.stream->start_time;
    if (first != AV_NOPTS_VALUE && target <= first) return true;  // the range starts with the stream
    AVPacket* p = s.packet.get();
    int64_t at = target;
    int64_t back = std::max<int64_t>(1, av_rescale_q(1, AVRational{1, 1}, s.tb));
    for (int attempt = 0; attempt < kSeekAttempts; ++attempt) {
        if (av_seek_frame(s.input.get(), s.streamIndex, at, AVSEEK_FLAG_BACKWARD) < 0) break;
        // The last key frame up to the target: later packets in decoding order all come
        // after it (their decode time is past the target).
        int64_t keyTime = AV_NOPTS_VALUE, keyPos = -1;
        while (readStreamPacket(s)) {
            const int64_t t = packetTime(*p);
            const int64_t decode = p->dts != AV_NOPTS_VALUE ? p->dts : t;
            if ((p->flags & AV_PKT_FLAG_KEY) && t != AV_NOPTS_VALUE && t <= target) {
                keyTime = t;
                keyPos = p->pos;
            }
            av_packet_unref(p);
            if (decode != AV_NOPTS_VALUE && decode > target) break;
        }
        if (keyTime != AV_NOPTS_VALUE) {
            if (av_seek_frame(s.input.get(), s.streamIndex, at, AVSEEK_FLAG_BACKWARD) < 0) break;
            while (readStreamPacket(s)) {
                const int64_t t = packetTime(*p);
                if ((p->flags & AV_PKT_FLAG_KEY) && t == keyTime && (keyPos < 0 || p->pos == keyPos)) {
                    s.pending.reset(av_packet_alloc());
                    if (!s.pending) {
                        reason = "out of memory";
                        return false;
                    }
                    av_packet_move_ref(s.pending.get(), p);
                    return true;
                }
                const int64_t decode = p->dts != AV_NOPTS_VALUE ? p->dts : t;
                av_packet_unref(p);
                if (decode != AV_NOPTS_VALUE && decode > target) break;
            }
            break;  // the seek landed elsewhere this time: from the beginning
        }
        if (first != AV_NOPTS_VALUE && at <= first) break;
        at = first != AV_NOPTS_VALUE ? std::max(first, at - back) : at - back;
        back *= 2;
    }
    // From the beginning: the file opened again, as a demuxer stands before any seek.
    s.input = openInput(path, &reason);
    if (!s.input || unsigned(s.streamIndex) >= s.input->nb_streams) {
        if (s.input) reason = "no such track in " + path;
        return false;
    }
    s.stream = s.input->streams[s.streamIndex];
    for (unsigned i = 0; i < s.input->nb_streams; ++i)
        s.input->streams[i]->discard = (int(i) == s.streamIndex) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    return true;
}

// Opens the demuxer and decoder of an output. False with the reason.
static bool openOutput(AssetReaderOutputState& s, const std::string& path, int streamIndex, std::string& reason) {
    s.input = openInput(path, &reason);
    if (!s.input) return false;
    if (streamIndex < 0 || unsigned(streamIndex) >= s.input->nb_streams) {
        reason = "no such track in " + path;
        return false;
    }
    s.streamIndex = streamIndex;
    s.stream = s.input->streams[streamIndex];
    for (unsigned i = 0; i < s.input->nb_streams; ++i)
        s.input->streams[i]->discard = (int(i) == streamIndex) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    s.tb = s.stream->time_base;
    s.origin = inputOrigin(s.input.get());
    s.description = FormatDescription::create(s.stream->codecpar);
    s.packet.reset(av_packet_alloc());
    s.frame.reset(av_frame_alloc());
    s.held.reset(av_frame_alloc());
    s.waiting.reset(av_frame_alloc());
    if (!s.packet || !s.frame || !s.held || !s.waiting) {
        reason = "out of memory";
        return false;
    }
    if (s.passthrough) return true;
    const AVCodec* codec = avcodec_find_decoder(s.stream->codecpar->codec_id);
    if (!codec) {
        reason = std::string("no decoder for ") + avcodec_get_name(s.stream->codecpar->codec_id);
        return false;
    }
    s.decoder.reset(avcodec_alloc_context3(codec));
    if (!s.decoder || avcodec_parameters_to_context(s.decoder.get(), s.stream->codecpar) < 0) {
        reason = "cannot set up the decoder";
        return false;
    }
    s.decoder->pkt_timebase = s.tb;
#if defined(__SANITIZE_THREAD__)
    // libavcodec's frame threads hand each decoded frame to the receiving thread through
    // atomics inside the (uninstrumented) library, which ThreadSanitizer cannot see: its
    // builds decode on the calling thread, so that what it reports is about our threads.
    s.decoder->thread_count = 1;
#else
    // As many threads as FFmpeg finds cores for (those the process may run on).
    // Under an address-space limit, no more than its frames can have room for.
    const int width = s.stream->codecpar->width, height = s.stream->codecpar->height;
    s.decoder->thread_count = limitedDecoderThreads(width, height, decoderThreads(width, height));
#endif
    const int err = avcodec_open2(s.decoder.get(), codec, nullptr);
    if (err < 0) {
        reason = "cannot open the decoder: " + avErrorText(err);
        return false;
    }
    if (s.range.start.isNumeric() && s.range.start.value > 0) {
        const int64_t target = streamTimeFromMedia(s.range.start, s.tb) +
                               av_rescale_q(s.origin, AVRational{1, AV_TIME_BASE}, s.tb);
        return seekToKeyFrame(s, path, target, reason);
    }
    return true;
}

// Converts a decoded video frame; null on failure (reason set).
static std::shared_ptr<SampleBuffer> convertVideo(AssetReaderOutputState& s, AVFrame* f, std::string& reason) {
    const int w = f->width, h = f->height;
    if (w <= 0 || h <= 0) {
        reason = "a frame without size";
        return nullptr;
    }
    const uint32_t format = s.settings.pixelFormat;
    const bool videoRange = format == kPixelFormat420v;
    const AVPixelFormat dstFormat = format == kPixelFormat420f || videoRange ? AV_PIX_FMT_NV12
                                    : format == kPixelFormatBGRA             ? AV_PIX_FMT_BGRA
                                                                             : AV_PIX_FMT_RGBA;
    // HDR: HLG and PQ frames become 8-bit SDR BT.709 in the range (or RGB) asked for,
    // for every reader of video (zavHDRConversion.h); SDR frames go on untouched.
    if (isHDRFrame(f)) {
        if (!s.hdr) s.hdr = std::make_unique<HDRToSDRConverter>();
        const SDRCoding coding = videoRange                    ? SDRCoding::VideoRange
                                 : format == kPixelFormat420f ? SDRCoding::FullRange
                                                              : SDRCoding::RGB;
        f = s.hdr->convert(f, coding, reason);
        if (!f) return nullptr;
    }
    // From the frame's own matrix and range to the pipeline's full-range BT.709
    // (or full-range RGB); '420v' keeps the frame's matrix at limited range, so
    // that 8-bit limited-range planes are only interleaved, not coded again.
    const VideoColour colour = videoColourOfFrame(f);
    const VideoColour target = videoRange ? VideoColour{colour.matrix, false} : kPipelineVideoColour;
    if (!s.sws || s.swsWidth != w || s.swsHeight != h || s.swsFormat != f->format || s.swsColour != colour) {
        s.sws = ColourScaler::create(w, h, static_cast<AVPixelFormat>(f->format), colour, w, h, dstFormat, target,
                                     SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT);
        if (!s.sws) {
            reason = "cannot convert the frames' pixels";
            return nullptr;
        }
        s.swsWidth = w, s.swsHeight = h, s.swsFormat = f->format, s.swsColour = colour;
    }
    if (!s.pool || s.pool->width() != w || s.pool->height() != h) s.pool = PixelBufferPool::create(w, h, format);
    std::shared_ptr<PixelBuffer> buffer = s.pool ? s.pool->createPixelBuffer() : nullptr;
    if (!buffer) {
        reason = "cannot make a pixel buffer";
        return nullptr;
    }
    buffer->lockBaseAddress(0);
    uint8_t* dst[4] = {buffer->baseAddress(0), buffer->planeCount() > 1 ? buffer->baseAddress(1) : nullptr, nullptr,
                       nullptr};
    int dstStride[4] = {int(buffer->bytesPerRow(0)), buffer->planeCount() > 1 ? int(buffer->bytesPerRow(1)) : 0, 0,
                        0};
    const bool converted = s.sws->scale(f->data, f->linesize, dst, dstStride);
    buffer->unlockBaseAddress(0);
    if (!converted) {
        reason = "pixel conversion failed";
        return nullptr;
    }
    if (format == kPixelFormat420f || videoRange) {
        buffer->setAttachment(kAttachmentYCbCrMatrix, matrixAttachmentName(target.matrix));
        buffer->setAttachment(kAttachmentColorPrimaries, kColorMatrixBT709);
        buffer->setAttachment(kAttachmentTransferFunction, kColorMatrixBT709);
    }
    const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    MediaTime duration = MediaTime::invalid();
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    if (f->duration > 0) duration = mediaTimeFromStream(f->duration, s.tb);
#else
    if (f->pkt_duration > 0) duration = mediaTimeFromStream(f->pkt_duration, s.tb);
#endif
    if (!duration.isValid() && s.stream->avg_frame_rate.num > 0)
        duration = MediaTime::make(s.stream->avg_frame_rate.den, s.stream->avg_frame_rate.num);
    return SampleBuffer::createImage(buffer, s.timeOf(ts), duration);
}

// Converts a decoded audio frame (or flushes with f null) into s.ready. False on failure.
static bool convertAudio(AssetReaderOutputState& s, AVFrame* f, std::string& reason) {
    if (f) {
        const bool changed = !s.swr || s.swrInRate != f->sample_rate || s.swrInFormat != f->format ||
                             av_channel_layout_compare(&s.swrInLayout, &f->ch_layout) != 0;
        if (changed) {
            if (s.swr) {
                // Keep what the old converter still holds.
                convertAudio(s, nullptr, reason);
            }
            s.swr.reset();
            if (s.outRate == 0) s.outRate = s.settings.sampleRate > 0 ? s.settings.sampleRate : f->sample_rate;
            if (s.outChannels == 0)
                s.outChannels = s.settings.channelCount > 0 ? s.settings.channelCount : f->ch_layout.nb_channels;
            AVChannelLayout outLayout{};
            av_channel_layout_default(&outLayout, s.outChannels);
            AVChannelLayout inLayout{};
            if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                av_channel_layout_default(&inLayout, f->ch_layout.nb_channels);
            else
                av_channel_layout_copy(&inLayout, &f->ch_layout);
            const AVSampleFormat outFormat =
                s.settings.sampleFormat == AudioSampleFormat::S16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
            SwrContext* swr = nullptr;
            int err = swr_alloc_set_opts2(&swr, &outLayout, outFormat, s.outRate, &inLayout,
                                          static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
            s.swr.reset(swr);
            if (err >= 0) err = swr_init(s.swr.get());
            av_channel_layout_uninit(&outLayout);
            av_channel_layout_uninit(&s.swrInLayout);
            av_channel_layout_copy(&s.swrInLayout, &f->ch_layout);
            av_channel_layout_uninit(&inLayout);
            if (err < 0) {
                reason = "cannot convert the audio: " + avErrorText(err);
                return false;
            }
            s.swrInRate = f->sample_rate;
            s.swrInFormat = f->format;
        }
        if (s.nextSample == INT64_MIN) {
            const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
            const MediaTime t = s.timeOf(ts);
            s.nextSample = t.isNumeric() ? av_rescale(t.value, s.outRate, t.timescale) : 0;
        }
    }
    if (!s.swr) return true;
    const int inSamples = f ? f->nb_samples : 0;
    const int maxOut = swr_get_out_samples(s.swr.get(), inSamples);
    if (maxOut <= 0) return true;
    const size_t frameBytes = size_t(s.outChannels) * (s.settings.sampleFormat == AudioSampleFormat::S16 ? 2 : 4);
    std::vector<uint8_t> data(size_t(maxOut) * frameBytes);
    uint8_t* out[1] = {data.data()};
    const int got = swr_convert(s.swr.get(), out, maxOut, f ? const_cast<const uint8_t**>(f->extended_data) : nullptr,
                                inSamples);
    if (got < 0) {
        reason = "audio conversion failed: " + avErrorText(got);
        return false;
    }
    if (got == 0) return true;
    data.resize(size_t(got) * frameBytes);
    int64_t start = s.nextSample == INT64_MIN ? 0 : s.nextSample;
    s.nextSample = start + got;
    // Cut to the time range.
    int64_t first = 0, last = got;  // sample indexes kept: [first, last)
    if (s.range.start.isNumeric()) {
        const int64_t rs = av_rescale(s.range.start.value, s.outRate, s.range.start.timescale);
        first = std::clamp<int64_t>(rs - start, 0, got);
    }
    const MediaTime end = s.trackEnd.isNumeric() ? s.trackEnd : s.range.end();
    if (end.isNumeric()) {
        const int64_t re = av_rescale(end.value, s.outRate, end.timescale);
        last = std::clamp<int64_t>(re - start, 0, got);
        if (re <= start + got) s.finished = true;
    }
    if (last <= first) return true;
    if (first > 0 || last < got)
        data = std::vector<uint8_t>(data.begin() + first * int64_t(frameBytes), data.begin() + last * int64_t(frameBytes));
    auto sample = SampleBuffer::createPCM(s.settings.sampleFormat, s.outRate, s.outChannels, std::move(data),
                                          MediaTime::make(start + first, s.outRate));
    if (sample) s.ready.push_back(sample);
    return true;
}

// Whether the packet of the output's stream goes on from the ones before it; false with the
// reason when its time goes back, where a file holds two recordings joined end to end (MPEG-TS
// files put one after the other: the second one's times start again), which cannot be read
// as one timeline. (A stream's times that wrap around are made to go on by the demuxer.)
static bool timesGoOn(AssetReaderOutputState& s, const AVPacket& p, const std::string& path, std::string& reason) {
    if (p.dts == AV_NOPTS_VALUE) return true;
    if (s.latestDts != AV_NOPTS_VALUE && p.dts < s.latestDts && (s.input->iformat->flags & AVFMT_TS_DISCONT)) {
        char at[64];
        std::snprintf(at, sizeof at, "%.2f s", s.timeOf(s.latestDts).seconds());
        reason = "the times of " + path + " start again after " + at +
                 " (recordings joined end to end): it cannot be read as one movie; give each recording on its own";
        return false;
    }
    s.latestDts = s.latestDts == AV_NOPTS_VALUE ? p.dts : std::max(s.latestDts, p.dts);
    return true;
}

// Whether the packet of the output's stream is one the file does not hold whole (or one
// after it): a file cut short ends inside it.
static bool beyondData(const AssetReaderOutputState& s, const AVPacket& p) {
    if (!s.dataEnd.isNumeric()) return false;
    const MediaTime t = s.timeOf(p.dts != AV_NOPTS_VALUE ? p.dts : p.pts);
    return t.isNumeric() && t >= s.dataEnd;
}

// Pass-through: the next packet of the track, as it is.
static ReadStep readPacket(AssetReaderOutputState& s, MediaType type, const std::string& path,
                           std::shared_ptr<SampleBuffer>& out, std::string& reason) {
    const int err = av_read_frame(s.input.get(), s.packet.get());
    if (err == AVERROR_EOF) return ReadStep::End;
    if (err < 0) {
        reason = "cannot read " + path + ": " + avErrorText(err);
        return ReadStep::Failed;
    }
    AVPacket* p = s.packet.get();
    if (p->stream_index != s.streamIndex) {
        av_packet_unref(p);
        return ReadStep::Next;
    }
    if (!timesGoOn(s, *p, path, reason)) {
        av_packet_unref(p);
        return ReadStep::Failed;
    }
    if (beyondData(s, *p)) {
        av_packet_unref(p);
        return ReadStep::End;
    }
    const MediaTime pts = s.timeOf(p->pts), dts = s.timeOf(p->dts);
    const MediaTime dur = p->duration > 0 ? mediaTimeFromStream(p->duration, s.tb) : MediaTime::invalid();
    const bool key = (p->flags & AV_PKT_FLAG_KEY) != 0;
    std::vector<uint8_t> bytes(p->data, p->data + p->size);
    av_packet_unref(p);
    const MediaTime end = s.range.end();
    if (end.isNumeric() && pts.isNumeric() && pts >= end) {
        s.finished = true;
        return ReadStep::Next;
    }
    // Sound that ends before the range is left out; with a range from the start, sound
    // before the start (an encoder's priming, which the decoder needs) is not.
    if (s.range.start.isNumeric() && s.range.start.value > 0 && pts.isNumeric() && dur.isNumeric() &&
        pts + dur <= s.range.start && type == MediaType::Audio)
        return ReadStep::Next;
    out = SampleBuffer::createPacket(s.description, std::move(bytes), key, pts, dts, dur);
    return ReadStep::Sample;
}

static int64_t frameTimestamp(const AVFrame* f) {
    return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
}

static void setFrameDuration(AVFrame* f, int64_t duration) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    f->duration = duration;
#else
    f->pkt_duration = duration;
#endif
}

// The held frame converted into out (it is let go); false with the reason.
static bool giveHeldFrame(AssetReaderOutputState& s, std::shared_ptr<SampleBuffer>& out, std::string& reason) {
    out = convertVideo(s, s.held.get(), reason);
    av_frame_unref(s.held.get());
    s.hasHeld = false;
    return out != nullptr;
}

// A frame that started before the range's start shows from the start: its time is the
// start, and it lasts what was left of it there.
static std::shared_ptr<SampleBuffer> fromRangeStart(const AssetReaderOutputState& s,
                                                    std::shared_ptr<SampleBuffer> frame) {
    const MediaTime t = frame->presentationTimeStamp(), start = s.range.start;
    if (!t.isNumeric() || !start.isNumeric() || !(t < start)) return frame;
    const MediaTime d = frame->duration();
    const MediaTime left = d.isNumeric() && t + d > start ? t + d - start : d;
    const MediaTime dts = frame->decodeTimeStamp().isNumeric() ? start : MediaTime::invalid();
    auto timed = frame->copyWithNewTiming(start, dts, left);
    return timed ? timed : frame;
}

// The decoded video frame in s.frame, converted; frames outside the time range are
// passed over (the first one at or after its end finishes the output). Of the frames
// before the range's start, the last one shows at the start unless a frame starts
// exactly there: it is held until the next frame's time tells.
static ReadStep takeVideoFrame(AssetReaderOutputState& s, std::shared_ptr<SampleBuffer>& out, std::string& reason) {
    AVFrame* f = s.frame.get();
    const int64_t ts = frameTimestamp(f);
    const MediaTime t = s.timeOf(ts);
    if (s.range.start.isNumeric() && s.range.start.value > 0 && t.isNumeric() && t < s.range.start) {
        av_frame_unref(s.held.get());
        av_frame_move_ref(s.held.get(), f);
        s.hasHeld = true;
        return ReadStep::Next;
    }
    if (s.hasHeld) {
        if (t.isNumeric() && t == s.range.start) {
            av_frame_unref(s.held.get());
            s.hasHeld = false;
        } else {
            // The held frame shows at the start, until this one: it goes first, this one next.
            const int64_t heldTs = frameTimestamp(s.held.get());
            if (ts != AV_NOPTS_VALUE && heldTs != AV_NOPTS_VALUE && ts > heldTs)
                setFrameDuration(s.held.get(), ts - heldTs);
            av_frame_move_ref(s.waiting.get(), f);
            s.hasWaiting = true;
            if (!giveHeldFrame(s, out, reason)) return ReadStep::Failed;
            out = fromRangeStart(s, std::move(out));
            return ReadStep::Sample;
        }
    }
    const MediaTime end = s.range.end();
    if (end.isNumeric() && t.isNumeric() && t >= end) {
        av_frame_unref(f);
        s.finished = true;
        return ReadStep::Next;
    }
    auto sample = convertVideo(s, f, reason);
    av_frame_unref(f);
    if (!sample) return ReadStep::Failed;
    out = std::move(sample);
    return ReadStep::Sample;
}

// At the end of the decoding: a frame still held started before the range and is the
// last one; it shows at the start when it lasts beyond it.
static ReadStep takeLastHeldFrame(AssetReaderOutputState& s, std::shared_ptr<SampleBuffer>& out,
                                  std::string& reason) {
    s.finished = true;
    if (!s.hasHeld) return ReadStep::Next;
    if (!giveHeldFrame(s, out, reason)) return ReadStep::Failed;
    const MediaTime t = out->presentationTimeStamp();
    if (t.isNumeric() && out->duration().isNumeric() && t + out->duration() <= s.range.start) {
        out.reset();
        return ReadStep::Next;
    }
    out = fromRangeStart(s, std::move(out));
    return ReadStep::Sample;
}

// Gives the decoder the next packet of the track; at the end of the file, the signal to drain.
static ReadStep feedDecoder(AssetReaderOutputState& s, const std::string& path, std::string& reason) {
    if (s.demuxEnded) {
        // Drained but the decoder still asks for input: nothing more will come.
        s.finished = true;
        return ReadStep::Next;
    }
    int err = 0;
    if (s.pending) {
        av_packet_move_ref(s.packet.get(), s.pending.get());
        s.pending.reset();
    } else {
        err = av_read_frame(s.input.get(), s.packet.get());
    }
    if (err == AVERROR_EOF) {
        s.demuxEnded = true;
        avcodec_send_packet(s.decoder.get(), nullptr);
        return ReadStep::Next;
    }
    if (err < 0) {
        reason = "cannot read " + path + ": " + avErrorText(err);
        return ReadStep::Failed;
    }
    if (s.packet->stream_index == s.streamIndex) {
        if (!timesGoOn(s, *s.packet, path, reason)) {
            av_packet_unref(s.packet.get());
            return ReadStep::Failed;
        }
        if (beyondData(s, *s.packet)) {
            // What the file holds is read: the decoder gives what it has.
            av_packet_unref(s.packet.get());
            s.demuxEnded = true;
            avcodec_send_packet(s.decoder.get(), nullptr);
            return ReadStep::Next;
        }
        err = avcodec_send_packet(s.decoder.get(), s.packet.get());
        if (err < 0 && err != AVERROR(EAGAIN))
            ZAV_LOG_INFO("AssetReader: skipped a damaged packet of %s (%s)", path.c_str(), avErrorText(err).c_str());
    }
    av_packet_unref(s.packet.get());
    return ReadStep::Next;
}

// Decoding: takes a frame the decoder has ready (video: the sample; audio: PCM into
// s.ready), else feeds it.
static ReadStep decodeStep(AssetReaderOutputState& s, MediaType type, const std::string& path,
                           std::shared_ptr<SampleBuffer>& out, std::string& reason) {
    if (s.hasWaiting) {
        av_frame_move_ref(s.frame.get(), s.waiting.get());
        s.hasWaiting = false;
        return takeVideoFrame(s, out, reason);
    }
    const int err = avcodec_receive_frame(s.decoder.get(), s.frame.get());
    if (err == 0) {
        if (type == MediaType::Video) return takeVideoFrame(s, out, reason);
        const bool ok = convertAudio(s, s.frame.get(), reason);
        av_frame_unref(s.frame.get());
        return ok ? ReadStep::Next : ReadStep::Failed;
    }
    if (err == AVERROR_EOF) {
        if (type == MediaType::Audio && !s.decoderDrained) {
            // What the resampler still holds.
            s.decoderDrained = true;
            return convertAudio(s, nullptr, reason) ? ReadStep::Next : ReadStep::Failed;
        }
        if (type == MediaType::Video) return takeLastHeldFrame(s, out, reason);
        s.finished = true;
        return ReadStep::Next;
    }
    if (err == AVERROR_INVALIDDATA) {
        // A damaged packet, told here rather than when it was sent once the decoder has
        // threads of its own: skipped, as a damaged packet is when it is sent.
        ZAV_LOG_INFO("AssetReader: skipped a damaged frame of %s (%s)", path.c_str(), avErrorText(err).c_str());
        return ReadStep::Next;
    }
    if (err != AVERROR(EAGAIN)) {
        reason = "cannot decode " + path + ": " + avErrorText(err);
        return ReadStep::Failed;
    }
    return feedDecoder(s, path, reason);
}

// Steps until the output's next sample, its end or a failure, as long as reading() holds.
static ReadStep readSteps(AssetReaderOutputState& s, MediaType type, const std::string& path,
                          const std::function<bool()>& reading, std::shared_ptr<SampleBuffer>& out,
                          std::string& reason) {
    while (reading()) {
        if (!s.ready.empty()) {
            out = std::move(s.ready.front());
            s.ready.pop_front();
            return ReadStep::Sample;
        }
        if (s.finished) return ReadStep::End;
        const ReadStep step =
            s.passthrough ? readPacket(s, type, path, out, reason) : decodeStep(s, type, path, out, reason);
        if (step != ReadStep::Next) return step;
    }
    return ReadStep::Stopped;
}

// The frame lasting until the time, when that is after its start; else as it is.
static std::shared_ptr<SampleBuffer> lastingUntil(std::shared_ptr<SampleBuffer> frame, const MediaTime& end) {
    const MediaTime t = frame->presentationTimeStamp();
    if (!t.isNumeric() || !end.isNumeric() || !(end > t)) return frame;
    auto timed = frame->copyWithNewTiming(t, frame->decodeTimeStamp(), end - t);
    return timed ? timed : frame;
}

// Decoded video, frame by frame: each frame lasts until the next one starts (its stated
// duration, with B-frames the spacing of decoding times, does not tell), and the last one
// until the picture's end when that is later than its start, else as long as it states.
static ReadStep readTimedFrames(AssetReaderOutputState& s, const std::string& path,
                                const std::function<bool()>& reading, std::shared_ptr<SampleBuffer>& out,
                                std::string& reason) {
    for (;;) {
        std::shared_ptr<SampleBuffer> next;
        const ReadStep step = readSteps(s, MediaType::Video, path, reading, next, reason);
        if (step == ReadStep::Sample) {
            std::shared_ptr<SampleBuffer> held = std::exchange(s.shown, std::move(next));
            if (!held) continue;
            out = lastingUntil(std::move(held), s.shown->presentationTimeStamp());
            return ReadStep::Sample;
        }
        if (step == ReadStep::End && s.shown) {
            out = lastingUntil(std::exchange(s.shown, nullptr), s.trackEnd);
            return ReadStep::Sample;
        }
        return step;
    }
}

// readSteps (decoded video timed frame by frame), with running out of memory (a frame's
// buffers, the decoder's) as a failure that says so, on whichever thread reads.
static ReadStep readNext(AssetReaderOutputState& s, MediaType type, const std::string& path,
                         const std::function<bool()>& reading, std::shared_ptr<SampleBuffer>& out,
                         std::string& reason) {
    try {
        if (type == MediaType::Video && !s.passthrough) return readTimedFrames(s, path, reading, out, reason);
        return readSteps(s, type, path, reading, out, reason);
    } catch (const std::bad_alloc&) {
        reason = "decoding " + path + " ran out of memory";
    } catch (const std::exception& e) {
        reason = "decoding " + path + " failed: " + e.what();
    }
    return ReadStep::Failed;
}

// The decoding thread of an output that decodes ahead: fills the queue while it has room,
// until the track ends, fails or the reading stops.
static void decodeAheadLoop(AssetReaderOutputState* s, std::shared_ptr<DecodeAhead> ahead, MediaType type,
                            std::string path) {
    const std::function<bool()> reading = [&] { return !ahead->stop.load(); };
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(ahead->mutex);
            ahead->changed.wait(lock, [&] { return ahead->stop.load() || ahead->hasRoomLocked(); });
            if (ahead->stop.load()) return;
        }
        std::shared_ptr<SampleBuffer> sample;
        std::string reason;
        const ReadStep step = readNext(*s, type, path, reading, sample, reason);
        {
            std::lock_guard<std::mutex> lock(ahead->mutex);
            if (step == ReadStep::Sample) {
                const auto& image = sample->imageBuffer();
                ahead->lastFrameBytes = image ? image->dataSize() : 0;
                ahead->bytes += ahead->lastFrameBytes;
                ahead->samples.push_back(std::move(sample));
            } else if (step != ReadStep::Stopped) {
                ahead->outcome = step;
                ahead->reason = std::move(reason);
            }
        }
        ahead->changed.notify_all();
        if (step != ReadStep::Sample) return;
    }
}

// The next frame decoded ahead, waiting for it; the thread starts at the first call.
static ReadStep takeDecodedAhead(AssetReaderOutputState& s, MediaType type, const std::string& path,
                                 std::shared_ptr<SampleBuffer>& out, std::string& reason) {
    DecodeAhead& ahead = *s.ahead;
    if (!s.aheadThread.joinable() && !ahead.stop.load()) {
        try {
            s.aheadThread =
                WorkerThread([state = &s, a = s.ahead, type, path] { decodeAheadLoop(state, a, type, path); });
        } catch (const std::system_error& e) {
            reason = "decoding " + path + ": " + e.what();
            return ReadStep::Failed;
        }
    }
    std::unique_lock<std::mutex> lock(ahead.mutex);
    ahead.changed.wait(lock, [&] {
        return !ahead.samples.empty() || ahead.outcome != ReadStep::Next || ahead.stop.load();
    });
    if (!ahead.samples.empty()) {
        out = std::move(ahead.samples.front());
        ahead.samples.pop_front();
        const auto& image = out->imageBuffer();
        ahead.bytes -= image ? image->dataSize() : 0;
        lock.unlock();
        ahead.changed.notify_all();
        return ReadStep::Sample;
    }
    if (ahead.stop.load()) return ReadStep::Stopped;
    reason = ahead.reason;
    return ahead.outcome;
}

std::shared_ptr<SampleBuffer> AssetReaderOutput::copyNextSampleBuffer() {
    auto reader = m_reader.lock();
    if (!reader || reader->status() != AssetReaderStatus::Reading) return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    AssetReaderOutputState* s = m_state.get();
    if (!s) return nullptr;
    const std::string& path = reader->asset()->path();
    std::shared_ptr<SampleBuffer> sample;
    std::string reason;
    const ReadStep step =
        s->ahead ? takeDecodedAhead(*s, m_mediaType, path, sample, reason)
                 : readNext(*s, m_mediaType, path, [&] { return reader->status() == AssetReaderStatus::Reading; },
                            sample, reason);
    switch (step) {
        case ReadStep::Sample:
            // Nothing more once the reader has stopped, failed or been cancelled.
            return reader->status() == AssetReaderStatus::Reading ? sample : nullptr;
        case ReadStep::End:
            m_state.reset();  // frees the demuxer and decoder at once
            reader->outputFinished();
            return nullptr;
        case ReadStep::Failed:
            reader->fail(makeMediaError(kMediaErrorDecodeFailed, reason));
            return nullptr;
        case ReadStep::Next:
        case ReadStep::Stopped: break;
    }
    return nullptr;
}

size_t AssetReaderOutput::framesDecodedAhead() const {
    if (!m_ahead) return 0;
    std::lock_guard<std::mutex> lock(m_ahead->mutex);
    return m_ahead->samples.size();
}

// AssetReader

// Where the track ends when it is read over the range: the range's end, or the track's own
// end before it (sound past it, an encoder's padding, is none of the track's). A track cut
// short (a file whose copy did not finish) holds less: its picture ends where its data
// stops, and its sound with its last sample. Invalid when nothing tells.
static MediaTime readTrackEnd(const AssetTrack& track, const MediaTimeRange& range) {
    const bool video = track.mediaType() == MediaType::Video;
    if (!video && track.mediaType() != MediaType::Audio) return MediaTime::invalid();
    MediaTime end = track.timeRange().duration.value > 0 ? track.timeRange().end() : MediaTime::invalid();
    const MediaTime dataEnd = track.dataEndTime();
    if (dataEnd.isNumeric()) end = video ? (end.isNumeric() ? minimum(end, dataEnd) : dataEnd) : MediaTime::invalid();
    if (end.isNumeric() && range.end().isNumeric()) end = minimum(end, range.end());
    return end.isNumeric() || video ? end : range.end();
}

std::shared_ptr<AssetReader> AssetReader::create(std::shared_ptr<Asset> asset, ErrorPtr* error) {
    if (!asset) {
        if (error) *error = makeMediaError(kMediaErrorInvalidArgument, "no asset");
        return nullptr;
    }
    if (ErrorPtr e = asset->loadError()) {
        if (error) *error = e;
        return nullptr;
    }
    std::shared_ptr<AssetReader> reader(new AssetReader());
    reader->m_asset = std::move(asset);
    return reader;
}

AssetReader::~AssetReader() = default;

void AssetReader::setTimeRange(MediaTimeRange range) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_status.load() != AssetReaderStatus::Unknown) return;
    if (!range.isValid()) return;
    m_timeRange = range;
}

MediaTimeRange AssetReader::timeRange() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timeRange;
}

bool AssetReader::canAddOutput(const std::shared_ptr<AssetReaderOutput>& output) const {
    if (!output) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_status.load() != AssetReaderStatus::Unknown) return false;
    if (!output->m_reader.expired()) return false;
    for (auto& o : m_outputs)
        if (o == output) return false;
    auto* trackOutput = dynamic_cast<AssetReaderTrackOutput*>(output.get());
    return trackOutput && trackOutput->track()->asset() == m_asset;
}

void AssetReader::addOutput(std::shared_ptr<AssetReaderOutput> output) {
    if (!canAddOutput(output)) {
        ZAV_LOG_INFO("AssetReader: an output was refused");
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    output->m_reader = weak_from_this();
    m_outputs.push_back(std::move(output));
}

std::vector<std::shared_ptr<AssetReaderOutput>> AssetReader::outputs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outputs;
}

bool AssetReader::startReading() {
    std::vector<std::shared_ptr<AssetReaderOutput>> outputs;
    MediaTimeRange range;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_status.load() != AssetReaderStatus::Unknown) return false;
        outputs = m_outputs;
        range = m_timeRange;
    }
    for (auto& output : outputs) {
        auto* trackOutput = static_cast<AssetReaderTrackOutput*>(output.get());
        auto state = std::make_unique<AssetReaderOutputState>();
        state->range = range;
        state->passthrough = !trackOutput->outputSettings().has_value();
        if (!state->passthrough) state->settings = *trackOutput->outputSettings();
        state->ahead = output->m_ahead;
        state->trackEnd = readTrackEnd(*trackOutput->track(), range);
        state->dataEnd = trackOutput->track()->dataEndTime();
        std::string reason;
        if (!openOutput(*state, m_asset->path(), trackOutput->track()->streamIndex(), reason)) {
            ZAV_LOG_ERROR("AssetReader: %s", reason.c_str());
            fail(makeMediaError(kMediaErrorDecodeFailed, reason));
            return false;
        }
        std::lock_guard<std::mutex> lock(output->m_mutex);
        output->m_state = std::move(state);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    AssetReaderStatus expected = AssetReaderStatus::Unknown;
    if (!m_status.compare_exchange_strong(expected, AssetReaderStatus::Reading)) return false;
    if (outputs.empty()) m_status.store(AssetReaderStatus::Completed);
    return true;
}

void AssetReader::cancelReading() {
    std::lock_guard<std::mutex> lock(m_mutex);
    AssetReaderStatus s = m_status.load();
    if (s == AssetReaderStatus::Reading || s == AssetReaderStatus::Unknown) {
        m_status.store(AssetReaderStatus::Cancelled);
        // Decoding ahead stops, and a caller waiting for a frame hears of it.
        for (auto& output : m_outputs)
            if (output->m_ahead) output->m_ahead->stopNow();
    }
}

ErrorPtr AssetReader::error() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

void AssetReader::outputFinished() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_finishedOutputs;
    if (m_finishedOutputs >= m_outputs.size() && m_status.load() == AssetReaderStatus::Reading)
        m_status.store(AssetReaderStatus::Completed);
}

void AssetReader::fail(ErrorPtr error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const AssetReaderStatus s = m_status.load();
    if (s == AssetReaderStatus::Completed || s == AssetReaderStatus::Cancelled || s == AssetReaderStatus::Failed)
        return;
    m_error = std::move(error);
    m_status.store(AssetReaderStatus::Failed);
}

ErrorPtr undecodablePictureError(const std::shared_ptr<AssetTrack>& track) {
    auto asset = track ? track->asset() : nullptr;
    if (!asset) return makeMediaError(kMediaErrorNoSuchTrack, "no video track");
    ErrorPtr error;
    auto reader = AssetReader::create(asset, &error);
    if (!reader) return error;
    AssetReaderOutputSettings settings;
    settings.decodeAheadBytes = 0;  // a frame at a time
    auto output = AssetReaderTrackOutput::create(track, settings);
    if (!output || !reader->canAddOutput(output))
        return makeMediaError(kMediaErrorNoSuchTrack, trackName(*track) + " of " + asset->path() + " cannot be read");
    reader->addOutput(output);
    if (!reader->startReading()) return reader->error();
    const bool shown = output->copyNextSampleBuffer() != nullptr;
    error = reader->error();
    reader->cancelReading();
    if (shown) return nullptr;
    if (error) return error;
    return makeMediaError(kMediaErrorDecodeFailed, "no frame of the video could be decoded (" + trackName(*track) +
                                                        " of " + asset->path() + ")");
}

}  // namespace platform
