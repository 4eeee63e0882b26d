#pragma once
// The offline video re-encoder: reads a movie's frames and sound on two threads
// of its own, converts and filters each frame synchronously on its GL queue and
// hands it to the frame recorder's movie writer (offline mode, so nothing is
// dropped); sound goes to the writer as it is read. Options slow reading to
// the clip's own pace or skip frames above a rate cap. The delegate hears once,
// after the last track ends: given the re-encoder on success, nothing on
// failure. Optionally each frame is turned by quarter turns and
// placed whole over a blurred, enlarged copy of itself.
//
// The reading threads belong to the re-encoder and hold it and what they read:
// end() and clear() never free anything under them, and when the last reference
// goes on one of them the worker pool joins it.

#include <GLES2/gl2.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/media/zavAsset.h"
#include "platform/media/zavAssetReader.h"
#include "ios/interfaces/movie/zavFrameRecorder.h"
#include "source/common/zavLerpBlurUtil.h"
#include "platform/media/zavMediaTime.h"
#include "ios/interfaces/core/zavAppImage.h"
#include "ios/interfaces/core/zavImageEffectFilter.h"
#include "ios/interfaces/core/zavImageOrientation.h"
#include "ios/interfaces/core/zavImageTextures.h"
#include "source/common/zavTextureDrawer.h"
#include "platform/dispatch/zavWorkerThread.h"

namespace ZAV {

class ZAVVideoFrameRecorder;

class ZAVVideoFrameRecorderDelegate {
public:
    virtual ~ZAVVideoFrameRecorderDelegate() = default;
    // Once per run, on the video reading thread: the re-encoder when reading completed
    // and the writer did not fail; null otherwise (cancelled, failed, could not start).
    virtual void videoReadingComplete(const std::shared_ptr<ZAVVideoFrameRecorder>& recorder) = 0;
    virtual bool respondsToVideoResolutionChanged() const { return false; }
    virtual void videoResolutionChanged(platform::Size) {}
};

struct ZAVViewport {
    int x = 0, y = 0, width = 0, height = 0;
};

class ZAVVideoFrameRecorder : public ZAVFrameRecorder {
public:
    using SetupCompletion = std::function<void(bool ok)>;

    static std::shared_ptr<ZAVVideoFrameRecorder> initWithContext(const std::shared_ptr<ZAVSharedGLContext>& context);
    ~ZAVVideoFrameRecorder() override;

    // Takes the first video track's turn and size; false for no asset, no video track
    // or a transform that does not load.
    void setupWithAsset(std::shared_ptr<platform::Asset> asset, SetupCompletion completion);
    // A path or "file://" URL.
    void setupWithURL(const std::string& url, SetupCompletion completion);

    // Starts reading; a run that cannot start is reported with videoReadingComplete(null).
    void start();
    void startRecording(const std::string& outputPath);
    // The frame recorder's start with offline writing forced.
    void startRecording(const std::string& outputPath, platform::Size size,
                        const nlohmann::json& outputSetting = nlohmann::json());
    // Stops reading and cancels the recording; waits for the reading threads.
    void end();
    void clear() override;

    // Share of the movie read: 0 before reading and with no duration, 1 once completed.
    float progress() const;
    platform::MediaTime duration() const;
    void setMaskTextureRatio(float ratio) override;

    // Frames per second kept (0 or less: all), for every re-encoder of the process.
    static double fpsLimit();
    static void setFPSLimit(double limit);

    // Why the last run's reading did not complete (the video could not be decoded, or
    // gave no frame); null when it completed, was stopped, or is still running.
    platform::ErrorPtr readingError() const;
    // Why the last run stopped before the movie's end, in one line: the writer's failure
    // (a full disk, an encoder out of memory), else the reading's or a frame's filtering's.
    std::string stopReason() const;
    bool videoLoopRunning() const { return m_videoLoopRunning.load(); }
    bool audioLoopRunning() const { return m_audioLoopRunning.load(); }
    bool mute() const { return m_mute.load(); }
    void setMute(bool mute) { m_mute = mute; }
    bool playAtActualSpeed() const { return m_playAtActualSpeed.load(); }
    void setPlayAtActualSpeed(bool on) { m_playAtActualSpeed = on; }
    bool enableBackgroundBlurring() const { return m_enableBackgroundBlurring.load(); }
    void setEnableBackgroundBlurring(bool on) { m_enableBackgroundBlurring = on; }
    int videoOrientation() const { return m_videoOrientation.load(); }
    // Quarter turns of the written frames (through the background-blur step).
    void setVideoOrientation(int quarterTurns);
    platform::MediaTimeRange timeRange() const;
    void setTimeRange(const platform::MediaTimeRange& range);
    platform::Size videoResolution() const;
    std::shared_ptr<ZAVVideoFrameRecorderDelegate> videoFrameRecorderDelegate() const;
    void setVideoFrameRecorderDelegate(std::weak_ptr<ZAVVideoFrameRecorderDelegate> delegate);
    std::shared_ptr<platform::AssetReader> videoAssetReader() const;

    // Aspect placement of a frame of ratio r in a w x h view: inner fits the height,
    // otherwise the width; centred.
    static ZAVViewport calcViewport(int viewWidth, int viewHeight, float videoRatio, bool inner);

    // The configured re-encode: a running re-encoder into outputPath, or null. Keys:
    // "sourceAsset" (not in JSON: see asset), "sourceURL", "filterConfig",
    // "filterIntensity", "blendImage" (a path), "blendMode", "blendIntensity", "mute",
    // "blurBackground", "timeRange" [start, duration], "videoOrientation".
    static std::shared_ptr<ZAVVideoFrameRecorder> generateVideoWithFilter(
        const std::string& outputPath, platform::Size size, std::weak_ptr<ZAVVideoFrameRecorderDelegate> delegate,
        const nlohmann::json& videoConfig, const nlohmann::json& outputSetting = nlohmann::json(),
        std::shared_ptr<platform::Asset> sourceAsset = nullptr);

protected:
    ZAVVideoFrameRecorder() = default;

private:
    std::shared_ptr<ZAVVideoFrameRecorder> self();
    // What is read besides the picture: the sound tracks (the main one first; none when
    // muted) and, when the whole movie is read (a part's times do not hold for them), the
    // subtitle tracks an MPEG-4 file holds, the timecode track and the chapters.
    struct SideTracks {
        std::vector<std::shared_ptr<platform::AssetTrack>> sound;
        std::vector<std::shared_ptr<platform::AssetTrack>> subtitles;
        std::shared_ptr<platform::AssetTrack> timecode;
        std::vector<platform::Chapter> chapters;
    };
    SideTracks sideTracks() const;
    // An output of one of them, and the writer's track it goes to (0: the first sound track).
    struct SideOutput {
        std::shared_ptr<platform::AssetReaderOutput> output;
        size_t writerTrack = 0;
    };
    std::shared_ptr<platform::AssetReader> createAssetReader(std::shared_ptr<platform::AssetReaderOutput>* video,
                                                             std::vector<SideOutput>* sides);
    void startRunloop();
    void videoRunloop(std::shared_ptr<platform::AssetReader> reader, std::shared_ptr<platform::AssetReaderOutput> output);
    // Reads the sound and the other side tracks, handing each sample to the writer in
    // time order across them.
    void audioRunLoop(std::shared_ptr<platform::AssetReader> reader, std::vector<SideOutput> sides);
    bool readNextVideoFrame(const std::shared_ptr<platform::AssetReader>& reader,
                            const std::shared_ptr<platform::AssetReaderOutput>& output);
    // duration: how long the frame shows (the last one keeps it).
    void processVideoFrame(const std::shared_ptr<platform::PixelBuffer>& buffer, const platform::MediaTime& time,
                           const platform::MediaTime& duration);
    // Whether the frame goes to the writer at its own size, pixel for pixel (no background step), so that its
    // chroma is best sampled nearest: the writer's 4:2:0 then gets the decoded chroma back.
    bool writesFramesAsRead(const ZAVVideoHandlerCV& handler, const platform::PixelBuffer& frame) const;
    // The blur step; false when it handed the frame on itself and ends the frame (no report).
    bool blurStep(GLuint filtered, const platform::MediaTime& time, const platform::MediaTime& duration,
                  const std::shared_ptr<ZAVVideoWriter>& writer);
    void releaseBlurObjects();
    bool writerFailed() const;
    // A reading loop says it has ended; another waits for that.
    void loopEnded(std::atomic<bool>& running);
    void waitForLoopEnd(const std::atomic<bool>& running);
    // The video side ended without a frame or failed: the sound stops at once too.
    void stopForFailedVideo(const std::shared_ptr<platform::AssetReader>& reader);
    // The run fails with the error (the first one stays): the reading stops, the sound too.
    void stopWithError(const platform::ErrorPtr& error);

    std::mutex m_loopMutex;  // the reading threads, and the loops' ends
    std::condition_variable m_loopEnded;
    platform::WorkerThread m_videoThread, m_audioThread;
    int m_readingThreads = 0;  // video reading threads that have not told their end yet
    std::atomic<bool> m_videoLoopRunning{false};
    std::atomic<bool> m_audioLoopRunning{false};
    std::atomic<bool> m_mute{false};
    std::atomic<bool> m_playAtActualSpeed{false};
    std::atomic<bool> m_enableBackgroundBlurring{false};
    std::atomic<int> m_videoOrientation{0};
    std::atomic<bool> m_stopReading{false};

    mutable std::mutex m_fieldsMutex;  // the fields below
    std::shared_ptr<platform::Asset> m_videoAsset;
    std::shared_ptr<platform::AssetReader> m_reader;
    std::weak_ptr<ZAVVideoFrameRecorderDelegate> m_delegate;
    platform::Size m_videoResolution;
    platform::MediaTimeRange m_timeRange = platform::MediaTimeRange::zero();
    platform::MediaTime m_procFrameTime = platform::MediaTime::zero();
    platform::MediaTime m_prevFrameTime = platform::MediaTime::zero();
    double m_prevActualFrameTime = 0.0;
    int64_t m_framesKept = 0;  // frames kept under the rate limit in this run
    int64_t m_framesRead = 0;  // frames decoded in this run
    platform::MediaTime m_readEnd;  // where the frames read in this run end (those left out too)
    platform::ErrorPtr m_readingError;

    // A texture of the blur step with its size.
    struct BlurTexture {
        int width = 0;
        int height = 0;
        GLTexture texture;
    };

    // Background blur (recorder's queue only: made there and released there by clear()).
    std::unique_ptr<ZAVLerpBlurUtil> m_lerpBlur;
    ZAVViewport m_clipViewport, m_fitViewport;
    BlurTexture m_cacheTexture, m_resultTexture;
    std::unique_ptr<TextureDrawer> m_drawer;
};

}  // namespace ZAV
