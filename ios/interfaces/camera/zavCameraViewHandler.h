#pragma once
// Joins the camera pipeline to a GL view: owns one camera frame recorder in the
// global share group, and on every processed frame draws the recorder's result
// into the view with aspect fill (covering the view, centred), on the
// recorder's queue with the recorder's context. The rest forwards to the
// recorder and to the capture device.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "ios/interfaces/camera/zavCameraFrameRecorder.h"
#include "platform/gl/zavGLView.h"

namespace ZAV {

class ZAVCameraViewHandler : public ZAVFrameUpdateDelegate,
                             public platform::GLViewDelegate,
                             public std::enable_shared_from_this<ZAVCameraViewHandler> {
public:
    static std::shared_ptr<ZAVCameraViewHandler> initWithGLKView(const std::shared_ptr<platform::GLView>& view);
    ~ZAVCameraViewHandler() override;

    void setup();
    void setGlkView(const std::shared_ptr<platform::GLView>& view);
    void clear();
    void fitViewSizeKeepRatio(bool shouldFit);
    void _fitViewWithRatio();
    void frameUpdated() override;
    void glkViewDrawInRect(platform::GLView& view, const platform::Rect& rect) override;
    void stopCameraSync();
    void setCameraSessionPreset(const std::string& preset);
    void startRecording(const std::string& url, platform::Size size, const platform::Rect& cropArea);
    void startRecording(const std::string& url, platform::Size size, const platform::Rect& cropArea,
                        const nlohmann::json& outputSetting);
    void enableFaceBeautify(bool enable);
    void setGlobalFilterIntensity(float intensity);
    bool shouldResetViewport() const { return m_shouldResetViewport.load(); }
    void setShouldResetViewport(bool reset) { m_shouldResetViewport = reset; }
    std::shared_ptr<platform::GLView> glkView() const;
    std::shared_ptr<ZAVCameraFrameRecorder> cameraRecorder() const;
    platform::Rect viewArea() const;

    // Forwarding.
    bool setupCamera();
    bool setupCamera(const std::string& preset, const std::string& deviceId);
    bool setupCamera(const std::string& preset, int64_t position, bool isFrontCameraMirrored,
                     const std::function<void()>& authorizationFailed);
    std::shared_ptr<ZAVCameraDevice> cameraDevice() const;
    int64_t cameraPosition() const;
    bool switchCamera(bool mirrorFrontCamera);
    void setMirrorMode(bool mirror);
    bool focusPoint(double x, double y);
    int64_t getFlashMode() const;
    bool setCameraFlashMode(int64_t mode);
    int64_t getTorchMode() const;
    bool setTorchMode(int64_t mode);
    void takePicture(ZAVCameraFrameRecorder::PictureCompletion completion, const char* filterConfig,
                     float filterIntensity, bool isFrontCameraMirrored);
    void takeShot(ZAVFrameRenderer::ShotCompletion completion);
    void startRecording(const std::string& url, platform::Size size);
    void endRecording(ZAVFrameRecorder::Completion completion);
    void endRecording(ZAVFrameRecorder::Completion completion, int compressionLevel);
    void endRecording(ZAVFrameRecorder::Completion completion, const std::string& quality,
                      bool shouldOptimizeForNetworkUse);
    void cancelRecording();
    bool isRecording() const;
    void setFilterWithConfig(const char* config);
    void setFilterIntensity(float value);
    void setMaskUIImage(const ZAVPlatformImageRef& image);
    void setMaskTexture(GLuint texture, float aspectRatio);
    bool isUsingMask() const;
    void enableGlobalFilter(const char* config);
    float globalFilterIntensity() const;
    bool isGlobalFilterEnabled() const;

    // Whether this device may run face beautify (decided once per process).
    static bool zavFaceBeautifySupported();

private:
    ZAVCameraViewHandler() = default;

    mutable std::mutex m_mutex;  // the view area and the references below
    platform::Rect m_viewArea{0, 0, 0, 0};
    std::atomic<bool> m_shouldUpdateViewport{false};
    std::atomic<bool> m_firstFrame{true};
    std::atomic<bool> m_firstFrameCalled{false};
    std::atomic<bool> m_shouldResetViewport{false};
    std::shared_ptr<ZAVCameraFrameRecorder> m_cameraRecorder;
    std::weak_ptr<platform::GLView> m_glkView;
};

}  // namespace ZAV
