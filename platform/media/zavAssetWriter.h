#pragma once
// The asset writer: encodes samples into an MPEG-4 (or QuickTime) file.
//
// Video: H.264 through libx264 from pixel buffers (any format of
// zavPixelBuffer.h), defaults preset "veryfast", CRF 23, High profile, yuv420p
// coded in BT.709 limited range from each buffer's coding and tagged so
// (zavVideoColour.h); an average bit rate, a key-frame interval and a profile
// are honoured; any other codec fails the writer at startWriting. Odd sizes are
// refused. Audio: AAC (FFmpeg's encoder; mono, 128 kb/s and the audio session's
// rate unless set) from PCM through an audio fifo of 1024-sample frames, or
// pass-through of compressed packets (no settings). The video input's transform
// is written as the display matrix, its timecode as a timecode track; subtitle
// inputs copy their packets; metadata goes in as container tags; the file is
// optimised for network use ("+faststart": moov before mdat) when asked.
//
// Timing: startSessionAtSourceTime(T) makes T the file's time 0; audio before T
// is trimmed away; passed-through video before T is kept from its last key frame
// before T (written before 0), since the first frames at T are decoded from it;
// a video time not later than the previous one is refused.
// Every video packet gets a duration: the time to the next frame; the last
// frame its own (an image sample's duration) or else the interval before it,
// or longer to reach endSessionAtSourceTime. The picture track ends where its
// last frame ends, with frames reordered (B-frames) too, by the movie's length
// and by its media's (a last packet shown later after its decoding than the
// first, with frames of changing spacing, is decoded that much later).
// Offline sound keeps its place to the sample (a gap before it is silence);
// live sound strays by up to an encoder frame (its capture's jitter).
//
// Threads: each writer has a worker that encodes and muxes. An input
// that expects media in real time ("live") queues each append in a bounded
// queue and reports busy (isReadyForMoreMediaData false) while it is full;
// offline inputs wait for room in append. append converts the pixels before it
// returns, so the caller may reuse its buffer. Output goes to a temporary file
// beside the target ("<target>.zavtmp-XXXXXX", removed on SIGTERM/SIGINT) and
// is renamed onto the target on success, replacing a regular file there;
// cancel and failure remove the temporary and leave the target as it was
// (zavOutputFiles.h). The finish handler runs exactly once, on the worker (a job
// of the process's worker pool, which lets it finish when the process exits),
// after the file is in place or removed. Dropping the last reference of a writer
// that is still writing cancels it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/zavBitmapContext.h"
#include "platform/media/zavFormatDescription.h"
#include "platform/media/zavMediaError.h"
#include "platform/media/zavMediaTime.h"
#include "platform/media/zavMetadataItem.h"
#include "platform/media/zavPixelBuffer.h"
#include "platform/image/zavPlatformImage.h"
#include "platform/media/zavAssetWriterSettings.h"
#include "platform/media/zavSampleBuffer.h"

namespace platform {

class AssetWriter;
struct AssetWriterState;
struct WriterInputState;

class AssetWriterInput : public std::enable_shared_from_this<AssetWriterInput> {
public:
    // A video input encoding with the settings, or passing H.264 packets through
    // with none; the hint describes the source (required to pass through video).
    static std::shared_ptr<AssetWriterInput> createVideo(std::optional<VideoSettings> settings,
                                                         std::shared_ptr<const FormatDescription> sourceFormatHint = {});
    // An audio input encoding with the settings, or passing packets through with none.
    static std::shared_ptr<AssetWriterInput> createAudio(std::optional<AudioSettings> settings,
                                                         std::shared_ptr<const FormatDescription> sourceFormatHint = {});
    // A subtitle input: its packets, of the hint's format, are copied as they are.
    static std::shared_ptr<AssetWriterInput> createText(std::shared_ptr<const FormatDescription> sourceFormatHint);
    ~AssetWriterInput();

    MediaType mediaType() const { return m_mediaType; }
    const std::optional<VideoSettings>& videoSettings() const { return m_videoSettings; }
    const std::optional<AudioSettings>& audioSettings() const { return m_audioSettings; }
    bool isPassthrough() const { return !m_videoSettings && !m_audioSettings; }
    const std::shared_ptr<const FormatDescription>& sourceFormatHint() const { return m_hint; }

    // Before the writer starts.
    void setExpectsMediaDataInRealTime(bool realTime) { m_realTime = realTime; }
    bool expectsMediaDataInRealTime() const { return m_realTime; }
    void setTransform(const AffineTransform& transform) { m_transform = transform; }
    const AffineTransform& transform() const { return m_transform; }
    // Video: the timecode of the first frame ("01:02:03:04") and the frames a second it
    // counts; the file gets a timecode track with it. Empty: none.
    void setTimecode(const std::string& timecode, double frameRate) {
        m_timecode = timecode;
        m_timecodeRate = frameRate;
    }
    const std::string& timecode() const { return m_timecode; }
    // The track's language and name in the file (a name as the track's handler name, where
    // MPEG-4 players find it).
    void setLabels(TrackLabels labels) { m_labels = std::move(labels); }
    const TrackLabels& labels() const { return m_labels; }

    // The writer is writing, the input not finished, and (live) its queue has room.
    bool isReadyForMoreMediaData() const;
    // Waits, at most the timeout, until the input is ready for more media data or never
    // can be (the writer not writing, the input finished); whether it is ready.
    bool waitUntilReadyForMoreMediaData(std::chrono::milliseconds timeout) const;
    // Appends one sample (image, PCM or packet, of this input's media type);
    // false when it is refused (not writing, finished, busy, a time not later
    // than the previous video time, wrong kind or format). A pool's 'y420' buffer
    // at the encoder's size, coded as the file is, goes to the encoder without a copy
    // (held until encoded): such a buffer is not written again once appended.
    bool appendSampleBuffer(const std::shared_ptr<SampleBuffer>& sample);
    // No more samples; the writer flushes this input's encoder.
    void markAsFinished();

private:
    friend class AssetWriter;
    friend class AssetWriterInputPixelBufferAdaptor;
    AssetWriterInput() = default;
    // duration: the frame's own length (invalid when unknown), which the last frame keeps.
    bool appendPixelBuffer(const std::shared_ptr<PixelBuffer>& buffer, MediaTime time,
                           MediaTime duration = MediaTime::invalid());
    // See AssetWriterInputPixelBufferAdaptor::prepareForPixelBuffer.
    bool prepareForPixelBuffer(PixelBuffer& like);

    MediaType m_mediaType = MediaType::Video;
    std::optional<VideoSettings> m_videoSettings;
    std::optional<AudioSettings> m_audioSettings;
    std::shared_ptr<const FormatDescription> m_hint;
    bool m_realTime = false;
    AffineTransform m_transform;
    std::string m_timecode;
    double m_timecodeRate = 0.0;
    TrackLabels m_labels;
    std::weak_ptr<AssetWriterState> m_writer;
    std::shared_ptr<WriterInputState> m_state;
};

struct PixelBufferAttributes {
    uint32_t pixelFormat = kPixelFormatBGRA;
    int width = 0;
    int height = 0;
};

class AssetWriterInputPixelBufferAdaptor {
public:
    // An adaptor on a video input; attributes size the pool (0: the input's size).
    static std::shared_ptr<AssetWriterInputPixelBufferAdaptor> create(
        std::shared_ptr<AssetWriterInput> input, std::optional<PixelBufferAttributes> attributes = {});

    const std::shared_ptr<AssetWriterInput>& assetWriterInput() const { return m_input; }
    const std::optional<PixelBufferAttributes>& sourcePixelBufferAttributes() const { return m_attributes; }
    // Buffers of the attributes' format and size; null until the writer has started writing.
    std::shared_ptr<PixelBufferPool> pixelBufferPool() const;
    // Appends the buffer's pixels at the time (see AssetWriterInput::appendSampleBuffer);
    // duration: the frame's own length, which the last frame keeps (invalid: a frame lasts
    // until the next one, the last as long as the one before).
    bool appendPixelBuffer(const std::shared_ptr<PixelBuffer>& buffer, MediaTime presentationTime,
                           MediaTime duration = MediaTime::invalid());
    // Sets up, ahead of the first append, the conversion of buffers like this one (its size,
    // format and coding) into the encoder's frames, and their storage: the first append then
    // takes no longer than the others (a live source's frames are not held up by it). False
    // when such buffers cannot be converted.
    bool prepareForPixelBuffer(PixelBuffer& like);

private:
    AssetWriterInputPixelBufferAdaptor() = default;
    std::shared_ptr<AssetWriterInput> m_input;
    std::optional<PixelBufferAttributes> m_attributes;
    mutable std::mutex m_mutex;
    mutable std::shared_ptr<PixelBufferPool> m_pool;
};

class AssetWriter : public std::enable_shared_from_this<AssetWriter> {
public:
    // A writer of the file type to the path; null with the error for an unknown
    // file type, a directory that does not exist, or something at the path that
    // is not a regular file (a symbolic link is followed to the file it names).
    static std::shared_ptr<AssetWriter> create(const std::string& path, const std::string& fileType,
                                               ErrorPtr* error = nullptr);
    // Cancels when still writing (the worker ends on its own; a finishing one goes on).
    ~AssetWriter();

    // Waits until no live input of any writer has an append queued; false when
    // the timeout passed first. (Scripts and tests that feed live writers as
    // fast as they take media in.)
    static bool waitForLiveAppends(std::chrono::milliseconds timeout);

    const std::string& outputPath() const { return m_path; }
    const std::string& outputFileType() const { return m_fileType; }

    // Before startWriting.
    void setShouldOptimizeForNetworkUse(bool optimize) { m_faststart = optimize; }
    bool shouldOptimizeForNetworkUse() const { return m_faststart; }
    // Fragmented output every interval for QuickTime files; invalid: none.
    void setMovieFragmentInterval(MediaTime interval) { m_fragmentInterval = interval; }
    MediaTime movieFragmentInterval() const { return m_fragmentInterval; }
    // Container tags; set while writing (before the finish), they replace the earlier
    // ones in the index written at the finish.
    void setMetadata(std::vector<MetadataItem> items);
    const std::vector<MetadataItem>& metadata() const { return m_metadata; }
    // Before startWriting: the movie's chapters (on the file's timeline).
    void setChapters(std::vector<Chapter> chapters) { m_chapters = std::move(chapters); }
    const std::vector<Chapter>& chapters() const { return m_chapters; }

    bool canAddInput(const std::shared_ptr<AssetWriterInput>& input) const;
    void addInput(std::shared_ptr<AssetWriterInput> input);
    const std::vector<std::shared_ptr<AssetWriterInput>>& inputs() const { return m_inputs; }

    // Opens the encoders and the temporary file and starts the worker; false
    // (status failed, error set) on failure.
    bool startWriting();
    // The source time that becomes 0 in the file; once, after startWriting.
    void startSessionAtSourceTime(MediaTime time);
    // The source time the file's picture lasts until at least (the sound may run past the
    // last frame): the last video frame is shown until then. Before the finish is asked for.
    void endSessionAtSourceTime(MediaTime time);
    // Marks every input finished, flushes, writes the index and renames the file
    // into place; then calls the handler (once, on the worker). Called when not
    // writing, the handler runs at once on the worker pool.
    void finishWritingWithCompletionHandler(std::function<void()> handler);
    // Stops writing and removes the temporary file before it returns (called on the
    // worker, from a handler, it returns at once); no handler is called.
    void cancelWriting();
    // Stops writing with a failure the caller met (a frame it could not make ready, for
    // want of memory): status failed with that reason, as when the writer fails itself.
    void failWriting(const std::string& reason);

    // Holds the worker before the next item it would take (true), as an encoder that takes
    // long over a frame would hold it, or lets it go on (false). A cancel or a failure ends
    // a hold. For tests of what waits on a slow writer.
    void holdWorker(bool held);

    AssetWriterStatus status() const;
    // Waits, at most the timeout, until one of the unfinished inputs has room in its
    // queue, every input is finished or the writer stops writing; whether one has room.
    bool waitForRoomInAnyInput(std::chrono::milliseconds timeout) const;
    ErrorPtr error() const;

private:
    AssetWriter() = default;
    std::string m_path;
    std::string m_fileType;
    bool m_faststart = false;
    MediaTime m_fragmentInterval;
    std::vector<MetadataItem> m_metadata;
    std::vector<Chapter> m_chapters;
    std::vector<std::shared_ptr<AssetWriterInput>> m_inputs;
    std::shared_ptr<AssetWriterState> m_state;
};

}  // namespace platform
