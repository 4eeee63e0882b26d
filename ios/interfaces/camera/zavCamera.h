#pragma once
// The camera view ("DEZODUvozoz" to the host). Its first property batch opens
// the capture session and starts the preview with the look; later batches only
// pass on what changed. Photos and movies come out filtered and cropped to the
// view's shape, into the caches directory (see take and saveImage below).

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ios/interfaces/camera/zavCameraViewHandler.h"
#include "platform/image/zavExif.h"
#include "platform/dispatch/zavDisplayLink.h"
#include "platform/gl/zavGLView.h"
#include "ios/interfaces/host/zavDrawTracker.h"
#include "ios/interfaces/host/zavHostViewConventions.h"
#include "platform/capture/zavLocation.h"

namespace ZAV {

class ZAVCamera : public platform::HostView {
public:
    ZAVCamera();
    ~ZAVCamera() override;

    void initGL();
    // Reads the look keys; true when the host is due its note that the filter does not
    // show for want of an intensity (ZAVLookFields::filterWithoutIntensityNoteDue).
    // A look string that is refused (over the limits, say) leaves that part of the look as it
    // was, and why is added to refused.
    bool setAttr(const platform::Json& attr, std::vector<std::string>* refused = nullptr);
    void setFlash(const std::optional<std::string>& flash);
    void setDevice(const platform::Json& device);
    void setType(const std::string& type);
    void setExposure(float exposure) { m_exposure = exposure; }
    void setZoom(float zoom) { m_zoom = zoom; }
    void setOnInit(platform::EventBlock block);
    void setOnTaken(platform::EventBlock block);

    // A changed look counts as frame work until it is in place on the camera's frames: a
    // host stepping a manual clock sees it on its next step.
    void didSetProps(const std::vector<std::string>& changed) override;
    void hostSetFrame(const platform::Rect& frame) override;
    // Lets every take in flight settle first (a photo being made or written, a recording
    // being finished: each reported by its "onTaken"), then ends a recording still under
    // way (reported the same way) and lets the camera go.
    void removeFromSuperview() override;
    // Returns once every take asked for so far has sent its "onTaken", a recording still under
    // way ended and reported (the script's end).
    void awaitEventAnswers() override;
    // Drawn once the preview has presented a frame of the camera since it started (or
    // switched) and since the last look change (in stepped capture mode, where the host
    // delivers the frames, at once); Failed when the camera could not be set up.
    DrawState drawState(std::string* why) const override;

    // Puts the look in place on the camera's frames (on the recorder's queue).
    void updateFilter();
    void setFocus(const platform::Json& point);
    // Answers with exactly one "onTaken": a photo's {"type": "photo", "uri"}; a
    // recording started {"type": "video"} or ended {"type": "video", "uri"}; or,
    // when nothing was taken, {"type": the requested type, "error": why}. A photo is
    // through the look the view had when the take came (a silent one too: the preview
    // frame is drawn again with that look when another is on it).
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
    // Counts the takes in flight, from the command until their "onTaken" is sent.
    class TakesInFlight {
    public:
        void begin();
        void end();
        // Returns once none is in flight.
        void waitForNone();

    private:
        std::mutex m_mutex;
        std::condition_variable m_none;
        int m_count = 0;
    };
    class Take;

    void setUp(const std::optional<std::string>& cameraId);
    void change(const std::optional<std::string>& cameraId, const std::vector<std::string>& changed);
    void applyZoomAndExposure();
    void sendTaken(const platform::Json& body);
    // "onTaken" {"type": type, "error": reason}: a take that gives no photo or recording.
    void sendTakeFailed(const platform::Json& type, const std::string& reason);
    // Starts a recording or ends the one under way; with endOnly, only ends one (nothing
    // is answered when there is none).
    void takeVideo(const std::string& orientation, bool endOnly);
    // Ends a recording under way, as a take of a video would, and waits for its "onTaken".
    void finishRecording();
    std::weak_ptr<ZAVCamera> weakSelf();
    size_t presentCount() const;
    // On the recorder's queue: the look on the camera's frames from now on, and on the last
    // frame, drawn again with it (true) unless the camera has given none.
    bool installLook(ZAVCameraFrameRecorder& recorder, const ZAVLookFields::Snapshot& look);
    // On the recorder's queue: the preview frame as a picture through the look (the last
    // frame drawn with it when another look is in place, which is put back after); none when
    // the camera has given no frame.
    ZAVPlatformImageRef previewThroughLook(ZAVCameraFrameRecorder& recorder, const ZAVLookFields::Snapshot& look);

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
    std::shared_ptr<TakesInFlight> m_takes = std::make_shared<TakesInFlight>();
    std::shared_ptr<platform::FrameWorkHold> m_lookHold;  // under m_mutex: until a look change is in place
    ZAVLookFields::Snapshot m_recorderLook;  // on the recorder's queue: the look on the camera's frames
};

// The orientation code of a photo from the "orientation" parameter and the mirror flag.
int64_t zavPhotoOrientationCode(const std::string& orientation, bool mirrored);
// The crop of a picture (W x H) to the ratio R (width / height): centred, never negative.
platform::Rect zavCropToRatio(double width, double height, float ratio);

}  // namespace ZAV
