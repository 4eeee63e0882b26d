#pragma once
// The capture session of the stand-in: device inputs, a video data output
// ('420f' frames), an audio data output (16-bit PCM) and a JPEG still output.
//
// Delivery: while the session runs, frames of the camera input and sound of the
// microphone input go to the data outputs' delegates on the queues given with
// them (the high- and low-priority global queues in practice). Outputs hold
// their delegate weakly and lock it per sample. One capture clock stamps video
// and audio (nanoseconds).
//
// Modes (the registry's, read at startRunning):
//   realtime  a thread of the session paces frames at the camera's frame rate
//             (it holds the session only while it makes a frame, so dropping
//             the last reference ends it); a frame that finds the previous one
//             still waiting for its delegate is dropped (late frames are
//             discarded); each frame's sound follows it, reaching the frame's end on
//             the capture clock (after a late turn of the thread, the sound of the
//             whole wait, at most a second), so sound and picture keep one time.
//   stepped   nothing flows by itself: deliverFrames(n) delivers exactly n
//             frames and the sound covering them, each after the previous
//             buffer of its kind was released by everyone who held it.
//
// stopRunning returns after the deliveries already under way have finished
// (except those of the queue it is called from, which cannot be waited for).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/zavCaptureDevice.h"
#include "platform/capture/zavCaptureFileSource.h"
#include "platform/capture/zavCapturePattern.h"
#include "platform/image/zavExif.h"
#include "platform/media/zavSampleBuffer.h"
#include "platform/dispatch/zavWorkerThread.h"

namespace platform {

class SerialQueue;
class CaptureSession;
class CaptureOutput;

// Nanoseconds of the capture clock (monotonic), as stamps use them.
constexpr int32_t kCaptureClockTimescale = 1000000000;
MediaTime captureClockNow();

class CaptureInput {
public:
    // An input for the device; null (with the reason) when there is none.
    static std::shared_ptr<CaptureInput> create(std::shared_ptr<CaptureDevice> device, std::string* error);
    const std::shared_ptr<CaptureDevice>& device() const { return m_device; }

private:
    explicit CaptureInput(std::shared_ptr<CaptureDevice> device) : m_device(std::move(device)) {}
    std::shared_ptr<CaptureDevice> m_device;
};

// The link between an input port and an output, as the session forms it.
struct CaptureConnection {
    CaptureMediaType mediaType = CaptureMediaType::Video;
    std::shared_ptr<CaptureInput> input;
};

class CaptureSampleBufferDelegate {
public:
    virtual ~CaptureSampleBufferDelegate() = default;
    virtual void captureOutput(CaptureOutput& output, const std::shared_ptr<SampleBuffer>& sampleBuffer) = 0;
};

class CaptureOutput : public std::enable_shared_from_this<CaptureOutput> {
public:
    enum class Kind { VideoData, AudioData, StillImage };
    virtual ~CaptureOutput() = default;
    Kind kind() const { return m_kind; }
    // The connection of this output for the media type while it is in a session
    // with an input of that type; null otherwise.
    std::shared_ptr<CaptureConnection> connection(CaptureMediaType type) const;

protected:
    explicit CaptureOutput(Kind kind) : m_kind(kind) {}
    std::shared_ptr<CaptureSession> session() const;

private:
    friend class CaptureSession;
    Kind m_kind;
    mutable std::mutex m_sessionMutex;
    std::weak_ptr<CaptureSession> m_session;
};

// Holds its delegate weakly; the queue must outlive the output (global queues do).
class CaptureDataOutput : public CaptureOutput {
public:
    void setSampleBufferDelegate(std::weak_ptr<CaptureSampleBufferDelegate> delegate, SerialQueue* queue);
    std::shared_ptr<CaptureSampleBufferDelegate> sampleBufferDelegate() const;
    SerialQueue* sampleBufferCallbackQueue() const;

protected:
    using CaptureOutput::CaptureOutput;

private:
    mutable std::mutex m_mutex;
    std::weak_ptr<CaptureSampleBufferDelegate> m_delegate;
    SerialQueue* m_queue = nullptr;
};

class CaptureVideoDataOutput : public CaptureDataOutput {
public:
    static std::shared_ptr<CaptureVideoDataOutput> create();
    // '420f' only.
    std::vector<uint32_t> availablePixelFormats() const { return {kPixelFormat420f}; }
    // Video settings: the pixel format, and the frame size while in a session
    // with a camera ("Width", "Height"; 0 otherwise).
    uint32_t pixelFormat() const { return m_format.load(); }
    void setPixelFormat(uint32_t format) { m_format = format; }
    int width() const;
    int height() const;
    bool alwaysDiscardsLateVideoFrames() const { return m_discardLate.load(); }
    void setAlwaysDiscardsLateVideoFrames(bool discard) { m_discardLate = discard; }

private:
    CaptureVideoDataOutput() : CaptureDataOutput(Kind::VideoData) {}
    std::atomic<uint32_t> m_format{kPixelFormat420f};
    std::atomic<bool> m_discardLate{true};
};

class CaptureAudioDataOutput : public CaptureDataOutput {
public:
    static std::shared_ptr<CaptureAudioDataOutput> create();

private:
    CaptureAudioDataOutput() : CaptureDataOutput(Kind::AudioData) {}
};

// A captured still: JPEG data and the sample's EXIF and TIFF attachments.
struct CapturePhoto {
    std::vector<uint8_t> jpeg;
    ExifDictionary attachments;  // "{Exif}" and "{TIFF}"
};

class CaptureStillImageOutput : public CaptureOutput {
public:
    static std::shared_ptr<CaptureStillImageOutput> create();
    // Output settings: the codec ("jpeg" is the only one).
    void setCodec(const std::string& codec) { std::lock_guard<std::mutex> l(m_mutex); m_codec = codec; }
    std::string codec() const { std::lock_guard<std::mutex> l(m_mutex); return m_codec; }
    bool isHighResolutionStillImageOutputEnabled() const { return m_highResolution.load(); }
    void setHighResolutionStillImageOutputEnabled(bool enabled) { m_highResolution = enabled; }
    // Whether a capture is under way.
    bool isCapturingStillImage() const { return m_capturing.load(); }

    using Completion = std::function<void(std::shared_ptr<CapturePhoto> photo, const std::string& error)>;
    // Captures the camera's picture at the preset's still size on a worker
    // queue: JPEG with Make, Model, DateTimeOriginal, ExposureBiasValue, Flash,
    // DigitalZoomRatio and Orientation 6 (the sensor's layout). The completion
    // runs once on that worker, with no photo and a reason when the connection
    // is missing, the session does not run, or a capture is already under way.
    void captureStillImageAsynchronously(const std::shared_ptr<CaptureConnection>& connection, Completion completion);

private:
    CaptureStillImageOutput() : CaptureOutput(Kind::StillImage) {}
    mutable std::mutex m_mutex;
    std::string m_codec = "jpeg";
    std::atomic<bool> m_highResolution{false};
    std::atomic<bool> m_capturing{false};
};

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
public:
    static std::shared_ptr<CaptureSession> create();
    ~CaptureSession();

    // Configuration changes nest; the session applies them at the outermost commit.
    void beginConfiguration();
    void commitConfiguration();

    std::string sessionPreset() const;
    bool canSetSessionPreset(const std::string& preset) const;
    // False (unchanged) when the camera input does not have the preset.
    bool setSessionPreset(const std::string& preset);

    bool canAddInput(const std::shared_ptr<CaptureInput>& input) const;
    bool addInput(const std::shared_ptr<CaptureInput>& input);
    void removeInput(const std::shared_ptr<CaptureInput>& input);
    std::vector<std::shared_ptr<CaptureInput>> inputs() const;
    bool canAddOutput(const std::shared_ptr<CaptureOutput>& output) const;
    bool addOutput(const std::shared_ptr<CaptureOutput>& output);
    void removeOutput(const std::shared_ptr<CaptureOutput>& output);
    std::vector<std::shared_ptr<CaptureOutput>> outputs() const;

    // Returns once the session runs (or at once when it cannot: no inputs).
    void startRunning();
    void stopRunning();
    bool isRunning() const { return m_running.load(); }

    // The camera input's device and the preset's format (zero sizes without a camera).
    std::shared_ptr<CaptureDevice> cameraDevice() const;
    CaptureFormat currentFormat() const;

    // Stepped mode: delivers n frames and their sound, each after the previous
    // buffer of its kind was released. False when the session is not running in
    // stepped mode, or a delivery was not released within the timeout.
    bool deliverFrames(int n, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Every running stepped session (for the app's script).
    static std::vector<std::shared_ptr<CaptureSession>> runningSteppedSessions();
    // Sessions that exist, running or not.
    static size_t liveSessions();

    // The camera's picture with the settings as a sensor picture of width x
    // height (straight RGBA, rows packed): the pattern with the frame code, or
    // the movie's frame last shown.
    std::vector<uint8_t> stillPicture(const CaptureDevice& camera, int width, int height,
                                      const PatternSettings& settings, uint32_t frameIndex);

    // Frames made so far (the next frame's index).
    uint32_t frameCount() const { return m_frameIndex.load(); }
    // Frames dropped because the previous one had not been taken yet.
    uint64_t droppedFrames() const { return m_dropped.load(); }

private:
    CaptureSession() = default;
    struct Pending;
    // The real-time frame thread of one run.
    static void realtimeLoop(const std::weak_ptr<CaptureSession>& weak, uint64_t generation);
    // Makes and hands over one frame (and its sound); returns the release
    // trackers (null where nothing was sent).
    std::shared_ptr<Pending> deliverVideo(uint64_t generation, MediaTime pts, MediaTime duration, bool dropIfBusy);
    std::shared_ptr<Pending> deliverAudio(uint64_t generation, MediaTime pts, int frames);
    std::shared_ptr<CaptureDataOutput> dataOutput(CaptureOutput::Kind kind) const;
    std::shared_ptr<CaptureInput> input(CaptureMediaType type) const;
    int frameRate() const;
    void waitForDeliveries();
    void dispatch(const std::shared_ptr<CaptureDataOutput>& output, std::shared_ptr<SampleBuffer> sample,
                  const std::shared_ptr<Pending>& pending, uint64_t generation);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<CaptureInput>> m_inputs;
    std::vector<std::shared_ptr<CaptureOutput>> m_outputs;
    std::string m_preset = "1920x1080";
    int m_configDepth = 0;
    std::atomic<bool> m_running{false};
    bool m_stepped = false;
    uint64_t m_generation = 0;
    WorkerThread m_thread;
    int m_inFlight = 0;
    std::atomic<int> m_videoWaiting{0};
    std::atomic<uint32_t> m_frameIndex{0};
    std::atomic<uint64_t> m_dropped{0};
    int64_t m_audioSamples = 0;  // sound samples made since the start
    MediaTime m_stepTime;        // stepped mode: the next frame's time
    std::mutex m_stepMutex;      // one deliverFrames at a time
    std::shared_ptr<PatternSource> m_pattern;
    // The movie of a camera that shows one (reopened at each start).
    std::shared_ptr<VideoFileSource> videoSource(const CaptureDevice& camera);
    std::mutex m_sourceMutex;
    std::shared_ptr<VideoFileSource> m_videoSource;
    std::string m_videoSourcePath;
};

}  // namespace platform
