// The asset writer: encodes samples into an MPEG-4 (or QuickTime) file.

#include "zavAssetWriter.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include "zavAudioSession.h"
#include "zavFFmpegSupport.h"
#include "zavFileOps.h"
#include "zavLog.h"
#include "zavOutputFiles.h"
#include "zavWorkerPool.h"

namespace platform {

const char* const kFileTypeMPEG4 = "mp4";
const char* const kFileTypeQuickTimeMovie = "mov";
const char* const kVideoCodecH264 = "avc1";
const char* const kVideoProfileLevelH264BaselineAutoLevel = "H264_Baseline_AutoLevel";
const char* const kVideoProfileLevelH264MainAutoLevel = "H264_Main_AutoLevel";
const char* const kVideoProfileLevelH264HighAutoLevel = "H264_High_AutoLevel";

namespace {

// Offline inputs wait for room in a queue of this many appends.
constexpr size_t kOfflineInputQueueLimit = 4;
constexpr size_t kVideoQueueBytes = size_t(40) << 20;
constexpr AVRational kVideoTimeBase{1, 90000};

}  // namespace

struct WriterInputState {
    MediaType type = MediaType::Video;
    bool passthrough = false;
    bool realTime = false;
    std::optional<VideoSettings> video;
    std::optional<AudioSettings> audio;
    std::shared_ptr<const FormatDescription> description;  // pass-through: the packets' format
    AffineTransform transform;
    int index = 0;

    // Caller side (under convertMutex): conversion into the encoder's format.
    std::mutex convertMutex;
    std::unique_ptr<ColourScaler> sws;
    int swsWidth = 0, swsHeight = 0;
    uint32_t swsFormat = 0;
    VideoColour swsColour;
    ResampleContext swr;
    int swrRate = 0, swrChannels = 0;
    AudioSampleFormat swrFormat = AudioSampleFormat::S16;
    AudioFifo fifo;
    int64_t fifoStart = INT64_MIN;  // encoder-rate position of the fifo's first sample
    MediaTime lastVideoTime = MediaTime::invalid();
    int64_t lastVideoPts = INT64_MIN;
    // Pass-through video before the session start, from its last key frame: a decoder
    // needs them for the first frames of the session, so they are written (before 0).
    std::vector<std::shared_ptr<SampleBuffer>> preroll;
    bool sessionReached = false;  // a packet of the session was queued: later ones all go

    // Shared (under the writer's mutex).
    size_t pending = 0;
    bool finished = false;

    // Worker side.
    CodecContext encoder;
    int encoderRate = 0, encoderChannels = 0, frameSize = 1024;
    AVStream* stream = nullptr;
    std::map<int64_t, bool> sentPts;  // pts of frames sent to the encoder -> packet written
    std::deque<Packet> held;          // packets waiting for the next frame's time (their duration)
    int64_t lastInterval = 0;
    int64_t lastFrameDuration = 0;  // the latest frame's own duration, 0 when unknown
    bool flushed = false;
    // Pass-through: the last packet, held until the next one gives its duration when
    // it came without one (the muxer takes the track's last sample length from it).
    Packet heldCopy;
    AVRational heldCopyTimeBase{1, 1};
    int64_t lastCopyInterval = 0;  // in heldCopyTimeBase

    // A video input's queued frames hold at most about kVideoQueueBytes: 8 frames at
    // 1080p, 3 at 3840x2160, never fewer than 2.
    size_t queueLimit() const {
        const size_t limit = realTime ? kLiveInputQueueLimit : kOfflineInputQueueLimit;
        if (type != MediaType::Video || !video || video->width <= 0 || video->height <= 0) return limit;
        const size_t frameBytes = size_t(video->width) * size_t(video->height) * 3 / 2;
        return std::clamp(kVideoQueueBytes / frameBytes, size_t(2), limit);
    }
};

struct WriterItem {
    enum class Kind { Video, Audio, Packet, Finish } kind = Kind::Video;
    std::shared_ptr<WriterInputState> input;
    Frame frame;                      // video
    std::vector<Frame> audioFrames;  // audio
    Packet packet;                   // pass-through, times in the stream's source time base
    AVRational packetTimeBase{1, 1};
    std::shared_ptr<const FormatDescription> description;  // pass-through: the packet's format
    int64_t frameDuration = 0;        // video: the sample's own duration in kVideoTimeBase, 0 when unknown
    std::function<void()> handler;    // finish
};

struct AssetWriterState {
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<AssetWriterStatus> status{AssetWriterStatus::Unknown};
    ErrorPtr error;
    std::deque<WriterItem> queue;
    std::vector<std::shared_ptr<WriterInputState>> inputs;
    MediaTime sessionStart = MediaTime::invalid();
    bool finishRequested = false;
    bool cancelRequested = false;
    // The worker runs from startWriting until it has closed (or removed) the file;
    // a finish handler is called after that.
    bool workerRunning = false;
    std::thread::id worker;
    // Finish handlers asked for once writing had ended (failed or cancelled) while the
    // worker was still closing or removing the file: the worker calls them after that.
    std::vector<std::function<void()>> lateHandlers;

    // Worker side.
    std::string path;
    std::string tempPath;
    // The temporary beside the target; placed onto the target when the file is complete.
    std::unique_ptr<OutputFile> output;
    std::string fileType;
    bool faststart = false;
    MediaTime fragmentInterval;
    std::vector<MetadataItem> metadata;
    // Tags set while writing (under the mutex), written into the index at the finish.
    std::vector<MetadataItem> finishMetadata;
    bool hasFinishMetadata = false;
    OutputContext out;
    bool headerWritten = false;
    bool anyPacketWritten = false;

    ~AssetWriterState() { closeOutput(); }

    void closeOutput() { out.reset(); }

    // Called with the mutex held.
    void failLocked(ErrorPtr e) {
        const AssetWriterStatus s = status.load();
        if (s == AssetWriterStatus::Completed || s == AssetWriterStatus::Cancelled || s == AssetWriterStatus::Failed)
            return;
        error = std::move(e);
        status.store(AssetWriterStatus::Failed);
        cv.notify_all();
    }
    void fail(MediaErrorCode code, const std::string& message) {
        ZAV_LOG_ERROR("AssetWriter: %s", message.c_str());
        std::lock_guard<std::mutex> lock(mutex);
        failLocked(makeMediaError(code, message));
    }
};

namespace {

// A handler that has no worker to run on runs on the process's worker pool.
void callOnWorkerPool(std::function<void()> handler) {
    if (handler) WorkerPool::shared().run(std::move(handler));
}

AVPixelFormat avFormatOf(uint32_t format) {
    if (format == kPixelFormat420f || format == kPixelFormat420v) return AV_PIX_FMT_NV12;
    if (format == kPixelFormatBGRA) return AV_PIX_FMT_BGRA;
    if (format == kPixelFormatRGBA) return AV_PIX_FMT_RGBA;
    if (format == kPixelFormat420Planar) return AV_PIX_FMT_YUV420P;
    return AV_PIX_FMT_NONE;
}

std::string profileName(const std::string& level) {
    if (level == kVideoProfileLevelH264BaselineAutoLevel) return "baseline";
    if (level == kVideoProfileLevelH264MainAutoLevel) return "main";
    if (level.empty() || level == kVideoProfileLevelH264HighAutoLevel) return "high";
    return {};
}

// x264 keeps whole frames per frame thread and per look-ahead frame (about 2.7 bytes a
// pixel each): with its defaults a 3840x2160 encode at preset medium holds some 2.4 GB.
// Frames above 1080p's size are encoded with slice threads (one frame in flight, its
// rows shared by the threads) and a look-ahead cut to about kLookaheadMegapixels of
// pixels, which keeps x264 near 0.6 GB at 3840x2160.
constexpr double kFrameThreadMegapixels = 2.2;
constexpr double kLookaheadMegapixels = 60.0;
constexpr int kMinLookahead = 3;

void limitEncoderMemory(int width, int height, AVDictionary*& opts) {
    const double megapixels = double(width) * double(height) / 1e6;
    if (megapixels <= kFrameThreadMegapixels) return;
    const int lookahead = std::max(kMinLookahead, int(kLookaheadMegapixels / megapixels));
    av_dict_set(&opts, "x264-params", ("sliced-threads=1:rc-lookahead=" + std::to_string(lookahead)).c_str(), 0);
}

// Opens the encoder of an input; false with the reason.
bool openEncoder(WriterInputState& in, std::string& reason) {
    if (in.type == MediaType::Video) {
        const VideoSettings& v = *in.video;
        if (v.codec != kVideoCodecH264) {
            reason = "the video codec \"" + v.codec + "\" is not supported (H.264 only)";
            return false;
        }
        if (v.width <= 0 || v.height <= 0 || v.width % 2 || v.height % 2 || v.width > kMaxEncodedVideoSide ||
            v.height > kMaxEncodedVideoSide) {
            reason = "video size " + std::to_string(v.width) + "x" + std::to_string(v.height) +
                     " is not an even size up to " + std::to_string(kMaxEncodedVideoSide);
            return false;
        }
        const std::string profile = profileName(v.compression.profileLevel);
        if (profile.empty()) {
            reason = "unknown profile " + v.compression.profileLevel;
            return false;
        }
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) {
            reason = "no H.264 encoder";
            return false;
        }
        in.encoder.reset(avcodec_alloc_context3(codec));
        AVCodecContext* c = in.encoder.get();
        c->width = v.width;
        c->height = v.height;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = kVideoTimeBase;
        setVideoColourTags(c, kWrittenVideoColour);
        c->sample_aspect_ratio = AVRational{1, 1};
        const double fps = v.compression.expectedFrameRate > 0 && v.compression.expectedFrameRate <= 240
                               ? v.compression.expectedFrameRate
                               : 30.0;
        c->framerate = av_d2q(fps, 100000);
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (v.compression.maxKeyFrameInterval > 0) c->gop_size = v.compression.maxKeyFrameInterval;
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "preset", v.compression.encoderPreset.empty() ? "veryfast" : v.compression.encoderPreset.c_str(), 0);
        av_dict_set(&opts, "profile", profile.c_str(), 0);
        if (v.compression.averageBitRate > 0) {
            c->bit_rate = int64_t(v.compression.averageBitRate);
        } else {
            const double crf = v.compression.crf >= 0 ? v.compression.crf : 23.0;
            av_dict_set(&opts, "crf", std::to_string(crf).c_str(), 0);
        }
        if (profile == "baseline") c->max_b_frames = 0;
        limitEncoderMemory(v.width, v.height, opts);
        const int err = avcodec_open2(c, codec, &opts);
        av_dict_free(&opts);
        if (err < 0) {
            reason = "cannot open the H.264 encoder: " + avErrorText(err);
            return false;
        }
        return true;
    }
    const AudioSettings& a = *in.audio;
    if (a.formatID != kAudioFormatMPEG4AAC) {
        reason = "the audio format is not supported (AAC only)";
        return false;
    }
    const double rate = a.sampleRate > 0 ? a.sampleRate : AudioSession::sharedInstance().sampleRate();
    if (!(rate >= 8000 && rate <= 96000) || a.channelCount < 1 || a.channelCount > 8) {
        reason = "audio settings out of range";
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) {
        reason = "no AAC encoder";
        return false;
    }
    in.encoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = in.encoder.get();
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = int(std::lround(rate));
    av_channel_layout_default(&c->ch_layout, a.channelCount);
    c->bit_rate = a.bitRate > 0 ? a.bitRate : 128000;
    c->time_base = AVRational{1, c->sample_rate};
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int err = avcodec_open2(c, codec, nullptr);
    if (err < 0) {
        reason = "cannot open the AAC encoder: " + avErrorText(err);
        return false;
    }
    in.encoderRate = c->sample_rate;
    in.encoderChannels = a.channelCount;
    in.frameSize = c->frame_size > 0 ? c->frame_size : 1024;
    in.fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, a.channelCount, in.frameSize * 4));
    if (!in.fifo) {
        reason = "out of memory";
        return false;
    }
    return true;
}

// ---- worker ----

bool writePacket(AssetWriterState& w, WriterInputState& in, AVPacket* pkt, AVRational tb) {
    pkt->stream_index = in.stream->index;
    av_packet_rescale_ts(pkt, tb, in.stream->time_base);
    const int err = av_interleaved_write_frame(w.out.get(), pkt);
    if (err < 0) {
        w.fail(kMediaErrorWriteFailed, "cannot write " + w.path + ": " + avErrorText(err));
        return false;
    }
    w.anyPacketWritten = true;
    return true;
}

// How long the last video frame lasts when it states no duration and no interval was seen: 1/30 s.
constexpr int64_t kFallbackFrameDuration = kVideoTimeBase.den / 30;

// Video packets get their duration from the next frame's time.
bool writeHeldVideo(AssetWriterState& w, WriterInputState& in, bool flushing) {
    while (!in.held.empty()) {
        AVPacket* pkt = in.held.front().get();
        auto it = in.sentPts.find(pkt->pts);
        int64_t duration = 0;
        if (it != in.sentPts.end()) {
            auto next = std::next(it);
            if (next != in.sentPts.end()) duration = next->first - pkt->pts;
        }
        if (duration <= 0) {
            if (!flushing) return true;  // wait for the next frame
            // Only the last frame has no next one.
            duration = pkt->duration > 0           ? pkt->duration
                       : in.lastFrameDuration > 0 ? in.lastFrameDuration
                       : in.lastInterval > 0      ? in.lastInterval
                                                  : kFallbackFrameDuration;
        }
        pkt->duration = duration;
        if (it != in.sentPts.end()) it->second = true;
        Packet owned = std::move(in.held.front());
        in.held.pop_front();
        if (!writePacket(w, in, owned.get(), kVideoTimeBase)) return false;
        while (in.sentPts.size() > 1 && in.sentPts.begin()->second) in.sentPts.erase(in.sentPts.begin());
    }
    return true;
}

// Writes the held pass-through packet; a packet without a duration gets the time to
// the next one (the next argument) or, at the end, the last such interval.
bool writeHeldCopy(AssetWriterState& w, WriterInputState& in, const AVPacket* next, AVRational nextTimeBase) {
    if (!in.heldCopy) return true;
    AVPacket* held = in.heldCopy.get();
    if (next && next->dts != AV_NOPTS_VALUE && held->dts != AV_NOPTS_VALUE) {
        const int64_t gap = av_rescale_q(next->dts, nextTimeBase, in.heldCopyTimeBase) - held->dts;
        if (gap > 0) in.lastCopyInterval = gap;
    }
    if (held->duration <= 0 && in.lastCopyInterval > 0) held->duration = in.lastCopyInterval;
    Packet owned = std::move(in.heldCopy);
    return writePacket(w, in, owned.get(), in.heldCopyTimeBase);
}

bool writeCopiedPacket(AssetWriterState& w, WriterInputState& in, Packet packet, AVRational tb) {
    // On the stream's clock, a decode time not later than the previous one (clips
    // joined whose first frames decode ahead of their time) moves just after it,
    // as long as it stays at or before its presentation time.
    av_packet_rescale_ts(packet.get(), tb, in.stream->time_base);
    tb = in.stream->time_base;
    if (in.heldCopy && packet->dts != AV_NOPTS_VALUE && in.heldCopy->dts != AV_NOPTS_VALUE) {
        const int64_t previous = av_rescale_q(in.heldCopy->dts, in.heldCopyTimeBase, tb);
        if (packet->dts <= previous && (packet->pts == AV_NOPTS_VALUE || previous < packet->pts))
            packet->dts = previous + 1;
    }
    if (!writeHeldCopy(w, in, packet.get(), tb)) return false;
    if (in.lastCopyInterval > 0 && av_cmp_q(tb, in.heldCopyTimeBase) != 0)
        in.lastCopyInterval = av_rescale_q(in.lastCopyInterval, in.heldCopyTimeBase, tb);
    in.heldCopy = std::move(packet);
    in.heldCopyTimeBase = tb;
    return true;
}

bool drainEncoder(AssetWriterState& w, WriterInputState& in) {
    for (;;) {
        Packet pkt(av_packet_alloc());
        const int err = avcodec_receive_packet(in.encoder.get(), pkt.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
        if (err < 0) {
            w.fail(kMediaErrorEncodeFailed, "encoding failed: " + avErrorText(err));
            return false;
        }
        if (in.type == MediaType::Video) {
            in.held.push_back(std::move(pkt));
        } else if (!writePacket(w, in, pkt.get(), in.encoder->time_base)) {
            return false;
        }
    }
    return in.type != MediaType::Video || writeHeldVideo(w, in, in.flushed);
}

bool tryWriteHeader(AssetWriterState& w, bool finishing) {
    if (w.headerWritten) return true;
    for (auto& in : w.inputs)
        if (in->passthrough && !in->description && !(finishing && in->finished)) return false;
    for (auto& in : w.inputs) {
        if (in->passthrough && !in->description) continue;  // finished without a packet: no track
        AVStream* st = avformat_new_stream(w.out.get(), nullptr);
        if (!st) {
            w.fail(kMediaErrorWriteFailed, "out of memory");
            return false;
        }
        if (in->passthrough) {
            const AVCodecParameters* par = in->description->codecParameters();
            if (!par) {
                w.fail(kMediaErrorInvalidArgument, "pass-through samples without codec parameters");
                return false;
            }
            avcodec_parameters_copy(st->codecpar, par);
            st->codecpar->codec_tag = 0;
            st->time_base = par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0
                                ? AVRational{1, par->sample_rate}
                                : kVideoTimeBase;
        } else {
            avcodec_parameters_from_context(st->codecpar, in->encoder.get());
            st->time_base = in->encoder->time_base;
        }
        if (in->type == MediaType::Video) setStreamTransform(st, in->transform);
        in->stream = st;
    }
    for (const auto& item : w.metadata) {
        const std::string tag = containerTagForMetadataKey(item.key);
        if (tag.empty()) {
            ZAV_LOG_INFO("AssetWriter: metadata \"%s\" has no tag in the file; skipped", item.key.c_str());
            continue;
        }
        av_dict_set(&w.out->metadata, tag.c_str(), item.value.c_str(), 0);
    }
    AVDictionary* opts = nullptr;
    std::string flags = "+use_metadata_tags";
    if (w.faststart) flags += "+faststart";
    if (w.fileType == kFileTypeQuickTimeMovie && w.fragmentInterval.isNumeric() && w.fragmentInterval.value > 0) {
        flags += "+frag_keyframe+empty_moov";
        av_dict_set(&opts, "frag_duration",
                    std::to_string(int64_t(w.fragmentInterval.seconds() * 1000000)).c_str(), 0);
    }
    av_dict_set(&opts, "movflags", flags.c_str(), 0);
    const int err = avformat_write_header(w.out.get(), &opts);
    av_dict_free(&opts);
    if (err < 0) {
        w.fail(kMediaErrorWriteFailed, "cannot start " + w.path + ": " + avErrorText(err));
        return false;
    }
    // The muxer names itself as the encoder when it starts; the index (and its tags)
    // is written at the end, so the caller's own tags are set again here.
    for (const auto& item : w.metadata) {
        const std::string tag = containerTagForMetadataKey(item.key);
        if (!tag.empty()) av_dict_set(&w.out->metadata, tag.c_str(), item.value.c_str(), 0);
    }
    w.headerWritten = true;
    return true;
}

bool processItem(AssetWriterState& w, WriterItem& item) {
    WriterInputState& in = *item.input;
    switch (item.kind) {
        case WriterItem::Kind::Video: {
            const int64_t pts = item.frame->pts;
            if (!in.sentPts.empty()) in.lastInterval = pts - in.sentPts.rbegin()->first;
            in.sentPts.emplace(pts, false);
            in.lastFrameDuration = item.frameDuration;
            const int err = avcodec_send_frame(in.encoder.get(), item.frame.get());
            if (err < 0) {
                w.fail(kMediaErrorEncodeFailed, "video encoding failed: " + avErrorText(err));
                return false;
            }
            return drainEncoder(w, in);
        }
        case WriterItem::Kind::Audio:
            for (auto& f : item.audioFrames) {
                const int err = avcodec_send_frame(in.encoder.get(), f.get());
                if (err < 0) {
                    w.fail(kMediaErrorEncodeFailed, "audio encoding failed: " + avErrorText(err));
                    return false;
                }
                if (!drainEncoder(w, in)) return false;
            }
            return true;
        case WriterItem::Kind::Packet:
            if (!in.stream) return true;
            return writeCopiedPacket(w, in, std::move(item.packet), item.packetTimeBase);
        case WriterItem::Kind::Finish: break;
    }
    return true;
}

// Flushes the encoders, writes the index and puts the file in place.
void finishFile(AssetWriterState& w) {
    for (auto& in : w.inputs) {
        if (w.status.load() != AssetWriterStatus::Writing) return;
        if (in->passthrough || !in->encoder) {
            if (in->stream && !writeHeldCopy(w, *in, nullptr, in->heldCopyTimeBase)) return;
            continue;
        }
        if (in->type == MediaType::Audio && in->fifo) {
            // The rest of the fifo, padded by the encoder.
            std::lock_guard<std::mutex> lock(in->convertMutex);
            while (av_audio_fifo_size(in->fifo.get()) > 0) {
                const int n = std::min(av_audio_fifo_size(in->fifo.get()), in->frameSize);
                Frame f(av_frame_alloc());
                f->format = AV_SAMPLE_FMT_FLTP;
                av_channel_layout_copy(&f->ch_layout, &in->encoder->ch_layout);
                f->sample_rate = in->encoderRate;
                f->nb_samples = n;
                if (av_frame_get_buffer(f.get(), 0) < 0) break;
                av_audio_fifo_read(in->fifo.get(), reinterpret_cast<void**>(f->data), n);
                f->pts = in->fifoStart;
                in->fifoStart += n;
                if (avcodec_send_frame(in->encoder.get(), f.get()) < 0) break;
                if (!drainEncoder(w, *in)) return;
            }
        }
        in->flushed = true;
        avcodec_send_frame(in->encoder.get(), nullptr);
        if (!drainEncoder(w, *in)) return;
        if (in->type == MediaType::Video && !writeHeldVideo(w, *in, true)) return;
    }
    if (w.status.load() != AssetWriterStatus::Writing) return;
    if (!w.anyPacketWritten) {
        w.fail(kMediaErrorInvalidState, "nothing was appended to " + w.path);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (w.hasFinishMetadata) {
            // The tags given at the start make way for these (the muxer's own stay).
            for (const auto& item : w.metadata) {
                const std::string tag = containerTagForMetadataKey(item.key);
                if (!tag.empty()) av_dict_set(&w.out->metadata, tag.c_str(), nullptr, 0);
            }
            for (const auto& item : w.finishMetadata) {
                const std::string tag = containerTagForMetadataKey(item.key);
                if (!tag.empty()) av_dict_set(&w.out->metadata, tag.c_str(), item.value.c_str(), 0);
            }
        }
    }
    int err = av_write_trailer(w.out.get());
    if (err >= 0 && w.out->pb) err = avio_closep(&w.out->pb);
    // The encoders (and x264's threads) are done with: closed here, before the finish
    // handler lets its caller go on, not after it.
    for (auto& in : w.inputs) in->encoder.reset();
    if (err < 0) {
        w.fail(kMediaErrorWriteFailed, "cannot finish " + w.path + ": " + avErrorText(err));
        return;
    }
    w.closeOutput();
    // Under the lock: a cancel either comes first (no file) or finds the writer completed.
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.status.load() != AssetWriterStatus::Writing) return;
    std::string why;
    if (!w.output || !w.output->commit(&why)) {
        w.failLocked(makeMediaError(kMediaErrorWriteFailed, why.empty() ? "cannot put " + w.path + " in place" : why));
        return;
    }
    w.status.store(AssetWriterStatus::Completed);
    w.cv.notify_all();
}

// Appends queued on live inputs of every writer, for those who wait until the
// writers have taken in all they were given. Made before main(), it outlives the
// worker pool, which lets every writer's worker finish when the process exits.
struct LiveAppends {
    std::mutex mutex;
    std::condition_variable changed;
    long count = 0;
};

LiveAppends g_liveAppends;

LiveAppends& liveAppends() { return g_liveAppends; }

void countLiveAppends(const WriterInputState& in, long delta) {
    if (!in.realTime || delta == 0) return;
    LiveAppends& live = liveAppends();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.count += delta;
    live.changed.notify_all();
}

// Forgets what the input had queued (under the writer's mutex).
void dropPending(WriterInputState& in) {
    countLiveAppends(in, -long(in.pending));
    in.pending = 0;
}

void workerLoop(std::shared_ptr<AssetWriterState> w) {
    std::function<void()> handler;
    std::vector<std::function<void()>> late;
    std::deque<WriterItem> waiting;  // items held until the header can be written
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->worker = std::this_thread::get_id();
    }
    for (;;) {
        WriterItem item;
        {
            std::unique_lock<std::mutex> lock(w->mutex);
            w->cv.wait(lock, [&] { return !w->queue.empty() || w->status.load() != AssetWriterStatus::Writing; });
            if (w->status.load() != AssetWriterStatus::Writing) {
                // Cancelled or failed: the handler of a finish still in the queue runs once.
                for (auto& q : w->queue)
                    if (q.kind == WriterItem::Kind::Finish && q.handler) handler = std::move(q.handler);
                w->queue.clear();
                for (auto& in : w->inputs) dropPending(*in);
                w->cv.notify_all();
                break;
            }
            item = std::move(w->queue.front());
            w->queue.pop_front();
        }
        const bool isFinish = item.kind == WriterItem::Kind::Finish;
        if (!isFinish && !w->headerWritten) {
            if (item.kind == WriterItem::Kind::Packet && !item.input->description)
                item.input->description = item.description;
            waiting.push_back(std::move(item));
            if (!tryWriteHeader(*w, false)) {
                continue;
            }
        } else if (!isFinish) {
            waiting.push_back(std::move(item));
        }
        if (isFinish && !w->headerWritten) {
            bool any = !waiting.empty();
            if (any && !tryWriteHeader(*w, true)) {
                // fall through to the failure below
            }
        }
        bool ok = w->status.load() == AssetWriterStatus::Writing;
        while (ok && w->headerWritten && !waiting.empty()) {
            WriterItem& next = waiting.front();
            ok = processItem(*w, next);
            {
                std::lock_guard<std::mutex> lock(w->mutex);
                if (next.input && next.input->pending > 0) {
                    --next.input->pending;
                    countLiveAppends(*next.input, -1);
                }
                w->cv.notify_all();
            }
            waiting.pop_front();
        }
        if (isFinish) {
            handler = std::move(item.handler);
            if (ok) {
                if (!w->headerWritten) {
                    w->fail(kMediaErrorInvalidState, "nothing was appended to " + w->path);
                } else {
                    finishFile(*w);
                }
            }
            break;
        }
    }
    // Anything not completed leaves no file behind.
    if (w->status.load() != AssetWriterStatus::Completed) {
        w->closeOutput();
        if (w->output) w->output->discard();
    }
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        for (auto& in : w->inputs) dropPending(*in);
        w->workerRunning = false;
        late.swap(w->lateHandlers);
        w->cv.notify_all();
    }
    if (handler) handler();
    for (auto& h : late) h();
}

}  // namespace

// ---- AssetWriterInput ----

std::shared_ptr<AssetWriterInput> AssetWriterInput::createVideo(std::optional<VideoSettings> settings,
                                                                std::shared_ptr<const FormatDescription> hint) {
    std::shared_ptr<AssetWriterInput> in(new AssetWriterInput());
    in->m_mediaType = MediaType::Video;
    in->m_videoSettings = std::move(settings);
    in->m_hint = std::move(hint);
    in->m_state = std::make_shared<WriterInputState>();
    return in;
}

std::shared_ptr<AssetWriterInput> AssetWriterInput::createAudio(std::optional<AudioSettings> settings,
                                                                std::shared_ptr<const FormatDescription> hint) {
    std::shared_ptr<AssetWriterInput> in(new AssetWriterInput());
    in->m_mediaType = MediaType::Audio;
    in->m_audioSettings = std::move(settings);
    in->m_hint = std::move(hint);
    in->m_state = std::make_shared<WriterInputState>();
    return in;
}

AssetWriterInput::~AssetWriterInput() = default;

bool AssetWriterInput::isReadyForMoreMediaData() const {
    auto w = m_writer.lock();
    if (!w) return false;
    std::lock_guard<std::mutex> lock(w->mutex);
    return w->status.load() == AssetWriterStatus::Writing && !m_state->finished &&
           m_state->pending < m_state->queueLimit();
}

bool AssetWriterInput::waitUntilReadyForMoreMediaData(std::chrono::milliseconds timeout) const {
    auto w = m_writer.lock();
    if (!w) return false;
    std::unique_lock<std::mutex> lock(w->mutex);
    w->cv.wait_for(lock, timeout, [&] {
        return w->status.load() != AssetWriterStatus::Writing || m_state->finished ||
               m_state->pending < m_state->queueLimit();
    });
    return w->status.load() == AssetWriterStatus::Writing && !m_state->finished &&
           m_state->pending < m_state->queueLimit();
}

void AssetWriterInput::markAsFinished() {
    auto w = m_writer.lock();
    if (!w) return;
    std::lock_guard<std::mutex> lock(w->mutex);
    m_state->finished = true;
    w->cv.notify_all();
}

namespace {

// Waits for room in the input's queue (offline) or tests it (live); then queues the item.
bool enqueue(AssetWriterState& w, WriterInputState& in, WriterItem item) {
    std::unique_lock<std::mutex> lock(w.mutex);
    if (!in.realTime)
        w.cv.wait(lock, [&] {
            return w.status.load() != AssetWriterStatus::Writing || in.finished || in.pending < in.queueLimit();
        });
    if (w.status.load() != AssetWriterStatus::Writing || in.finished || w.finishRequested) return false;
    if (in.pending >= in.queueLimit()) return false;
    ++in.pending;
    countLiveAppends(in, 1);
    w.queue.push_back(std::move(item));
    w.cv.notify_all();
    return true;
}

// Planar 4:2:0 at the encoder's size, coded as the file is (kWrittenVideoColour): its
// planes go to the encoder as they are.
bool codedAsWritten(const PixelBuffer& buffer, const VideoSettings& video) {
    return buffer.pixelFormat() == kPixelFormat420Planar && buffer.width() == video.width &&
           buffer.height() == video.height && videoColourOfPixelBuffer(buffer) == kWrittenVideoColour;
}

void copyPlanes(const PixelBuffer& buffer, AVFrame& frame) {
    for (int p = 0; p < 3; ++p) {
        const int chroma = p > 0 ? 1 : 0;
        av_image_copy_plane(frame.data[p], frame.linesize[p], buffer.baseAddress(size_t(p)),
                            int(buffer.bytesPerRow(size_t(p))), frame.width >> chroma, frame.height >> chroma);
    }
}

bool sessionAccepts(AssetWriterState& w, MediaTime& start) {
    std::lock_guard<std::mutex> lock(w.mutex);
    start = w.sessionStart;
    return w.status.load() == AssetWriterStatus::Writing && start.isNumeric();
}

}  // namespace

bool AssetWriterInput::appendPixelBuffer(const std::shared_ptr<PixelBuffer>& buffer, MediaTime time,
                                         MediaTime duration) {
    auto w = m_writer.lock();
    if (!w || !buffer || !time.isNumeric() || m_mediaType != MediaType::Video || isPassthrough()) return false;
    MediaTime start;
    if (!sessionAccepts(*w, start)) return false;
    const MediaTime rel = time - start;
    if (rel < MediaTime::zero()) return false;
    WriterInputState& in = *m_state;
    const AVPixelFormat srcFormat = avFormatOf(buffer->pixelFormat());
    if (srcFormat == AV_PIX_FMT_NONE) return false;
    WriterItem item;
    item.kind = WriterItem::Kind::Video;
    item.input = m_state;
    {
        std::lock_guard<std::mutex> lock(in.convertMutex);
        const int64_t pts = streamTimeFromMedia(rel, kVideoTimeBase);
        if (in.lastVideoTime.isValid() && (time <= in.lastVideoTime || pts <= in.lastVideoPts)) {
            ZAV_LOG_INFO("AssetWriter: a video frame at %s is not later than the previous one; refused",
                         time.description().c_str());
            return false;
        }
        // From the buffer's coding to the file's (kWrittenVideoColour).
        const VideoColour colour = videoColourOfPixelBuffer(*buffer);
        const bool asCoded = codedAsWritten(*buffer, *m_videoSettings);
        if (!asCoded && (!in.sws || in.swsWidth != buffer->width() || in.swsHeight != buffer->height() ||
                         in.swsFormat != buffer->pixelFormat() || in.swsColour != colour)) {
            in.sws = ColourScaler::create(buffer->width(), buffer->height(), srcFormat, colour, m_videoSettings->width,
                                          m_videoSettings->height, AV_PIX_FMT_YUV420P, kWrittenVideoColour,
                                          SWS_BICUBIC | SWS_ACCURATE_RND);
            if (!in.sws) return false;
            in.swsWidth = buffer->width();
            in.swsHeight = buffer->height();
            in.swsFormat = buffer->pixelFormat();
            in.swsColour = colour;
        }
        item.frame.reset(av_frame_alloc());
        AVFrame* f = item.frame.get();
        f->format = AV_PIX_FMT_YUV420P;
        f->width = m_videoSettings->width;
        f->height = m_videoSettings->height;
        setVideoColourTags(f, kWrittenVideoColour);
        if (av_frame_get_buffer(f, 0) < 0) return false;
        if (!buffer->lockBaseAddress(kPixelBufferLockReadOnly)) return false;
        bool converted = false;
        if (asCoded) {
            copyPlanes(*buffer, *f);
            converted = true;
        } else {
            const uint8_t* src[4] = {nullptr, nullptr, nullptr, nullptr};
            int srcStride[4] = {0, 0, 0, 0};
            for (size_t p = 0; p < buffer->planeCount() && p < 3; ++p) {
                src[p] = buffer->baseAddress(p);
                srcStride[p] = int(buffer->bytesPerRow(p));
            }
            converted = in.sws->scale(src, srcStride, f->data, f->linesize);
        }
        buffer->unlockBaseAddress(kPixelBufferLockReadOnly);
        if (!converted) return false;
        f->pts = pts;
        if (duration.isNumeric() && duration > MediaTime::zero())
            item.frameDuration = streamTimeFromMedia(duration, kVideoTimeBase);
        in.lastVideoTime = time;
        in.lastVideoPts = pts;
    }
    return enqueue(*w, in, std::move(item));
}

namespace {

// Queues a pass-through packet, its times made relative to the session start.
bool enqueuePacket(AssetWriterState& w, const std::shared_ptr<WriterInputState>& input, const SampleBuffer& sample,
                   MediaTime start) {
    const MediaTime rel = sample.presentationTimeStamp() - start;
    const MediaTime dts = sample.decodeTimeStamp().isNumeric() ? sample.decodeTimeStamp() - start : rel;
    WriterItem item;
    item.kind = WriterItem::Kind::Packet;
    item.input = input;
    item.description = sample.formatDescription();
    const AVRational tb{1, rel.timescale};
    item.packetTimeBase = tb;
    item.packet.reset(av_packet_alloc());
    if (av_new_packet(item.packet.get(), int(sample.dataLength())) < 0) return false;
    std::copy(sample.data().begin(), sample.data().end(), item.packet->data);
    item.packet->pts = rel.value;
    item.packet->dts = streamTimeFromMedia(dts, tb);
    item.packet->duration = sample.duration().isNumeric() ? streamTimeFromMedia(sample.duration(), tb) : 0;
    if (sample.isKeyFrame()) item.packet->flags |= AV_PKT_FLAG_KEY;
    return enqueue(w, *input, std::move(item));
}

// A pass-through packet into the queue. Sound before the session start is trimmed; video before the start is kept from its last key frame
// on and written ahead of the first packet of the session, so that the session's
// first frames can be decoded. True without queuing for a trimmed packet.
bool appendPacket(AssetWriterState& w, const std::shared_ptr<WriterInputState>& input,
                  const std::shared_ptr<SampleBuffer>& sample, MediaTime start) {
    const AVCodecParameters* par = sample->formatDescription()->codecParameters();
    if (!par) return false;
    const MediaTime pts = sample->presentationTimeStamp();
    if (!pts.isNumeric()) return false;
    std::vector<std::shared_ptr<SampleBuffer>> preroll;
    {
        std::lock_guard<std::mutex> lock(input->convertMutex);
        if (pts - start < MediaTime::zero()) {
            if (input->type != MediaType::Video) return true;  // before the session: trimmed
            // Once the session's frames have begun, an earlier one in decoding order still
            // belongs to them (a reordered frame they refer to).
            if (!input->sessionReached) {
                if (sample->isKeyFrame()) input->preroll.clear();
                if (sample->isKeyFrame() || !input->preroll.empty()) input->preroll.push_back(sample);
                return true;
            }
        }
        preroll.swap(input->preroll);
        input->sessionReached = true;
    }
    for (const auto& held : preroll)
        if (!enqueuePacket(w, input, *held, start)) return false;
    return enqueuePacket(w, input, *sample, start);
}

// Makes (or keeps) the resampler from the sample's PCM format to the encoder's
// (planar float at the encoder's rate and channels). Under the convert mutex.
bool prepareResampler(WriterInputState& in, const SampleBuffer& sample) {
    if (in.swr && in.swrRate == sample.sampleRate() && in.swrChannels == sample.channelCount() &&
        in.swrFormat == sample.audioFormat())
        return true;
    in.swr.reset();
    AVChannelLayout inLayout{}, outLayout{};
    av_channel_layout_default(&inLayout, sample.channelCount());
    av_channel_layout_default(&outLayout, in.encoderChannels);
    SwrContext* swr = nullptr;
    int err = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLTP, in.encoderRate, &inLayout,
                                  sample.audioFormat() == AudioSampleFormat::S16 ? AV_SAMPLE_FMT_S16
                                                                                 : AV_SAMPLE_FMT_FLT,
                                  sample.sampleRate(), 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    in.swr.reset(swr);
    if (err >= 0) err = swr_init(in.swr.get());
    if (err < 0) return false;
    in.swrRate = sample.sampleRate();
    in.swrChannels = sample.channelCount();
    in.swrFormat = sample.audioFormat();
    return true;
}

// The sample's PCM in the encoder's format; null on failure, else got is the
// number of samples converted (the frame may hold more room than that).
Frame resample(WriterInputState& in, const SampleBuffer& sample, int& got) {
    const int maxOut = swr_get_out_samples(in.swr.get(), int(sample.numSamples()));
    Frame converted(av_frame_alloc());
    converted->format = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&converted->ch_layout, in.encoderChannels);
    converted->sample_rate = in.encoderRate;
    converted->nb_samples = std::max(maxOut, 1);
    if (av_frame_get_buffer(converted.get(), 0) < 0) return nullptr;
    const uint8_t* src[1] = {sample.data().data()};
    got = swr_convert(in.swr.get(), converted->data, maxOut, src, int(sample.numSamples()));
    if (got < 0) return nullptr;
    return converted;
}

// The converted samples [first, first + count) from the session start on; pos is
// the file position (encoder rate) of the buffer's first sample, moved to the first kept one.
void trimToSession(int64_t& pos, int& first, int& count) {
    if (pos < 0) {
        first = int(std::min<int64_t>(-pos, count));
        count -= first;
        pos = 0;
    }
}

// Puts count samples of the converted frame from first into the fifo at file
// position pos: a gap before them becomes silence, a part already covered is skipped.
bool writeToFifo(WriterInputState& in, const Frame& converted, int64_t pos, int first, int count) {
    if (count <= 0) return true;
    if (in.fifoStart == INT64_MIN) in.fifoStart = pos;
    const int64_t expected = in.fifoStart + av_audio_fifo_size(in.fifo.get());
    if (pos > expected + in.frameSize) {
        // A gap: fill it with silence so later sound keeps its time.
        int64_t gap = pos - expected;
        Frame silence(av_frame_alloc());
        silence->format = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&silence->ch_layout, in.encoderChannels);
        silence->nb_samples = int(std::min<int64_t>(gap, 1 << 20));
        if (av_frame_get_buffer(silence.get(), 0) < 0) return false;
        av_samples_set_silence(silence->data, 0, silence->nb_samples, in.encoderChannels, AV_SAMPLE_FMT_FLTP);
        av_audio_fifo_write(in.fifo.get(), reinterpret_cast<void**>(silence->data), silence->nb_samples);
    } else if (pos < expected - in.frameSize) {
        // Overlap with what was written: skip the part already covered.
        const int64_t skip = std::min<int64_t>(expected - pos, count);
        first += int(skip);
        count -= int(skip);
    }
    if (count > 0) {
        void* planes[8];
        for (int c = 0; c < in.encoderChannels; ++c) planes[c] = converted->data[c] + size_t(first) * sizeof(float);
        av_audio_fifo_write(in.fifo.get(), planes, count);
    }
    return true;
}

// Takes every whole encoder frame out of the fifo, with its file position as pts.
bool takeWholeFrames(WriterInputState& in, std::vector<Frame>& frames) {
    while (av_audio_fifo_size(in.fifo.get()) >= in.frameSize) {
        Frame f(av_frame_alloc());
        f->format = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&f->ch_layout, in.encoderChannels);
        f->sample_rate = in.encoderRate;
        f->nb_samples = in.frameSize;
        if (av_frame_get_buffer(f.get(), 0) < 0) return false;
        av_audio_fifo_read(in.fifo.get(), reinterpret_cast<void**>(f->data), in.frameSize);
        f->pts = in.fifoStart;
        in.fifoStart += in.frameSize;
        frames.push_back(std::move(f));
    }
    return true;
}

// PCM into the encoder's format, through the fifo, in frames of frameSize; the
// whole frames are queued as one item.
bool appendPCM(AssetWriterState& w, const std::shared_ptr<WriterInputState>& input, const SampleBuffer& sample,
               MediaTime start) {
    WriterInputState& in = *input;
    WriterItem item;
    item.kind = WriterItem::Kind::Audio;
    item.input = input;
    {
        std::lock_guard<std::mutex> lock(in.convertMutex);
        if (!prepareResampler(in, sample)) return false;
        const MediaTime pts = sample.presentationTimeStamp();
        if (!pts.isNumeric()) return false;
        // Position of the buffer's first sample in the file, at the encoder's rate.
        const MediaTime rel = pts - start;
        int64_t pos = av_rescale(rel.value, in.encoderRate, rel.timescale);
        int got = 0;
        const Frame converted = resample(in, sample, got);
        if (!converted) return false;
        int first = 0, count = got;
        trimToSession(pos, first, count);
        if (!writeToFifo(in, converted, pos, first, count)) return false;
        if (!takeWholeFrames(in, item.audioFrames)) return false;
    }
    if (item.audioFrames.empty()) return true;  // held in the fifo until a whole frame is there
    return enqueue(w, in, std::move(item));
}

}  // namespace

bool AssetWriterInput::appendSampleBuffer(const std::shared_ptr<SampleBuffer>& sample) {
    if (!sample || sample->mediaType() != m_mediaType) return false;
    auto w = m_writer.lock();
    if (!w) return false;
    if (sample->kind() == SampleBuffer::Kind::Image) {
        MediaTime t = sample->presentationTimeStamp();
        return appendPixelBuffer(sample->imageBuffer(), t, sample->duration());
    }
    MediaTime start;
    if (!sessionAccepts(*w, start)) return false;
    if (sample->kind() == SampleBuffer::Kind::Packet)
        return isPassthrough() && appendPacket(*w, m_state, sample, start);
    if (isPassthrough() || !m_state->encoder || sample->numSamples() <= 0) return !isPassthrough() && m_state->encoder;
    return appendPCM(*w, m_state, *sample, start);
}

Size encodableVideoSize(Size size) {
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width < 1 || size.height < 1) return {};
    const double longest = std::max(size.width, size.height);
    const double scale = longest > kMaxEncodedVideoSide ? kMaxEncodedVideoSide / longest : 1.0;
    auto side = [scale](double v) { return double(std::max(2, int(std::floor(v * scale)) & ~1)); };
    return Size{side(size.width), side(size.height)};
}

// ---- AssetWriterInputPixelBufferAdaptor ----

std::shared_ptr<AssetWriterInputPixelBufferAdaptor> AssetWriterInputPixelBufferAdaptor::create(
    std::shared_ptr<AssetWriterInput> input, std::optional<PixelBufferAttributes> attributes) {
    if (!input || input->mediaType() != MediaType::Video) return nullptr;
    std::shared_ptr<AssetWriterInputPixelBufferAdaptor> a(new AssetWriterInputPixelBufferAdaptor());
    a->m_input = std::move(input);
    a->m_attributes = attributes;
    return a;
}

std::shared_ptr<PixelBufferPool> AssetWriterInputPixelBufferAdaptor::pixelBufferPool() const {
    auto w = m_input->m_writer.lock();
    if (!w || w->status.load() != AssetWriterStatus::Writing) return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pool) {
        PixelBufferAttributes attrs = m_attributes.value_or(PixelBufferAttributes{});
        if (attrs.width <= 0 || attrs.height <= 0) {
            if (!m_input->videoSettings()) return nullptr;
            attrs.width = m_input->videoSettings()->width;
            attrs.height = m_input->videoSettings()->height;
        }
        m_pool = PixelBufferPool::create(attrs.width, attrs.height, attrs.pixelFormat);
    }
    return m_pool;
}

bool AssetWriterInputPixelBufferAdaptor::appendPixelBuffer(const std::shared_ptr<PixelBuffer>& buffer,
                                                           MediaTime presentationTime) {
    return m_input->appendPixelBuffer(buffer, presentationTime);
}

// ---- AssetWriter ----

std::shared_ptr<AssetWriter> AssetWriter::create(const std::string& path, const std::string& fileType,
                                                 ErrorPtr* error) {
    auto refuse = [&](MediaErrorCode code, const std::string& message) -> std::shared_ptr<AssetWriter> {
        if (error) *error = makeMediaError(code, message);
        return nullptr;
    };
    if (fileType != kFileTypeMPEG4 && fileType != kFileTypeQuickTimeMovie)
        return refuse(kMediaErrorInvalidArgument, "unknown file type \"" + fileType + "\"");
    if (path.empty()) return refuse(kMediaErrorInvalidArgument, "no output path");
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return refuse(kMediaErrorFileNotFound, "no directory " + dir);
    // A regular file at the path (or the one a link names) is replaced when the file is complete;
    // anything else there is refused.
    std::string target, why;
    if (!resolveOutputTarget(path, target, &why)) return refuse(kMediaErrorInvalidArgument, why);
    std::shared_ptr<AssetWriter> w(new AssetWriter());
    w->m_path = path;
    w->m_fileType = fileType;
    w->m_state = std::make_shared<AssetWriterState>();
    return w;
}

AssetWriter::~AssetWriter() {
    bool cancel = false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        cancel = m_state->status.load() == AssetWriterStatus::Writing && !m_state->finishRequested;
    }
    if (cancel) cancelWriting();
}

bool AssetWriter::canAddInput(const std::shared_ptr<AssetWriterInput>& input) const {
    if (!input || m_state->status.load() != AssetWriterStatus::Unknown) return false;
    if (!input->m_writer.expired()) return false;
    return std::find(m_inputs.begin(), m_inputs.end(), input) == m_inputs.end();
}

void AssetWriter::addInput(std::shared_ptr<AssetWriterInput> input) {
    if (!canAddInput(input)) {
        ZAV_LOG_INFO("AssetWriter: an input was refused");
        return;
    }
    input->m_writer = m_state;
    m_inputs.push_back(std::move(input));
}

bool AssetWriter::startWriting() {
    AssetWriterState& w = *m_state;
    if (w.status.load() != AssetWriterStatus::Unknown) return false;
    quietFFmpegLogs();
    auto failStart = [&](MediaErrorCode code, const std::string& message) {
        w.fail(code, message);
        w.closeOutput();
        if (w.output) w.output->discard();
        return false;
    };
    // Writing starts now; failures below end it.
    w.status.store(AssetWriterStatus::Writing);
    if (m_inputs.empty()) return failStart(kMediaErrorInvalidState, "no inputs");
    w.path = m_path;
    w.fileType = m_fileType;
    w.faststart = m_faststart;
    w.fragmentInterval = m_fragmentInterval;
    w.metadata = m_metadata;
    int index = 0;
    for (auto& input : m_inputs) {
        auto& s = input->m_state;
        s->type = input->mediaType();
        s->video = input->videoSettings();
        s->audio = input->audioSettings();
        s->passthrough = input->isPassthrough();
        s->realTime = input->expectsMediaDataInRealTime();
        s->transform = input->transform();
        s->description = input->sourceFormatHint();
        if (s->description && !s->description->codecParameters()) s->description.reset();
        s->index = index++;
        std::string reason;
        if (!s->passthrough && !openEncoder(*s, reason)) return failStart(kMediaErrorEncoderNotFound, reason);
        w.inputs.push_back(s);
    }
    std::string why;
    w.output = OutputFile::create(m_path, &why);
    if (!w.output) return failStart(kMediaErrorWriteFailed, why);
    w.output->closeDescriptor();  // the muxer opens it by name (and again to move the index)
    w.tempPath = w.output->temporaryPath();
    AVFormatContext* out = nullptr;
    const int allocated = avformat_alloc_output_context2(&out, nullptr, m_fileType == kFileTypeMPEG4 ? "mp4" : "mov",
                                                         w.tempPath.c_str());
    w.out.reset(out);
    if (allocated < 0 || !w.out)
        return failStart(kMediaErrorWriteFailed, "cannot set up the " + m_fileType + " muxer");
    AVDictionary* ioOptions = nullptr;
    av_dict_set(&ioOptions, "protocol_whitelist", "file", 0);
    const std::string url = "file:" + w.tempPath;
    int err = avio_open2(&w.out->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &ioOptions);
    av_dict_free(&ioOptions);
    if (err < 0) return failStart(kMediaErrorWriteFailed, "cannot write " + w.tempPath + ": " + avErrorText(err));
    // The muxer reopens the file by name to move the index to the front.
    av_free(w.out->url);
    w.out->url = av_strdup(url.c_str());
    if (!tryWriteHeader(w, false) && w.status.load() != AssetWriterStatus::Writing)
        return failStart(kMediaErrorWriteFailed, w.error ? w.error->message : "cannot start the file");
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.workerRunning = true;
    }
    // The worker is a job of the process's worker pool: it ends once the file is closed
    // or removed, and the pool lets it finish when the process exits.
    WorkerPool::shared().run([state = m_state] { workerLoop(state); });
    return true;
}

void AssetWriter::setMetadata(std::vector<MetadataItem> items) {
    m_metadata = items;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->status.load() == AssetWriterStatus::Unknown) return;  // read at startWriting
    m_state->finishMetadata = std::move(items);
    m_state->hasFinishMetadata = true;
}

void AssetWriter::startSessionAtSourceTime(MediaTime time) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->status.load() != AssetWriterStatus::Writing || m_state->sessionStart.isValid()) return;
    if (!time.isNumeric()) return;
    m_state->sessionStart = time;
}

void AssetWriter::finishWritingWithCompletionHandler(std::function<void()> handler) {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->status.load() == AssetWriterStatus::Writing && !m_state->finishRequested) {
            m_state->finishRequested = true;
            for (auto& in : m_state->inputs) in->finished = true;
            WriterItem item;
            item.kind = WriterItem::Kind::Finish;
            item.handler = std::move(handler);
            m_state->queue.push_back(std::move(item));
            m_state->cv.notify_all();
            return;
        }
        // Writing has ended but the worker is still closing or removing the file: the
        // handler follows that, so that it never sees a half-removed temporary file.
        if (handler && m_state->workerRunning && std::this_thread::get_id() != m_state->worker) {
            m_state->lateHandlers.push_back(std::move(handler));
            return;
        }
    }
    callOnWorkerPool(std::move(handler));
}

void AssetWriter::cancelWriting() {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    const AssetWriterStatus s = m_state->status.load();
    if (s != AssetWriterStatus::Unknown && s != AssetWriterStatus::Writing) return;
    m_state->status.store(AssetWriterStatus::Cancelled);
    m_state->cv.notify_all();
    // Returns once the worker has dropped what was queued and removed the
    // temporary file (at most the time of the item it is writing).
    if (std::this_thread::get_id() == m_state->worker) return;
    m_state->cv.wait(lock, [this] { return !m_state->workerRunning; });
}

AssetWriterStatus AssetWriter::status() const { return m_state->status.load(); }

bool AssetWriter::waitForRoomInAnyInput(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    auto room = [this] {
        return std::any_of(m_state->inputs.begin(), m_state->inputs.end(),
                           [](const auto& in) { return !in->finished && in->pending < in->queueLimit(); });
    };
    // Nothing to wait for once every input is finished.
    auto open = [this] {
        return std::any_of(m_state->inputs.begin(), m_state->inputs.end(), [](const auto& in) { return !in->finished; });
    };
    m_state->cv.wait_for(lock, timeout, [&] {
        return m_state->status.load() != AssetWriterStatus::Writing || !open() || room();
    });
    return m_state->status.load() == AssetWriterStatus::Writing && room();
}

ErrorPtr AssetWriter::error() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->error;
}

bool AssetWriter::waitForLiveAppends(std::chrono::milliseconds timeout) {
    LiveAppends& live = liveAppends();
    std::unique_lock<std::mutex> lock(live.mutex);
    return live.changed.wait_for(lock, timeout, [&live] { return live.count == 0; });
}

}  // namespace platform
