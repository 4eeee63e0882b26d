#pragma once
// The camera view ("DEZODUvozoz" to the host). Its first property batch opens
// the capture session and starts the preview with the look; later batches only
// pass on what changed. Photos and movies come out filtered and cropped to the
// view's shape, into the caches directory (see take and saveImage below).

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "camera/zavCameraViewHandler.h"
#include "zavExif.h"
#include "zavGLView.h"
#include "host/zavDrawTracker.h"
#include "host/zavHostViewConventions.h"
#include "zavLocation.h"

namespace ZAV {

class ZAVCamera : public platform::HostView {
public:
    ZAVCamera();
    ~ZAVCamera() override;

    void initGL();
    // Reads the look keys; true when the host is due its note that the filter does not
    // show for want of an intensity (ZAVLookFields::filterWithoutIntensityNoteDue).
    bool setAttr(const platform::Json& attr);
    void setFlash(const std::optional<std::string>& flash);
    void setDevice(const platform::Json& device);
    void setType(const std::string& type);
    void setExposure(float exposure) { m_exposure = exposure; }
    void setZoom(float zoom) { m_zoom = zoom; }
    void setOnInit(platform::EventBlock block);
    void setOnTaken(platform::EventBlock block);

    void didSetProps(const std::vector<std::string>& changed) override;
    void hostSetFrame(const platform::Rect& frame) override;
    void removeFromSuperview() override;
    // Drawn once the preview has presented a frame of the camera since it started (or
    // switched) and since the last look change (in stepped capture mode, where the host
    // delivers the frames, at once); Failed when the camera could not be set up.
    DrawState drawState(std::string* why) const override;

    void updateFilter();
    void setFocus(const platform::Json& point);
    // Answers with exactly one "onTaken": a photo's {"type": "photo", "uri"}; a
    // recording started {"type": "video"} or ended {"type": "video", "uri"}; or,
    // when nothing was taken, {"type": the requested type, "error": why}.
    void take(const platform::Json& params);
    // Cuts the image to the view's aspect (the whole picture while the view has
    // no aspect), turns it by the orientation code into upright pixels and writes
    // it as JPEG with EXIF into the caches directory; the completion gets the
    // file URL, or nothing and why when writing failed.
    void saveImage(const ZAVPlatformImageRef& image, const std::shared_ptr<platform::ExifDictionary>& metadata,
                   int64_t orientation, std::optional<platform::Location> location,
                   std::function<void(const std::optional<std::string>& url, const std::string& error)> completion);

    std::shared_ptr<ZAVCameraViewHandler> cameraViewHandler() const;
    std::shared_ptr<platform::GLView> glkView() const;
    int64_t orientation() const { return m_orientation.load(); }
    // The view's aspect (GL view width / height as a float); not finite or not positive while it has no size.
    float viewRatio() const;

private:
    void setUp(const std::optional<std::string>& cameraId);
    void change(const std::optional<std::string>& cameraId, const std::vector<std::string>& changed);
    void applyZoomAndExposure();
    void sendTaken(const platform::Json& body);
    // "onTaken" {"type": type, "error": reason}: a take that gives no photo or recording.
    void sendTakeFailed(const platform::Json& type, const std::string& reason);
    void takeVideo(const std::string& orientation);
    std::weak_ptr<ZAVCamera> weakSelf();
    size_t presentCount() const;

    mutable std::mutex m_mutex;  // the fields below
    std::shared_ptr<ZAVCameraViewHandler> m_cameraViewHandler;
    std::shared_ptr<platform::GLView> m_glkView;
    platform::Json m_device;
    std::string m_type;
    platform::EventBlock m_onInit, m_onTaken;
    std::optional<platform::Location> m_location;
    ZAVLookFields m_look;
    ZAVDrawTracker m_drawn;
    std::atomic<uint64_t> m_captureNumber{0};  // counts the camera starts and switches (m_drawn)
    std::atomic<int64_t> m_orientation{0};
    std::atomic<float> m_exposure{0.0f};
    std::atomic<float> m_zoom{0.0f};
    // Set while a recording is being finished: a new start waits for it.
    std::shared_ptr<std::atomic<bool>> m_ending = std::make_shared<std::atomic<bool>>(false);
};

// The orientation code of a photo from the "orientation" parameter and the mirror flag.
int64_t zavPhotoOrientationCode(const std::string& orientation, bool mirrored);
// The crop of a picture (W x H) to the ratio R (width / height): centred, never negative.
platform::Rect zavCropToRatio(double width, double height, float ratio);

}  // namespace ZAV
