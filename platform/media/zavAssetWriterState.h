#pragma once
// The asset writer's private parts, shared by its source files and by nothing
// else (this header is not installed): what an input and the writer keep between
// the callers' threads and the worker, the items queued for the worker, and the
// functions one of the writer's files lends the others.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/zavAssetWriterSettings.h"
#include "platform/media/zavFFmpegSupport.h"
#include "source/common/zavLog.h"
#include "platform/files/zavOutputFiles.h"

namespace platform {

namespace writer_detail {

struct FramePoolDeleter {
    void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
};

// Offline inputs wait for room in a queue of this many appends.
constexpr size_t kOfflineInputQueueLimit = 4;
constexpr size_t kVideoQueueBytes = size_t(40) << 20;
constexpr AVRational kVideoTimeBase{1, 90000};

}  // namespace writer_detail

// Freed once the last buffer it gave out is back.
using FramePool = std::unique_ptr<AVBufferPool, writer_detail::FramePoolDeleter>;

struct WriterInputState {
    MediaType type = MediaType::Video;
    bool passthrough = false;
    bool realTime = false;
    std::optional<VideoSettings> video;
    std::optional<AudioSettings> audio;
    std::shared_ptr<const FormatDescription> description;  // pass-through: the packets' format
    AffineTransform transform;
    std::string timecode;  // video: the first frame's, empty for none
    double timecodeRate = 0.0;
    TrackLabels labels;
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
    // Storage of the frames converted for the encoder, reused once the encoder is done with them.
    FramePool framePool;
    MediaTime lastVideoTime = MediaTime::invalid();
    int64_t lastVideoPts = INT64_MIN;
    // Pass-through video before the session start, from its last key frame, or the last
    // packets of sound before it: a decoder needs them for the first frames of the
    // session, so they are written (before 0).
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
    // Of the video packets written (in kVideoTimeBase): the latest end of a frame, and the
    // first packet's decode and presentation times (the muxer measures the track from them).
    int64_t presentedEnd = INT64_MIN;
    int64_t firstDts = AV_NOPTS_VALUE;
    int64_t firstPts = AV_NOPTS_VALUE;
    bool flushed = false;
    // Pass-through: the last packet, held until the next one gives its duration when
    // it came without one (the muxer takes the track's last sample length from it).
    Packet heldCopy;
    AVRational heldCopyTimeBase{1, 1};
    int64_t lastCopyInterval = 0;  // in heldCopyTimeBase
    // Pass-through: the presentation times from which packets without a decode time get
    // theirs (the last reorder delay + 1, ascending), on reorderTimeBase.
    std::vector<int64_t> reorderWindow;
    AVRational reorderTimeBase{1, 1};

    // A video input's queued frames hold at most about kVideoQueueBytes: 8 frames at
    // 1080p, 3 at 3840x2160, never fewer than 2.
    size_t queueLimit() const {
        const size_t limit = realTime ? kLiveInputQueueLimit : writer_detail::kOfflineInputQueueLimit;
        if (type != MediaType::Video || !video || video->width <= 0 || video->height <= 0) return limit;
        const size_t frameBytes = size_t(video->width) * size_t(video->height) * 3 / 2;
        return std::clamp(writer_detail::kVideoQueueBytes / frameBytes, size_t(2), limit);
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
    MediaTime sessionEnd = MediaTime::invalid();  // read by the worker once the finish is asked for
    bool finishRequested = false;
    bool cancelRequested = false;
    bool held = false;  // holdWorker: the worker takes no item while writing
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
    std::vector<Chapter> chapters;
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

namespace writer_detail {

// Appends queued on live inputs of every writer, for those who wait until the
// writers have taken in all they were given.
struct LiveAppends {
    std::mutex mutex;
    std::condition_variable changed;
    long count = 0;
};

// The count of live appends not yet taken in (zavAssetWriterWorker.cpp).
LiveAppends& liveAppends();
void countLiveAppends(const WriterInputState& in, long delta);

// The encoder of an input (zavAssetWriterEncoder.cpp).
bool openEncoder(WriterInputState& in, std::string& reason);

// The worker (zavAssetWriterWorker.cpp).
bool writePacket(AssetWriterState& w, WriterInputState& in, AVPacket* pkt, AVRational tb);
bool tryWriteHeader(AssetWriterState& w, bool finishing);
void workerLoop(std::shared_ptr<AssetWriterState> w);

// Pass-through of compressed packets (zavAssetWriterPassthrough.cpp).
bool writeHeldCopy(AssetWriterState& w, WriterInputState& in, const AVPacket* next, AVRational nextTimeBase);
bool writeCopiedPacket(AssetWriterState& w, WriterInputState& in, Packet packet, AVRational tb);
bool appendPacket(AssetWriterState& w, const std::shared_ptr<WriterInputState>& input,
                  const std::shared_ptr<SampleBuffer>& sample, MediaTime start);

// Queuing an input's items for the worker (zavAssetWriterInput.cpp).
bool enqueue(AssetWriterState& w, WriterInputState& in, WriterItem item);

// PCM through the resampler and the fifo (zavAssetWriterAudio.cpp).
bool appendPCM(AssetWriterState& w, const std::shared_ptr<WriterInputState>& input, const SampleBuffer& sample,
               MediaTime start);

}  // namespace writer_detail

}  // namespace platform
