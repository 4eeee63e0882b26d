#pragma once
// The camera's frame pipeline: owns the capture device and takes its samples.
// Each camera frame is turned a quarter into portrait RGBA, run through an
// optional global filter and the handler's filters, handed to the movie writer
// while recording, and announced to the update delegate. One frame is in
// flight at a time; frames that arrive meanwhile are dropped. Microphone
// samples go to the writer while recording. Stills come from the device's JPEG
// output, turned upright (or filtered), with their EXIF and TIFF metadata.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <vector>

#include "ios/interfaces/core/zavCVUtilTexture.h"
#include "ios/interfaces/camera/zavCameraDevice.h"
#include "platform/image/zavExif.h"
#include "ios/interfaces/movie/zavFrameRecorder.h"

namespace ZAV {

class ZAVImageHandler;

class ZAVFrameProcessingDelegate {
public:
    virtual ~ZAVFrameProcessingDelegate() = default;
    virtual bool respondsToSetSharedContext() const { return false; }
    virtual void setSharedContext(const std::shared_ptr<ZAVSharedGLContext>&) {}
    virtual bool respondsToBufferRequestRGBA() const { return false; }
    virtual bool bufferRequestRGBA() { return false; }
    // Called for every frame; true means the delegate edited the RGBA pixels, which must then be uploaded again.
    virtual bool processingHandleBuffer(const std::shared_ptr<platform::PixelBuffer>& buffer) = 0;
    virtual bool respondsToDrawProcResults() const { return false; }
    virtual void drawProcResults(ZAVImageHandler*) {}
    virtual bool respondsToProcessingAudioPCMBuffer() const { return false; }
    virtual void processingAudioPCMBuffer(const uint8_t*, int) {}
};

class ZAVFrameExtraRenderingDelegate {
public:
    virtual ~ZAVFrameExtraRenderingDelegate() = default;
    virtual bool respondsToSetSharedContext() const { return false; }
    virtual void setSharedContext(const std::shared_ptr<ZAVSharedGLContext>&) {}
    virtual void extraDrawFrame(ZAVImageHandler* handler) = 0;
};

class ZAVCameraFrameRecorder : public ZAVFrameRecorder, public ZAVCameraDeviceOutputDelegate {
public:
    using PictureCompletion =
        std::function<void(const ZAVPlatformImageRef& image, const std::shared_ptr<platform::ExifDictionary>& metadata)>;

    static std::shared_ptr<ZAVCameraFrameRecorder> initWithContext(const std::shared_ptr<ZAVSharedGLContext>& context);
    ~ZAVCameraFrameRecorder() override;

    bool setupCamera();
    bool setupCamera(const std::string& preset, const std::string& deviceId);
    bool setupCamera(const std::string& preset, int64_t cameraPosition, bool isFrontCameraMirrored,
                     const std::function<void()>& authorizationFailed);
    static void requestAuthorization(platform::CaptureMediaType mediaType, std::function<void(bool)> block);
    bool checkAuthorization();
    void clear() override;

    std::shared_ptr<ZAVCameraDevice> cameraDevice() const;
    void setCameraDevice(std::shared_ptr<ZAVCameraDevice> device);

    void setMirrorMode(bool mirror);
    bool switchCamera(bool mirrorFrontCamera);
    // (x, y) in the view's portrait frame, 0-1.
    bool focusPoint(double x, double y);
    void setPictureHighResolution(bool enabled);
    void setMaskTextureRatio(float ratio) override;
    float maskAspectRatio() const { return m_maskAspectRatio.load(); }
    void setMaskAspectRatio(float ratio) { m_maskAspectRatio = ratio; }

    void dealVideoSampleBuffer(const std::shared_ptr<platform::SampleBuffer>& sampleBuffer) override;
    // A recording just started (and its writer made ready) takes the frames that come from
    // now on, not one that waited meanwhile: it was captured before the recording could take
    // it, and the recording's picture would hold it while the frames of the wait were dropped.
    void recordFromNextFrame() { m_firstFrameToRecord = m_framesPosted.load() + 1; }
    void dealAudioSampleBuffer(const std::shared_ptr<platform::SampleBuffer>& sampleBuffer) override;

    // Calls the completion exactly once: (none, none) when there is no device,
    // no still output, a capture is under way, or no sample came.
    void takePicture(PictureCompletion completion, const char* filterConfig, float filterIntensity,
                     bool isFrontCameraMirrored);

    // On the queue with the context current: the last camera frame drawn again through the
    // handler's filters as they are now (the movie writer is not given it); false when there
    // is no frame to draw again, or a processing delegate (which edits frames) is set.
    bool redrawLastFrame();

    void setGlobalFilter(const char* config);
    void setGlobalFilterIntensity(float intensity);
    float globalFilterIntensity() const { return m_globalFilterIntensity.load(); }
    bool hasGlobalFilter() const { return m_hasGlobalFilter.load(); }

    void setProcessingDelegate(const std::shared_ptr<ZAVFrameProcessingDelegate>& delegate);
    void setExtraRenderingDelegate(const std::shared_ptr<ZAVFrameExtraRenderingDelegate>& delegate);
    std::shared_ptr<ZAVFrameProcessingDelegate> processingDelegate() const;
    std::shared_ptr<ZAVFrameExtraRenderingDelegate> extraRenderingDelegate() const;
    void clearGLData();
    bool setupGLData(int width, int height);

    // Voice playback and reverb: no behaviour.
    void enableVoicePlayback(bool) {}
    void flushVoicePlayback() {}
    void resetVoicePlayback() {}
    void enableReverb(bool) {}
    void setReverbIntensity(float) {}
    void setReverbOcclusion(float) {}
    void setReverbObstruction(float) {}
    void setRoomType(uint32_t) {}
    bool hasVoicePlayback() const { return false; }
    bool hasReverb() const { return false; }

    bool audioEnable = false;

private:
    ZAVCameraFrameRecorder() = default;
    // number: the frame's place among those handed to the queue (m_framesPosted).
    void processFrame(const std::shared_ptr<platform::SampleBuffer>& sampleBuffer, uint64_t number);
    void runProcessingDelegate(ZAVVideoHandlerCV* handler, const std::shared_ptr<platform::PixelBuffer>& yuv,
                               const std::shared_ptr<ZAVFrameProcessingDelegate>& delegate);
    std::weak_ptr<ZAVCameraDeviceOutputDelegate> weakDelegate();
    void clearCamera();

    std::counting_semaphore<1> m_videoSampleSemaphore{1};
    std::atomic<uint64_t> m_framesPosted{0};        // frames handed to the queue so far
    std::atomic<uint64_t> m_firstFrameToRecord{0};  // the first of them a recording takes
    std::shared_ptr<ZAVCVUtilTextureWithFramebuffer> m_zavUtilTexture;  // on the queue
    std::unique_ptr<ZAVImageFilterInterfaceAbstract> m_globalFilter;  // made and deleted on the queue
    std::atomic<bool> m_hasGlobalFilter{false};
    std::atomic<float> m_globalFilterIntensity{0.0f};
    std::mutex m_audioSampleLock;
    std::vector<uint8_t> m_vecVoiceBuffer;
    // While not recording, copies of the last second of sound: the frame in flight when a
    // recording starts was captured before the start, and its sound goes into the recording
    // with it (the writer keeps what lies from the first frame on).
    std::mutex m_recentSoundMutex;
    std::deque<std::shared_ptr<platform::SampleBuffer>> m_recentSound;
    // The last camera frame's pixels (on the queue): a look changed since is drawn on it again
    // for a photo of the preview. The capture's pool makes new frames meanwhile.
    std::shared_ptr<platform::PixelBuffer> m_lastFrame;
    std::atomic<float> m_maskAspectRatio{0.0f};
    mutable std::mutex m_delegateMutex;
    std::weak_ptr<ZAVFrameProcessingDelegate> m_processingDelegate;
    std::weak_ptr<ZAVFrameExtraRenderingDelegate> m_extraRenderingDelegate;
    std::shared_ptr<ZAVCameraDevice> m_cameraDevice;  // under m_delegateMutex
};

}  // namespace ZAV
