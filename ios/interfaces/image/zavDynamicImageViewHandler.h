#pragma once
// Shows an animated picture (a sequence of images with a delay each, or the
// frames of a GIF file) through the image view handler's filters. Frames are
// kept as GL textures; a repeating timer on the main loop advances through them
// by their delays, and each frame shown is drawn into the handler's image and
// filtered. The filtered frames can be handed out or written as a GIF.

#include <GLES2/gl2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ios/interfaces/image/zavImageViewHandler.h"
#include "source/common/zavGLName.h"
#include "platform/dispatch/zavMainLoop.h"
#include "source/common/zavTextureDrawer.h"

namespace ZAV {

// A frame as the handler hands it out: the texture stays the handler's.
struct ImageFrame {
    GLuint texture = 0;
    float delay = 0.0f;  // seconds on screen
};

// An image sequence: "images" in frame order, "delayTimes" (one per image) or
// "stableDelayTime" for every frame; absent keys are empty optionals.
struct ZAVDynamicImageConfig {
    std::optional<std::vector<ZAVPlatformImageRef>> images;
    std::optional<std::vector<double>> delayTimes;
    std::optional<double> stableDelayTime;
};

// The filtered frames and their delays, in frame order.
struct ZAVDynamicImageResult {
    std::vector<ZAVPlatformImageRef> images;
    std::vector<double> delayTimes;
};

class ZAVDynamicImageViewHandler : public ZAVImageViewHandler {
public:
    static constexpr double kAnimationInterval = 1.0 / 30.0;

    static std::shared_ptr<ZAVDynamicImageViewHandler> initWithGLKView(const std::shared_ptr<platform::GLView>& view);
    static std::shared_ptr<ZAVDynamicImageViewHandler> initWithGLKView(const std::shared_ptr<platform::GLView>& view,
                                                                       const ZAVPlatformImageRef& image);
    ~ZAVDynamicImageViewHandler() override;

    void _setupView() override;
    void clear() override;
    void clearTextures();
    unsigned totalImages() const;

    bool setUIImage(const ZAVPlatformImageRef& image);
    // An image sequence; more images than the frame limit, or images that would take
    // more than the animation budget as textures (zavGifIO.h), are an invalid config.
    bool setUIImagesWithConfig(const ZAVDynamicImageConfig& config, bool startAnimation);
    // A GIF file, decoded once, frame by frame, into textures; false when it cannot be
    // read or holds no frame. A GIF past the frame limit or whose frames would take
    // more than the animation budget as textures (each its pixels and a texture's
    // overhead; zavGifIO.h) is refused before any frame is made; damaged data after
    // some frames keeps those. The reason of a refusal or of a stop goes to *error.
    bool setGifImage(const std::string& path, std::string* error = nullptr);
    // Streams a GIF file through the filters without keeping its frames: each one
    // is decoded, drawn into the handler's image (re-initialised at the GIF's size
    // when it differs), filtered and handed to visit with its delay, then let go, so
    // what this takes does not grow with the number of frames. The loaded frames
    // are cleared first and gifLoopCount() tells the GIF's. Runs visit on the
    // handler's queue (it must not call the handler). False with the reason when
    // the GIF cannot be read, is refused (zavGifIO.h) or breaks off (the frames
    // before it were visited), and when visit returned false.
    using FrameVisitor = std::function<bool(const ZAVPlatformImageRef& image, double delay)>;
    bool filterGifFrames(const std::string& path, const FrameVisitor& visit, std::string* error = nullptr);
    // The loop count of the GIF last loaded (platform::kGifNoLoopCount when it has none,
    // or when the frames came otherwise).
    int gifLoopCount() const;

    bool startAnimation();
    void stopAnimation();
    void animationLoop();
    bool jumpToFrame(int index);
    void flushFrameWithTexture(GLuint texture);
    ZAVImageHandlerIOS* getHandlerIOS() { return _getHandler(); }

    bool setFilterWithConfig(const char* config);
    void setFilterIntensity(float value);

    std::optional<ZAVDynamicImageResult> getResultImages();
    // Each filtered frame in turn with its delay, one image alive at a time; stops when
    // visit returns false. False when there are no frames or visit stopped it. visit
    // runs on the handler's queue: it must not call the handler.
    bool forEachResultImage(const std::function<bool(const ZAVPlatformImageRef& image, double delay)>& visit);
    bool saveAsGif(const std::string& path, int loopCount);
    // The filtered frames written as a GIF frame by frame (no frame is held longer than
    // it is encoded); a loop count below 0 writes no loop extension (the GIF plays once).
    bool writeGif(const std::string& path, int loopCount, std::string* error = nullptr);

    int currentImageIndex() const;
    void setCurrentImageIndex(int index);
    // The repeating timer on the main loop, 0 when none.
    platform::MainLoop::Id animTimer() const;
    // The frame on screen while animating, -1 when stopped.
    int lastImageFrameIndex() const;
    std::vector<ImageFrame> frames() const;

protected:
    ZAVDynamicImageViewHandler() = default;

private:
    // Re-initialises the handler empty at width x height when its size differs; false when that fails.
    bool fitHandlerTo(ZAVImageHandlerIOS& handler, int width, int height);
    void drawFrameLocked(ZAVImageHandlerIOS& handler, GLuint texture);
    void sizeChanged(int width, int height);
    void stopAnimationLocked();
    double now() const;

    // A frame's texture, made and deleted on the processing queue with the shared context current.
    struct OwnedFrame {
        GLTexture texture;
        float delay = 0.0f;
    };

    // Guards the frame list, the timing fields and the timer against the timer's ticks.
    mutable std::recursive_mutex m_framesMutex;
    std::vector<OwnedFrame> m_vecImageFrames;
    int m_lastImageFrame = -1;  // index into the frames; -1: none
    double m_currentStillTime = 0.0;
    double m_lastFrameTime = 0.0;
    std::unique_ptr<TextureDrawer> m_frameDrawer;
    int m_currentImageIndex = 0;
    platform::MainLoop::Id m_animTimer = 0;
    bool m_resized = false;
    int m_gifLoopCount = -1;  // platform::kGifNoLoopCount
};

}  // namespace ZAV
