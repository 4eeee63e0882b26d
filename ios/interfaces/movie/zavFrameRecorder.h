#pragma once
// The frame renderer plus a movie recording: a movie writer writes into a
// cache file in the process's private temporary directory; at the end the file
// is moved to the requested output, or re-compressed there with an export
// preset (falling back to a plain move when the compression fails).
//
// Subclasses feed the writer: on the renderer's queue, under the render lock,
// while isRecording() is true, they hand each filtered frame to videoWriter().
// Every end calls its completion exactly once; when no movie was produced it
// says so in the error frame first, and recordingError() tells why. A recording
// whose end quality is known at its start is encoded once, at that quality.
//
// The output is replaced only by a finished movie (zavOutputFiles.h): a
// recording that fails leaves what was at the output as it was, and its cache
// file is removed. The cache is registered for removal on SIGTERM/SIGINT.

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ios/interfaces/movie/zavFrameRenderer.h"
#include "ios/interfaces/movie/zavFrameUpdateDelegate.h"
#include "platform/media/zavMetadataItem.h"
#include "ios/interfaces/movie/zavVideoWriter.h"

namespace ZAV {

class ZAVFrameRecorder : public ZAVFrameRenderer {
public:
    using Completion = std::function<void()>;

    static std::shared_ptr<ZAVFrameRecorder> initWithContext(const std::shared_ptr<ZAVSharedGLContext>& context);
    ~ZAVFrameRecorder() override;

    // settings: the writer's settings plus "mute" (a number or boolean) and
    // "orientation" ("left", "right", "down"; numbers are read as their text).
    void startRecording(const std::string& outputPath, platform::Size size,
                        const nlohmann::json& outputSetting = nlohmann::json());
    void endRecording(Completion completion);
    // quality: an export preset name, or empty for none (the file is moved as it is).
    void endRecording(Completion completion, const std::string& quality, bool shouldOptimizeForNetworkUse,
                      const std::vector<platform::MetadataItem>* metadata = nullptr);
    // 0 or below: none; 1 highest; 2 medium; 3 and above low.
    void endRecording(Completion completion, int compressionLevel);
    // The export preset the recordings will be ended with (empty: not known, the default).
    // The writer then encodes at that preset's settings from the start, and an end with
    // that quality puts the movie in place, with its metadata, without encoding it again.
    void setFinalQuality(const std::string& quality);
    std::string finalQuality() const;
    void cancelRecording();
    void clear() override;

    bool isRecording() const { return m_isRecording.load(); }
    bool shouldPassthroughAudio() const { return m_shouldPassthroughAudio.load(); }
    void setShouldPassthroughAudio(bool passthrough) { m_shouldPassthroughAudio = passthrough; }
    std::string outputVideoURL() const;
    std::string cacheVideoURL() const;
    std::shared_ptr<ZAVFrameUpdateDelegate> updateDelegate() const;
    void setUpdateDelegate(const std::shared_ptr<ZAVFrameUpdateDelegate>& delegate);
    // A shared copy: a cancel or end elsewhere never frees it under the caller.
    std::shared_ptr<ZAVVideoWriter> videoWriter() const;

    // Why the last ended recording put no movie at its output; null when it did
    // (or while it is still finishing).
    platform::ErrorPtr recordingError() const;

    // The preset of a compression level (empty for none).
    static std::string qualityForCompressionLevel(int level);

protected:
    ZAVFrameRecorder() = default;
    void clearRecorder();
    // The sound of the recordings started after this call; none: the writer's
    // own (mono AAC at the audio session's rate).
    void setRecordingAudioSettings(std::optional<platform::AudioSettings> settings);
    // What the recordings started after this call write besides their picture and first
    // sound track, as the writer's added tracks in this order (numbered from 1): more
    // sound tracks (a muted recording writes none: its caller leaves them out, so that
    // the numbers hold), then subtitle tracks copied as they are; and a timecode. Each
    // sound track (the first one's first) and subtitle track has its labels (language and
    // name) in their lists, where given; the movie has the chapters.
    struct RecordingTracks {
        std::vector<platform::AudioSettings> moreSound;
        std::vector<std::shared_ptr<const platform::FormatDescription>> subtitles;
        std::string timecode;
        double timecodeRate = 0.0;
        std::vector<platform::TrackLabels> soundLabels;
        std::vector<platform::TrackLabels> subtitleLabels;
        std::vector<platform::Chapter> chapters;
    };
    void setRecordingTracks(RecordingTracks tracks);

private:
    struct CacheFile;
    struct Outcome;

    std::atomic<bool> m_isRecording{false};
    std::atomic<bool> m_shouldPassthroughAudio{false};
    mutable std::mutex m_mutex;  // the fields below
    std::string m_outputVideoURL;
    std::string m_cacheVideoURL;
    std::string m_finalQuality;
    // The cache's name, released once neither the recorder nor a finishing end needs it.
    std::shared_ptr<CacheFile> m_cacheFile;
    std::shared_ptr<Outcome> m_outcome;
    std::weak_ptr<ZAVFrameUpdateDelegate> m_updateDelegate;
    std::shared_ptr<ZAVVideoWriter> m_videoWriter;
    std::optional<platform::AudioSettings> m_audioSettings;
    RecordingTracks m_tracks;
};

}  // namespace ZAV
