#pragma once
// The movie writer: GL textures (one per frame, with a presentation time) and
// audio sample buffers in, an MPEG-4 movie out. The writer keeps a GL context
// of its own: it copies each incoming texture into a texture-backed pixel
// buffer and hands that buffer to the asset writer's video input.
//
// Live mode (the default): a frame is drawn synchronously and appended later on
// the writer's queue; busy inputs drop samples with a log line. Live sound is
// appended as far as the picture reaches (the end of the last frame appended):
// sound ahead of it waits, at most a second, for the frames, and sound that
// comes while the first frame is being drawn waits for it; at the finish, sound
// past the last frame's end is left out, so picture and sound end together.
// Offline mode (settings "EncodingLiveVideo" = false): a frame or audio buffer
// waits for room in its input, and sound for the first frame, for as long as the
// writer may still take it, so that nothing is lost however slowly frames come;
// sound that waits for the first frame stops waiting (and is dropped) once
// recording stops, the video is over or the file writer has stopped.
//
// The movie's timeline starts at the first frame's time (or at an earlier start
// given, setTimelineStart: a re-encoded movie's own start, where its sound may
// begin before its picture). A frame whose time is not later than the last one
// handed over is skipped; the last one lasts its own duration, when it is given. Sizes the encoder cannot
// take (odd, a 1-pixel side, over 8192) are encoded at the nearest size it
// takes. Finishing calls its block exactly once; when no frame was written, or
// the writer failed, no file is left.
//
// The class functions turn existing movie files into new ones: export (compress,
// compose, speed change) in zavVideoWriterExport.cpp, sample-by-sample
// re-encoding (images to movie, reverse, recompress) in zavVideoWriterReencode.cpp.

#include <GLES2/gl2.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/zavAssetWriter.h"
#include "platform/media/zavMediaTime.h"
#include "ios/interfaces/core/zavAppImage.h"
#include "ios/interfaces/core/zavImageEffectFilter.h"
#include "ios/interfaces/core/zavImageOrientation.h"
#include "ios/interfaces/core/zavImageTextures.h"
#include "ios/interfaces/core/zavProcessingContext.h"
#include "platform/media/zavSampleBuffer.h"
#include "platform/media/zavTextureCache.h"
#include "source/common/zavTextureDrawer.h"
#include "ios/interfaces/movie/zavVideoFramePlanes.h"

namespace ZAV {

// Draws a frame texture into the writer's pixel buffer: the plain pass-through drawer.
class VideoFrameDrawer : public TextureDrawer {
public:
    const char* fragmentShaderText() override;
};

class ZAVVideoWriter : public std::enable_shared_from_this<ZAVVideoWriter> {
public:
    using Completion = std::function<void()>;
    using ErrorCompletion = std::function<void(const platform::ErrorPtr&)>;
    using BoolCompletion = std::function<void(bool)>;

    // settings: video output settings (JSON object, or null for none) plus the
    // writer's "EncodingLiveVideo" and "ExportPreset"; context: null makes one in the
    // global share group.
    static std::shared_ptr<ZAVVideoWriter> initWithMovieURL(const std::string& path, platform::Size size,
                                                            const std::string& fileType,
                                                            const nlohmann::json& outputSettings,
                                                            std::shared_ptr<ZAVSharedGLContext> context = nullptr);
    static std::shared_ptr<ZAVVideoWriter> initWithMovieURL(const std::string& path, platform::Size size);
    ~ZAVVideoWriter();
    ZAVVideoWriter(const ZAVVideoWriter&) = delete;
    ZAVVideoWriter& operator=(const ZAVVideoWriter&) = delete;

    // Before a start.
    void setHasAudioTrack(bool hasAudio, std::optional<platform::AudioSettings> audioSettings = std::nullopt);
    void setShouldPassthroughAudio(bool passthrough) { m_shouldPassthroughAudio = passthrough; }
    bool shouldPassthroughAudio() const { return m_shouldPassthroughAudio.load(); }

    void startRecording();
    void startRecordingInOrientation(const platform::AffineTransform& transform);
    // On the caller's GL queue, with a finished texture of the global share group, which
    // the caller may draw into again once this returns. keptUntilNextFrame: the caller
    // leaves the texture as it is until its next frame's call has returned (it draws its
    // frames into two textures in turn); an offline writer then reads the frame back and
    // appends it on its own queue while the caller makes the next frame. duration: how long
    // the frame lasts (a camera's frame interval), which the last frame keeps; when it is not
    // given, a frame lasts until the next one and the last as long as the one before.
    // textureSize, when given: the texture's size; offline, a texture at the movie's size is
    // then read back as it is and coded on the CPU instead of drawn into planes first.
    void processFrameWithTexture(GLuint texture, platform::MediaTime time, bool keptUntilNextFrame = false,
                                 platform::MediaTime duration = platform::MediaTime::invalid(),
                                 platform::Size textureSize = platform::Size());
    // Whether the writer takes frames of the given size as coded pairs: offline, uncropped,
    // at the movie's size. On the caller's GL queue.
    bool takesCodedPairs(platform::Size frameSize);
    // The same as processFrameWithTexture for a texture of coded pairs of a frame at the
    // movie's size (ZAVVideoFramePlanes::takeCodedPairs, coded by ZAVVideoFramePlanes::
    // coding), when takesCodedPairs said so for its size: it is read back as it is.
    void processCodedPairs(GLuint texture, platform::MediaTime time, bool keptUntilNextFrame,
                           platform::MediaTime duration = platform::MediaTime::invalid());
    // Before the first frame: the time the movie's timeline starts at, when that is before
    // the first frame (a re-encoded movie's own start, where its sound may start before its
    // picture); the first frame's time when it is later or not given.
    void setTimelineStart(platform::MediaTime time);
    // Before the finish: the picture lasts at least until then, its last frame shown until
    // that time (the end of the frames a re-encoder read, some of them left out).
    void endPictureAt(platform::MediaTime time);
    void processAudioBuffer(const std::shared_ptr<platform::SampleBuffer>& buffer);
    // Before a start: one more track after the first sound track, numbered from 1 in the
    // order they are added (0 when the writer has none to add it to): sound encoded with
    // the settings, or subtitles whose packets (of the hint's format) are copied.
    size_t addAudioTrack(const platform::AudioSettings& settings);
    size_t addSubtitleTrack(std::shared_ptr<const platform::FormatDescription> hint);
    // Before a start: the timecode of the first frame and the frames a second it counts,
    // written as the movie's timecode track.
    void setTimecode(const std::string& timecode, double frameRate);
    // A sample of track k: 0 is the first sound track (processAudioBuffer), the others those
    // added. It is taken as sound is: offline, it waits for the first frame and for room.
    void processTrackBuffer(size_t track, const std::shared_ptr<platform::SampleBuffer>& buffer);
    // Before a start: the language and name of track k (0: the first sound track, else
    // one added).
    void setTrackLabels(size_t track, const platform::TrackLabels& labels);
    // Before a start: the movie's chapters.
    void setChapters(const std::vector<platform::Chapter>& chapters);
    // The inputs of the tracks added, in their order.
    std::vector<std::shared_ptr<platform::AssetWriterInput>> addedTrackInputs() const;
    void finishRecordingWithCompletionHandler(Completion block);
    void finishRecording();
    void cancelRecording();
    // Container tags of the movie; set before the finish, they go into the file it writes.
    void setMetadata(const std::vector<platform::MetadataItem>& items);
    // The export preset the writer encodes at ("ExportPreset"), empty when none: a movie
    // it finishes needs no export at that preset.
    const std::string& exportPreset() const { return m_exportPreset; }
    // Crop in normalised texture coordinates; a size that is not finite and above 0 is refused.
    void setCropArea(const platform::Rect& area);
    // Once recording has started and the crop is set, before the first frame: sets up what
    // drawing a frame needs (the planes pass, or the pixel buffer and its drawer, as the crop
    // decides) and draws once, so that the GL driver has built it. The first frame then
    // takes as long as the others: a live recording's first frames are not held up (and
    // dropped by a camera meanwhile) while the writer gets ready.
    void prepareForFrames();
    void clear();

    bool isRecording() const { return m_isRecording.load(); }
    bool encodingLiveVideo() const { return m_encodingLiveVideo.load(); }
    void setEncodingLiveVideo(bool live) { m_encodingLiveVideo = live; }
    bool hasAudioTrack() const { return m_hasAudioTrack.load(); }
    bool audioEncodingOver() const { return m_audioEncodingOver.load(); }
    void setAudioEncodingOver(bool over) { m_audioEncodingOver = over; }
    bool videoEncodingOver() const { return m_videoEncodingOver.load(); }
    // Set when no more frames will come (which ends sound's wait for a first frame).
    void setVideoEncodingOver(bool over);
    // The longest that one offline wait of this writer (sound for the first frame, a frame or
    // sound for room in its input) has lasted so far, as seen each time the wait looks again.
    // For tests that hold a part back (a slow first frame, a file writer that takes nothing)
    // and let it go once the writer has waited on it that long.
    std::chrono::milliseconds longestOfflineWait() const;
    // The encoded size: the requested size made encodable (platform::encodableVideoSize).
    platform::Size videoSize() const { return m_videoSize; }
    platform::Rect cropArea() const;
    std::shared_ptr<platform::AssetWriter> assetWriter() const;
    std::shared_ptr<platform::AssetWriterInput> assetAudioInput() const;
    std::shared_ptr<platform::AssetWriterInput> assetVideoInput() const;
    std::shared_ptr<platform::AssetWriterInputPixelBufferAdaptor> assetPixelBufferInput() const;
    std::shared_ptr<ZAVSharedGLContext> sharedContext() const;
    void setSharedContext(std::shared_ptr<ZAVSharedGLContext> context);

    // --- Export utilities (no GL). Completions are called exactly once. ---
    // An empty preset means passthrough. metadata: container tags of the output, besides
    // the source's (which they replace key by key); the source's chapters are kept.
    static void compressVideo(const std::string& output, const std::string& input, const std::string& quality,
                              bool shouldOptimizeForNetworkUse, const std::vector<platform::MetadataItem>* metadata,
                              ErrorCompletion completion);
    static void compressVideo(const std::string& output, const std::string& input, const std::string& quality,
                              bool shouldOptimizeForNetworkUse, ErrorCompletion completion);
    static void compressVideo(const std::string& output, const std::string& input, const std::string& quality,
                              ErrorCompletion completion);
    static void compressVideoWithLowQuality(const std::string& output, const std::string& input,
                                            ErrorCompletion completion);
    static void compressVideoWithMediumQuality(const std::string& output, const std::string& input,
                                               ErrorCompletion completion);
    static void compressVideoWithHighQuality(const std::string& output, const std::string& input,
                                             ErrorCompletion completion);
    // Clips back to back; their sound (keepVideoSound: sound track k of each clip, the
    // main one first, into the movie's track k, each clip's sound in its place under its
    // picture) and the main sound track of each extra audio file from 0, cut at the
    // movie's length; the clips' other tracks are left out, the first clip's tags kept.
    // The movie is turned like the first clip. No preset copies the clips' packets when
    // they can follow each other in one track, and re-encodes them at the highest quality
    // when they cannot (a clip trimmed between key frames cannot follow another); the
    // pass-through preset then fails. A re-encode shows every clip upright and whole in
    // the first clip's frame.
    static void videoComposition(const std::string& output, const std::vector<std::string>& clips,
                                 const std::vector<std::string>* audioFiles, bool keepVideoSound,
                                 const std::string& quality, BoolCompletion completion);
    // What keeps the clips' packets from being copied into one movie ("the clips' video
    // size (...) differs", "PATH is trimmed between key frames ...", ...), or empty when
    // nothing does.
    static std::string clipsCopyDifference(const std::vector<std::string>& clips, bool keepVideoSound);
    // Speed change: durations times the scale (2 plays at half speed), every sound track
    // (the main one first), the subtitles and the chapters with them, the source's tags
    // kept; a timecode is left out.
    static void remuxingVideoWithTimescale(const std::string& output, const std::string& input, double timescale,
                                           const std::string& quality, BoolCompletion completion);

    // --- Re-encoding utilities (no GL): run on the calling thread, complete later. ---
    using ImageRetrieveFunc = std::function<ZAVPlatformImageRef(size_t index)>;
    // count images from the function, each secondsPerImage long, stretched to size.
    static void generateVideoWithImages(const std::string& output, platform::Size size, size_t count,
                                        const ImageRetrieveFunc& images, const std::string* audioFile,
                                        const std::string& quality, double secondsPerImage,
                                        BoolCompletion completion);
    // The movie's main picture played backwards, with its sound tracks; the source's tags
    // and track labels kept. Every decoded frame is held in memory at once.
    static void reverseVideo(const std::string& output, const std::string& input, BoolCompletion completion);
    // The movie's main picture re-encoded, its sound tracks, subtitles, timecode, chapters,
    // tags and track labels kept. settings: video output settings, or null for the
    // source's size and data rate.
    static void recompressVideo(const std::string& output, const std::string& input, const nlohmann::json& settings,
                                BoolCompletion completion);

private:
    ZAVVideoWriter() = default;
    void initializeMovieWithOutputSettings(const nlohmann::json& settings);
    bool setupGLData();
    void clearGLData();
    bool useDataFBO();
    // Codes the frame into planes on the GPU (the uncropped frames), or with asItIs takes the
    // texture to be read back as it is and coded on the CPU; false when the frame goes the
    // pixel buffer's way instead.
    bool drawFramePlanes(GLuint texture, bool asItIs, bool codedPairs = false);
    void processFrame(GLuint texture, platform::MediaTime time, bool keptUntilNextFrame, platform::MediaTime duration,
                      platform::Size textureSize, bool codedPairs);
    void doWritingVideoData(platform::MediaTime time, platform::MediaTime duration = platform::MediaTime::invalid());
    // Offline, a frame whose planes were drawn by processFrameWithTexture: waits for room,
    // then reads the planes back and appends them.
    void writeDrawnFrame(platform::MediaTime time, platform::MediaTime duration);
    // Runs queued work; what it throws (running out of memory) fails the file writer with
    // "WHAT: REASON".
    void failWritingOnException(const char* what, const std::function<void()>& work);
    // Whether the input took the sound.
    bool appendAudio(const std::shared_ptr<platform::AssetWriterInput>& input,
                     const std::shared_ptr<platform::SampleBuffer>& buffer, platform::MediaTime time,
                     bool firstSoundTrack);
    size_t addTrackInput(const std::shared_ptr<platform::AssetWriterInput>& input);
    // Offline: waits until the input has room, for as long as it may still take a sample
    // (recording, the file writer writing, and over, when given, not set).
    void waitForOfflineRoom(const std::shared_ptr<platform::AssetWriterInput>& input,
                            const std::shared_ptr<platform::AssetWriter>& writer,
                            const std::atomic<bool>* over) const;
    // On the writer's queue, after a frame's append: the picture now ends with that frame.
    void pictureReaches(platform::MediaTime time, platform::MediaTime duration);
    // Live, on the writer's queue: holds the sound, then appends what the picture reaches.
    void takeLiveAudio(const std::shared_ptr<platform::SampleBuffer>& buffer);
    // Appends the held sound that ends by the picture's end. Finishing: the sound that
    // begins before it too, cut there, and the rest is dropped. Otherwise sound more than
    // a second ahead goes on without the picture.
    void releaseHeldAudio(bool finishing);
    void markInputsFinished(const std::shared_ptr<platform::AssetWriter>& writer);
    // Wakes sound waiting for the session to start (after a change of what it waits on).
    void signalStartChanged();
    // An offline wait that began at start has lasted until now: kept if it is the longest yet.
    void noteOfflineWait(std::chrono::steady_clock::time_point start) const;
    // The file writer is gone, failed, completed or cancelled.
    bool writerStopped() const;
    void dropAssetWriter();

    std::string m_fileURL;
    std::string m_fileType;
    std::string m_exportPreset;
    int m_audioBitRate = 128000;
    std::shared_ptr<platform::PixelBuffer> m_pixelBufferRef;
    std::shared_ptr<platform::CacheTexture> m_textureRef;
    std::shared_ptr<platform::TextureCache> m_textureCacheRef;
    platform::MediaTime m_previousFrameTime = platform::MediaTime::negativeInfinity();
    platform::MediaTime m_previousAudioTime = platform::MediaTime::negativeInfinity();
    // Live, on the writer's queue: where the appended frames' picture ends (invalid before the
    // first), and the sound waiting for it.
    platform::MediaTime m_pictureEnd;
    platform::MediaTime m_soundEnd;  // where the sound appended live ends (invalid before any)
    platform::MediaTime m_lastAppendedFrameTime;
    std::deque<std::shared_ptr<platform::SampleBuffer>> m_heldAudio;
    // Made in setupGLData and deleted in clearGLData, both on the context's queue; clear() runs the latter
    // before it lets the context go.
    GLFramebuffer m_videoFramebuffer;
    std::atomic<bool> m_shouldValidateStart{true};
    std::atomic<bool> m_recordingOver{false};
    std::unique_ptr<VideoFrameDrawer> m_frameDrawer;
    // The planes pass and the buffers it reads back into (each handed to the encoder,
    // which lets it go once encoded); used on the writer's queue.
    std::unique_ptr<ZAVVideoFramePlanes> m_framePlanes;
    std::shared_ptr<platform::PixelBufferPool> m_planesPool;
    bool m_framePlanesRefused = false;
    std::atomic<int> m_takesCodedPairs{-1};  // takesCodedPairs's answer once asked
    bool m_lastFrameInPlanes = false;
    std::atomic<bool> m_isRecording{false};
    std::atomic<bool> m_encodingLiveVideo{true};
    std::atomic<bool> m_hasAudioTrack{false};
    std::atomic<bool> m_shouldPassthroughAudio{false};
    std::atomic<bool> m_audioEncodingOver{false};
    std::atomic<bool> m_videoEncodingOver{false};
    mutable std::atomic<int64_t> m_longestOfflineWaitMs{0};  // longestOfflineWait
    // Signalled when the session starts, the video side ends or recording stops: offline
    // sound waits on it for the first frame.
    std::mutex m_startMutex;
    std::condition_variable m_startChanged;

    mutable std::mutex m_mutex;  // the objects below, read and replaced across threads
    std::shared_ptr<platform::AssetWriter> m_assetWriter;
    std::shared_ptr<platform::AssetWriterInput> m_assetAudioInput;
    std::vector<std::shared_ptr<platform::AssetWriterInput>> m_trackInputs;  // the tracks added
    std::shared_ptr<platform::AssetWriterInput> m_assetVideoInput;
    std::shared_ptr<platform::AssetWriterInputPixelBufferAdaptor> m_assetPixelBufferInput;
    std::shared_ptr<ZAVSharedGLContext> m_sharedContext;
    platform::Rect m_cropArea{0, 0, 1, 1};
    platform::MediaTime m_timelineStart;  // setTimelineStart's, invalid when none

    platform::Size m_videoSize;
};

}  // namespace ZAV
