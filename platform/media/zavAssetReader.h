#pragma once
// The asset reader: decodes the samples of an asset's tracks in order.
//
// Outputs are added before startReading. Each track output has its own demuxer
// and decoder, so two outputs may be read from two threads at once. Settings:
//   video  pixel buffers of the given format (default '420f': full-range NV12,
//          BT.709 matrix, tagged with BT.709 attachments; or full-range RGB),
//          converted from the stream's own matrix and range (zavVideoColour.h
//          for untagged streams) through libswscale;
//   audio  interleaved PCM (default 16-bit signed) at the requested rate and
//          channel count, or the source's when 0, through libswresample;
//   none   (std::nullopt) the compressed packets as they are (pass-through).
// Samples keep the asset's time (the first presentation time of the file is 0);
// with a time range only samples that overlap it are given (PCM cut to it), but
// for the packets of a pass-through output before a range from 0 (an encoder's
// priming). A decoded video frame's duration is how long it shows: until the next
// one starts (not its stated duration, which with B-frames is the spacing of decoding
// times; each frame is held until the next one tells), the last one until the track's
// end (the range's end before it; where the data of a file cut short stops), or as
// long as it states when that end is no later than its start. Decoded sound ends
// with its track (an encoder's padding past the track's stated end is cut). Decoding
// starts at the key frame at or before the range's start. Packets whose times go back
// in an MPEG-TS file (recordings joined end to end) fail the reading with the reason.
// copyNextSampleBuffer gives null when the output is exhausted (the reader
// completes when all are), when the reader is not reading, or on a failure (the
// reader fails, with its error). cancelReading stops every output.
// A decoded video output decodes ahead on a thread of its own from its first
// copy on, a few frames (20 MB of them at most, by default) ahead of its caller,
// so that the caller's work on one frame overlaps the decoding of the next ones;
// the output joins that thread when it is exhausted or goes. Audio and
// pass-through outputs read on the caller's thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/zavAsset.h"
#include "platform/media/zavMediaError.h"
#include "platform/media/zavMediaTime.h"
#include "platform/media/zavPixelBuffer.h"
#include "platform/media/zavSampleBuffer.h"

namespace platform {

enum class AssetReaderStatus { Unknown = 0, Reading = 1, Completed = 2, Failed = 3, Cancelled = 4 };

struct AssetReaderOutputSettings {
    // Video: kPixelFormat420f, kPixelFormat420v (the stream's matrix at limited
    // range), kPixelFormatBGRA or kPixelFormatRGBA.
    uint32_t pixelFormat = kPixelFormat420f;
    // Audio: 0 keeps the source's rate / channel count.
    int sampleRate = 0;
    int channelCount = 0;
    AudioSampleFormat sampleFormat = AudioSampleFormat::S16;
    // Video: frames decoded ahead of the caller hold at most this many bytes (1 frame
    // at 3840x2160, 6 at 1920x1080, the most), and at least one frame is.
    size_t decodeAheadBytes = size_t(20) << 20;
};

class AssetReader;
struct AssetReaderOutputState;
struct DecodeAhead;

class AssetReaderOutput {
public:
    virtual ~AssetReaderOutput();
    AssetReaderOutput(const AssetReaderOutput&) = delete;
    AssetReaderOutput& operator=(const AssetReaderOutput&) = delete;

    MediaType mediaType() const { return m_mediaType; }
    // Kept for the callers' sake: samples never alias the decoder's memory here.
    void setAlwaysCopiesSampleData(bool copies) { m_alwaysCopies = copies; }
    bool alwaysCopiesSampleData() const { return m_alwaysCopies; }

    // The next sample, or null (see above). Safe from any one thread at a time
    // per output; different outputs may be read concurrently.
    std::shared_ptr<SampleBuffer> copyNextSampleBuffer();
    // Decoded frames waiting for the caller (0 for outputs that do not decode ahead).
    size_t framesDecodedAhead() const;

protected:
    AssetReaderOutput() = default;
    friend class AssetReader;
    MediaType m_mediaType = MediaType::Other;
    bool m_alwaysCopies = true;
    std::weak_ptr<AssetReader> m_reader;
    std::unique_ptr<AssetReaderOutputState> m_state;
    // The frames decoded ahead (decoded video outputs; null for the others): made with
    // the output, stopped by a cancel without waiting for the caller's lock.
    std::shared_ptr<DecodeAhead> m_ahead;
    std::mutex m_mutex;
};

class AssetReaderTrackOutput : public AssetReaderOutput {
public:
    // An output of the track with the settings, or pass-through with none (the only way
    // subtitles and timed data are read). Null without a track, or for settings that do
    // not fit its media type.
    static std::shared_ptr<AssetReaderTrackOutput> create(std::shared_ptr<AssetTrack> track,
                                                          std::optional<AssetReaderOutputSettings> settings);
    ~AssetReaderTrackOutput() override;

    const std::shared_ptr<AssetTrack>& track() const { return m_track; }
    const std::optional<AssetReaderOutputSettings>& outputSettings() const { return m_settings; }

private:
    AssetReaderTrackOutput() = default;
    friend class AssetReader;
    std::shared_ptr<AssetTrack> m_track;
    std::optional<AssetReaderOutputSettings> m_settings;
};

class AssetReader : public std::enable_shared_from_this<AssetReader> {
public:
    // A reader of the asset; null with the error when the asset cannot be read.
    static std::shared_ptr<AssetReader> create(std::shared_ptr<Asset> asset, ErrorPtr* error = nullptr);
    ~AssetReader();

    const std::shared_ptr<Asset>& asset() const { return m_asset; }

    // Before startReading: the part of the asset to read (default: all of it).
    void setTimeRange(MediaTimeRange range);
    MediaTimeRange timeRange() const;

    // An output can be added once, before startReading, when its track belongs to this asset.
    bool canAddOutput(const std::shared_ptr<AssetReaderOutput>& output) const;
    void addOutput(std::shared_ptr<AssetReaderOutput> output);
    std::vector<std::shared_ptr<AssetReaderOutput>> outputs() const;

    // Opens every output's demuxer and decoder; false (status failed, error set) on failure.
    bool startReading();
    // Stops reading; later copies give null. Nothing happens after completion or failure.
    void cancelReading();

    AssetReaderStatus status() const { return m_status.load(); }
    ErrorPtr error() const;

private:
    friend class AssetReaderOutput;
    AssetReader() = default;
    void outputFinished();
    void fail(ErrorPtr error);

    std::shared_ptr<Asset> m_asset;
    mutable std::mutex m_mutex;
    std::atomic<AssetReaderStatus> m_status{AssetReaderStatus::Unknown};
    MediaTimeRange m_timeRange = {MediaTime::zero(), MediaTime::positiveInfinity()};
    std::vector<std::shared_ptr<AssetReaderOutput>> m_outputs;
    size_t m_finishedOutputs = 0;
    ErrorPtr m_error;
};

// Why none of the video track's frames can be shown: null once one decodes (the first
// that does), else the reader's reason or, when every frame fails to decode (a damaged
// parameter set, say), "no frame of the video could be decoded (the video track N of PATH)".
// Reads until a frame decodes: a damaged track, to its end.
ErrorPtr undecodablePictureError(const std::shared_ptr<AssetTrack>& track);

}  // namespace platform
