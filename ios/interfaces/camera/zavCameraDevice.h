#pragma once
// The camera pipeline's capture session: one camera input, a video data output
// of bi-planar full-range YUV frames, an optional microphone with an audio data
// output, and a JPEG still output. Every sample goes unchanged to one output
// delegate (held weakly, locked per sample); beside that, the camera controls
// (camera change, focus and exposure point, flash, torch, focus and exposure
// modes, preset, frame rate) and some discovery. No GL work.

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/capture/zavCaptureSession.h"
#include "platform/image/zavPlatformImage.h"

namespace ZAV {

class ZAVCameraDeviceOutputDelegate {
public:
    virtual ~ZAVCameraDeviceOutputDelegate() = default;
    virtual void dealVideoSampleBuffer(const std::shared_ptr<platform::SampleBuffer>& sampleBuffer) = 0;
    // Called for every audio sample while a microphone is attached.
    virtual void dealAudioSampleBuffer(const std::shared_ptr<platform::SampleBuffer>& sampleBuffer) { (void)sampleBuffer; }
};

class ZAVCameraDevice : public platform::CaptureSampleBufferDelegate,
                        public std::enable_shared_from_this<ZAVCameraDevice> {
public:
    // 640x480, back camera.
    static std::shared_ptr<ZAVCameraDevice> init();
    static std::shared_ptr<ZAVCameraDevice> initWithSessionPreset(const std::string& preset, int64_t cameraPosition);
    static std::shared_ptr<ZAVCameraDevice> initWithSessionPreset(const std::string& preset,
                                                                  const std::string& deviceId);
    ~ZAVCameraDevice() override;

    // Tears the capture down: stops it (letting deliveries under way finish),
    // takes every input and output off the session, then lets go of the
    // delegate and the session. A second call finds nothing left to do.
    void cleanup();

    std::shared_ptr<ZAVCameraDeviceOutputDelegate> delegate() const;
    void setDelegate(std::weak_ptr<ZAVCameraDeviceOutputDelegate> delegate);

    bool addAudioInputsAndOutputs();
    bool removeAudioInputsAndOutputs();
    void removeInputsAndOutputs();
    // Blocks until the session runs.
    void startCameraCapture();
    // Returns after the deliveries under way have finished.
    void stopCameraCapture();
    bool captureIsRunning() const;
    void pauseCameraCapture();
    void resumeCameraCapture();
    void flushResolution();

    // Sample delivery from the session (on its delivery queues).
    void captureOutput(platform::CaptureOutput& output,
                       const std::shared_ptr<platform::SampleBuffer>& sampleBuffer) override;

    bool setCamera(const std::string& cameraId);
    bool switchCamera();
    double getNeutralZoomFactor() const;
    int64_t cameraPosition() const;
    int64_t flashMode() const;
    bool setFlashMode(int64_t mode);
    int64_t torchMode() const;
    bool setTorchMode(int64_t mode);
    int64_t focusMode() const;
    bool setFocusMode(int64_t mode);
    int64_t exposureMode() const;
    bool setExposureMode(int64_t mode);
    bool focusPoint(double x, double y);
    void setCaptureSessionPreset(const std::string& preset);
    int frameRate() const { return m_frameRate.load(); }
    void setFrameRate(int rate);
    std::shared_ptr<platform::CaptureConnection> videoCaptureConnection() const;
    // [{"id", "type": 1 | 2, "deviceType"}] for the non-virtual cameras at the back or front.
    nlohmann::json getCameras() const;
    static bool isHeadphoneAvailable();
    static bool isBackFacingCameraPresent();
    static bool hasFrontFacingCameraPresent();

    std::shared_ptr<platform::CaptureSession> captureSession() const;
    std::string cameraId() const;
    void setCameraId(const std::string& cameraId);
    platform::Size cameraResolution() const;
    std::shared_ptr<platform::CaptureStillImageOutput> stillImageOutput() const;
    void setStillImageOutput(std::shared_ptr<platform::CaptureStillImageOutput> output);
    std::string captureSessionPreset() const;
    std::shared_ptr<platform::CaptureDevice> inputCamera() const;

private:
    ZAVCameraDevice() = default;
    bool setup(const std::string& preset, const std::string& deviceId);
    // Puts the new input in place of the old one when the session takes it.
    bool replaceVideoInput(const std::shared_ptr<platform::CaptureInput>& input);

    std::atomic<bool> m_capturePaused{false};
    mutable std::mutex m_mutex;  // guards the fields below
    std::shared_ptr<platform::CaptureDevice> m_microphoneDevice;
    std::shared_ptr<platform::CaptureInput> m_videoInput;
    std::shared_ptr<platform::CaptureVideoDataOutput> m_videoOutput;
    std::weak_ptr<ZAVCameraDeviceOutputDelegate> m_outputDelegate;
    std::shared_ptr<platform::CaptureInput> m_audioInput;
    std::shared_ptr<platform::CaptureAudioDataOutput> m_audioOutput;
    platform::SerialQueue* m_cameraProcessingQueue = nullptr;
    platform::SerialQueue* m_audioProcessingQueue = nullptr;
    std::atomic<int> m_frameRate{0};
    std::shared_ptr<platform::CaptureSession> m_captureSession;
    std::string m_cameraId;
    std::shared_ptr<platform::CaptureStillImageOutput> m_stillImageOutput;
    std::string m_captureSessionPreset;
    std::shared_ptr<platform::CaptureDevice> m_inputCamera;
    platform::Size m_cameraResolution;
};

}  // namespace ZAV
