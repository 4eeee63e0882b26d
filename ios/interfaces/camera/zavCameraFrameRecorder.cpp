// The camera's frame pipeline: owns the capture device and takes its samples.

#include "ios/interfaces/camera/zavCameraFrameRecorder.h"

#include <cstring>

#include "platform/capture/zavCaptureAuthorization.h"
#include "platform/capture/zavCaptureRegistry.h"
#include "source/common/zavLog.h"
#include "source/filters/zavMutipleEffectFilter.h"
#include "ios/interfaces/core/zavAppImage.h"
#include "ios/interfaces/core/zavImageEffectFilter.h"
#include "ios/interfaces/core/zavImageOrientation.h"
#include "ios/interfaces/core/zavImageTextures.h"

namespace ZAV {

using namespace platform;

// Builds the recorder through a shared_ptr, since the constructor is private and weakDelegate,
// takePicture and dealVideoSampleBuffer all need shared_from_this. It then sets the YUV drawer's
// rotation to a quarter turn in radians, which gives the portrait output the header describes.
std::shared_ptr<ZAVCameraFrameRecorder> ZAVCameraFrameRecorder::initWithContext(
    const std::shared_ptr<ZAVSharedGLContext>& context) {
    std::shared_ptr<ZAVCameraFrameRecorder> recorder(new ZAVCameraFrameRecorder());
    recorder->initRenderer(context);
    recorder->setYUVDrawerRotation(1.5707964f);
    recorder->setReverseTargetSize(true);
    return recorder;
}

// Tears down the device, the GL data and the processing delegate, in the order clearCamera sets
// out.
ZAVCameraFrameRecorder::~ZAVCameraFrameRecorder() { clearCamera(); }

std::weak_ptr<ZAVCameraDeviceOutputDelegate> ZAVCameraFrameRecorder::weakDelegate() {
    // The cast reaches the ZAVCameraDeviceOutputDelegate base through the derived type. The device
    // holds only a weak reference, so it never keeps the recorder alive.
    return std::static_pointer_cast<ZAVCameraFrameRecorder>(shared_from_this());
}

std::shared_ptr<ZAVCameraDevice> ZAVCameraFrameRecorder::cameraDevice() const {
    std::lock_guard<std::mutex> lock(m_delegateMutex);
    return m_cameraDevice;
}

// The swap is done under the mutex, but cleanup runs outside it so the device's cleanup never
// holds m_delegateMutex. Handing in the device already held leaves it alone: setting A while A is
// current gives old == A == current, so A is not cleaned up.
void ZAVCameraFrameRecorder::setCameraDevice(std::shared_ptr<ZAVCameraDevice> device) {
    std::shared_ptr<ZAVCameraDevice> old;
    {
        std::lock_guard<std::mutex> lock(m_delegateMutex);
        old = std::move(m_cameraDevice);
        m_cameraDevice = std::move(device);
    }
    if (old && old != cameraDevice()) old->cleanup();
}

// The new device is stored before the null check, so a failed init still replaces and cleans up
// the previous device. This overload always adds audio, whatever audioEnable holds.
bool ZAVCameraFrameRecorder::setupCamera() {
    auto device = ZAVCameraDevice::init();
    setCameraDevice(device);
    if (!device) return false;
    device->addAudioInputsAndOutputs();
    device->setDelegate(weakDelegate());
    return true;
}

bool ZAVCameraFrameRecorder::setupCamera(const std::string& preset, const std::string& deviceId) {
    // Audio is captured for every preset except the photo preset.
    audioEnable = preset != kCaptureSessionPresetPhoto;
    auto device = ZAVCameraDevice::initWithSessionPreset(preset, deviceId);
    setCameraDevice(device);
    if (!device) return false;
    if (audioEnable) device->addAudioInputsAndOutputs();
    device->setDelegate(weakDelegate());
    return true;
}

// Authorization is checked before any device is made. On refusal the callback runs and the
// previous device stays in place, because setCameraDevice is never reached.
bool ZAVCameraFrameRecorder::setupCamera(const std::string& preset, int64_t cameraPosition,
                                         bool isFrontCameraMirrored,
                                         const std::function<void()>& authorizationFailed) {
    audioEnable = preset != kCaptureSessionPresetPhoto;
    if (!checkAuthorization()) {
        if (authorizationFailed) authorizationFailed();
        return false;
    }
    auto device = ZAVCameraDevice::initWithSessionPreset(preset, cameraPosition);
    setCameraDevice(device);
    if (!device) return false;
    if (audioEnable) device->addAudioInputsAndOutputs();
    device->setDelegate(weakDelegate());
    // The flip is set only for a front camera when asked. In any other case the drawer's flip
    // scale is left as it was.
    if (isFrontCameraMirrored && device->cameraPosition() == int64_t(CapturePosition::Front))
        setYUVDrawerFlipScale(1.0f, -1.0f);
    return true;
}

// Only an undetermined status prompts, and then the block gets the platform's answer. Any other
// status answers at once: every status but Restricted or Denied counts as granted.
void ZAVCameraFrameRecorder::requestAuthorization(CaptureMediaType mediaType, std::function<void(bool)> block) {
    const AuthorizationStatus status = CaptureAuthorization::status(mediaType);
    if (status == AuthorizationStatus::NotDetermined) {
        CaptureAuthorization::requestAccess(mediaType, std::move(block));
    } else if (block) {
        block(status != AuthorizationStatus::Restricted && status != AuthorizationStatus::Denied);
    }
}

// Blocks the calling thread until each answer arrives. The shared pair lets the callback write the
// answer and release the semaphore wherever it runs. Audio is asked for only if video was granted
// and audioEnable is set, so setupCamera assigns audioEnable before calling this.
bool ZAVCameraFrameRecorder::checkAuthorization() {
    auto ask = [](CaptureMediaType type) {
        auto answer = std::make_shared<std::pair<bool, std::binary_semaphore>>(false, 0);
        requestAuthorization(type, [answer](bool granted) {
            answer->first = granted;
            answer->second.release();
        });
        answer->second.acquire();
        return answer->first;
    };
    bool granted = ask(CaptureMediaType::Video);
    if (granted && audioEnable) granted = ask(CaptureMediaType::Audio);
    return granted;
}

// ---------------------------------------------------------------------------
// Controls

void ZAVCameraFrameRecorder::setMirrorMode(bool mirror) {
    // With no device the flip goes back to (1, 1), because front is false.
    auto device = cameraDevice();
    const bool front = device && device->cameraPosition() == int64_t(CapturePosition::Front);
    setYUVDrawerFlipScale(1.0f, mirror && front ? -1.0f : 1.0f);
}

// The mirror is worked out again after a switch, since the camera position has changed; a failed
// switch leaves the flip untouched.
bool ZAVCameraFrameRecorder::switchCamera(bool mirrorFrontCamera) {
    auto device = cameraDevice();
    if (!device) return false;
    const bool switched = device->switchCamera();
    if (switched) setMirrorMode(mirrorFrontCamera);
    return switched;
}

bool ZAVCameraFrameRecorder::focusPoint(double x, double y) {
    auto device = cameraDevice();
    // Maps the portrait view point to the sensor's rotated frame as (y, 1 - x). For example, a
    // view point (0.2, 0.7) becomes (0.7, 0.8).
    return device && device->focusPoint(y, 1.0 - x);
}

void ZAVCameraFrameRecorder::setPictureHighResolution(bool enabled) {
    auto device = cameraDevice();
    if (auto still = device ? device->stillImageOutput() : nullptr) still->setHighResolutionStillImageOutputEnabled(enabled);
}

// The ratio is stored even with no device. The renderer gets the resolution's height over width,
// divided by the ratio. For example, 1920x1080 with ratio 0.5625 gives 1080/1920/0.5625 = 1.0. A
// default Size has no positive width, so with no device nothing is passed on.
void ZAVCameraFrameRecorder::setMaskTextureRatio(float ratio) {
    m_maskAspectRatio = ratio;
    auto device = cameraDevice();
    const platform::Size r = device ? device->cameraResolution() : platform::Size{};
    if (r.width <= 0) return;
    ZAVFrameRenderer::setMaskTextureRatio(float(r.height) / float(r.width) / ratio);
}

// ---------------------------------------------------------------------------
// Samples

void ZAVCameraFrameRecorder::dealVideoSampleBuffer(const std::shared_ptr<SampleBuffer>& sampleBuffer) {
    // A frame is admitted only when the single semaphore slot is free, so at most one frame is
    // queued or processing. The number is taken only after admission, so dropped frames never
    // advance m_framesPosted, which recordFromNextFrame compares against. self is held strongly so
    // the recorder outlives the queued task.
    auto context = sharedContext();
    if (!context || isSpent()) return;
    if (!m_videoSampleSemaphore.try_acquire()) return;  // a frame is still in flight: drop this one
    auto self = std::static_pointer_cast<ZAVCameraFrameRecorder>(shared_from_this());
    const uint64_t number = ++m_framesPosted;
    context->asyncProcessingQueue([self, context, number, sample = sampleBuffer]() mutable {
        // Checked again because the recorder can be spent between posting and running. The
        // semaphore is still released either way.
        if (!self->isSpent()) {
            context->makeCurrent();
            self->processFrame(sample, number);
        }
        // The next frame may come as soon as this one is let go: admit it first.
        self->m_videoSampleSemaphore.release();
        sample.reset();
    });
}

// Every path that reaches the extra-rendering step holds the render lock exactly once, and the
// single unlock below releases it. The early return after updateFrameWithPixelBuffer holds no
// lock, while the failure of processFrameWithPixelBuffer unlocks before returning.
void ZAVCameraFrameRecorder::processFrame(const std::shared_ptr<SampleBuffer>& sampleBuffer, uint64_t number) {
    ZAVVideoHandlerCV* handler = getVideoHandler();
    const auto& pixels = sampleBuffer->imageBuffer();
    if (!handler || !pixels) return;
    // Kept before any filtering, so redrawLastFrame can apply a look changed later to this same
    // frame.
    m_lastFrame = pixels;
    auto processing = processingDelegate();
    // A global filter at intensity 0 counts as absent, so the cheaper single-pass path is taken.
    if (!processing && !(m_globalFilter && m_globalFilterIntensity.load() != 0.0f)) {
        // Nothing reads the converted frame before the look: the look's first pass draws the
        // conversion itself (one full-frame pass fewer), under the render lock as the player's.
        renderLock().lock();
        if (!handler->processFrameWithPixelBuffer(pixels)) {
            renderLock().unlock();
            return;
        }
    } else {
        if (!handler->updateFrameWithPixelBuffer(pixels)) return;
        if (processing) {
            // runProcessingDelegate returns with the render lock held, and it is released at the
            // common unlock below.
            runProcessingDelegate(handler, pixels, processing);  // takes the render lock
        } else {
            renderLock().lock();
            handler->runSingleFilter(m_globalFilter.get());
        }
        handler->runFilters();
    }
    if (auto extra = extraRenderingDelegate()) extra->extraDrawFrame(handler);
    // Frames numbered before m_firstFrameToRecord are drawn but not written. For example, if
    // recordFromNextFrame runs when 41 frames were posted, frame 41 still in flight is skipped and
    // frame 42 is the first written.
    if (isRecording() && number >= m_firstFrameToRecord.load()) {
        if (auto writer = videoWriter())
            writer->processFrameWithTexture(handler->targetTexture(), sampleBuffer->presentationTimeStamp(), false,
                                            sampleBuffer->duration());
    }
    renderLock().unlock();
    // The update delegate is told only after the render lock is released.
    if (auto delegate = updateDelegate()) delegate->frameUpdated();
}

// The same two paths as processFrame, but under a scoped lock, without the extra rendering
// delegate and without the writer. A frame edited by a processing delegate could not be
// reproduced, so that case returns false.
bool ZAVCameraFrameRecorder::redrawLastFrame() {
    ZAVVideoHandlerCV* handler = getVideoHandler();
    if (!handler || !m_lastFrame || processingDelegate()) return false;
    std::lock_guard<std::mutex> lock(renderLock());
    if (m_globalFilter && m_globalFilterIntensity.load() != 0.0f) {
        if (!handler->updateFrameWithPixelBuffer(m_lastFrame)) return false;
        handler->runSingleFilter(m_globalFilter.get());
        handler->runFilters();
        return true;
    }
    return handler->processFrameWithPixelBuffer(m_lastFrame);
}

// When the delegate asks for RGBA, the handler's result is drawn into a shared-pixel texture
// matching the handler's size. The texture is rebuilt when missing, when it has no framebuffer, or
// when the size changed. glFinish makes the pixels complete before the delegate reads them on the
// CPU. If setup failed, the delegate is handed nullptr. Otherwise it gets the YUV buffer directly.
void ZAVCameraFrameRecorder::runProcessingDelegate(ZAVVideoHandlerCV* handler,
                                                   const std::shared_ptr<PixelBuffer>& yuv,
                                                   const std::shared_ptr<ZAVFrameProcessingDelegate>& delegate) {
    bool changed = false;
    bool useUtil = false;
    if (delegate->respondsToBufferRequestRGBA() && delegate->bufferRequestRGBA()) {
        useUtil = true;
        if (!m_zavUtilTexture || m_zavUtilTexture->framebuffer() == 0 ||
            m_zavUtilTexture->textureWidth() != handler->width() || m_zavUtilTexture->textureHeight() != handler->height()) {
            clearGLData();
            if (!setupGLData(handler->width(), handler->height()))
                ZAV_LOG_ERROR("frame recorder setupGLData failed!");
        }
        if (m_zavUtilTexture) {
            m_zavUtilTexture->bindTextureFramebuffer();
            handler->drawResult();
            glFinish();
        }
        changed = delegate->processingHandleBuffer(m_zavUtilTexture ? m_zavUtilTexture->pixelBufferRef() : nullptr);
    } else {
        changed = delegate->processingHandleBuffer(yuv);
    }
    // Taken here and held on return; processFrame releases it.
    renderLock().lock();
    if (m_globalFilter && m_globalFilterIntensity.load() != 0.0f) handler->runSingleFilter(m_globalFilter.get());
    // Only RGBA pixels the delegate reports as edited are drawn back onto the handler's target.
    if (changed && useUtil && m_zavUtilTexture) {
        handler->bindTarget();
        if (TextureDrawer* drawer = handler->resultDrawer()) drawer->drawTexture(m_zavUtilTexture->textureID());
        glFinish();
    }
    if (useUtil && m_zavUtilTexture && m_zavUtilTexture->textureCacheRef()) m_zavUtilTexture->textureCacheRef()->flush();
    if (delegate->respondsToDrawProcResults()) {
        handler->bindTarget();
        delegate->drawProcResults(handler);
    }
}

// PCM is copied into a buffer that only grows, and the sample count passed is the byte count
// halved. For example, 2048 bytes gives 1024. The delegate is fetched again under
// m_audioSampleLock, which setProcessingDelegate also takes, so it cannot be swapped during the
// call.
void ZAVCameraFrameRecorder::dealAudioSampleBuffer(const std::shared_ptr<SampleBuffer>& sampleBuffer) {
    auto processing = processingDelegate();
    if (processing && processing->respondsToProcessingAudioPCMBuffer()) {
        std::lock_guard<std::mutex> lock(m_audioSampleLock);
        const auto& data = sampleBuffer->data();
        if (m_vecVoiceBuffer.size() < data.size()) m_vecVoiceBuffer.resize(data.size());
        if (!data.empty()) std::memcpy(m_vecVoiceBuffer.data(), data.data(), data.size());
        if (auto still = processingDelegate())
            still->processingAudioPCMBuffer(m_vecVoiceBuffer.data(), int(int32_t(data.size())) / 2);
    }
    // A shared copy of the writer: an end of recording elsewhere cannot free it under us.
    auto writer = isRecording() ? videoWriter() : nullptr;
    // The same mutex guards both the flush of kept sound and its refill, so a recording's first
    // buffers cannot slip in before the older ones.
    std::lock_guard<std::mutex> lock(m_recentSoundMutex);
    if (writer) {
        // The sound kept from before the start first, in order.
        for (const auto& earlier : m_recentSound) writer->processAudioBuffer(earlier);
        m_recentSound.clear();
        writer->processAudioBuffer(sampleBuffer);
        return;
    }
    // A copy: the capture hands out its next buffer once this one is let go.
    auto copy = sampleBuffer->copyWithNewTiming(sampleBuffer->presentationTimeStamp(),
                                                sampleBuffer->decodeTimeStamp(), sampleBuffer->duration());
    if (!copy) return;
    const MediaTime newest = copy->presentationTimeStamp();
    m_recentSound.push_back(std::move(copy));
    // Keeps at least one buffer and drops those more than one second older than the newest. For
    // example, with newest at 10.4 s, a front at 9.3 s (1.1 s older) is dropped, while 9.5 s (0.9
    // s) stays; a gap of exactly one second is kept.
    while (m_recentSound.size() > 1 &&
           !(newest - m_recentSound.front()->presentationTimeStamp() <= MediaTime::make(1, 1)))
        m_recentSound.pop_front();
}

// ---------------------------------------------------------------------------
// Stills

void ZAVCameraFrameRecorder::takePicture(PictureCompletion completion, const char* filterConfig,
                                         float filterIntensity, bool isFrontCameraMirrored) {
    // The wrapper lets every exit call the completion without checking for an empty one.
    auto done = [completion](const ZAVPlatformImageRef& image, const std::shared_ptr<ExifDictionary>& metadata) {
        if (completion) completion(image, metadata);
    };
    auto device = cameraDevice();
    auto still = device ? device->stillImageOutput() : nullptr;
    if (!still) {
        done(nullptr, nullptr);
        return;
    }
    if (still->isCapturingStillImage()) {
        ZAV_LOG_INFO("拍照速度过于频繁!!");
        done(nullptr, nullptr);
        return;
    }
    // Copied into a string because the caller's pointer need not outlive the asynchronous capture.
    const std::string rule = filterConfig ? filterConfig : "";
    // The mirror is decided by the camera position at request time, not when the photo arrives.
    const bool mirrored = isFrontCameraMirrored && device->cameraPosition() == int64_t(CapturePosition::Front);
    // Held weakly so a pending capture does not keep the recorder alive; if it is gone, the filter
    // gets no shared context.
    std::weak_ptr<ZAVFrameRenderer> weakSelf = shared_from_this();
    still->captureStillImageAsynchronously(
        still->connection(CaptureMediaType::Video),
        [done, rule, filterIntensity, mirrored, weakSelf](std::shared_ptr<CapturePhoto> photo, const std::string& error) {
            if (!photo) {
                // An error mentioning "already" is logged the same way as the busy case above;
                // every failure still completes with (none, none).
                if (error.find("already") != std::string::npos) ZAV_LOG_INFO("拍照速度过于频繁!!");
                done(nullptr, nullptr);
                return;
            }
            std::string decodeError;
            ZAVPlatformImageRef image = PlatformImage::fromData(photo->jpeg.data(), photo->jpeg.size(), &decodeError);
            if (!image) {
                ZAV_LOG_ERROR("takePicture: the still cannot be read: %s", decodeError.c_str());
                done(nullptr, nullptr);
                return;
            }
            // Mirrored: the same pixels shown mirrored left to right, still upright. (Orientation 7,
            // right mirrored, on the sensor's picture, which shows right, would turn it upside down.)
            if (mirrored)
                image = PlatformImage::create(image->raster(), image->scale(), leftRightMirrored(image->orientation()));
            ZAVPlatformImageRef result;
            auto self = weakSelf.lock();
            if (!rule.empty()) {
                result = zavFilterUIImageWithEffectString(image, rule.c_str(), filterIntensity,
                                                          self ? self->sharedContext() : nullptr);
            } else {
                result = zavUprightUIImage(image, -1);
            }
            // Only the EXIF and TIFF entries are copied. A missing one is simply absent, and an
            // empty dictionary is still passed.
            auto metadata = std::make_shared<ExifDictionary>();
            auto exif = photo->attachments.find(kExifDictionaryExif);
            if (exif != photo->attachments.end()) (*metadata)[kExifDictionaryExif] = exif->second;
            auto tiff = photo->attachments.find(kExifDictionaryTIFF);
            if (tiff != photo->attachments.end()) (*metadata)[kExifDictionaryTIFF] = tiff->second;
            done(result, metadata);
        });
}

// ---------------------------------------------------------------------------
// Global filter

void ZAVCameraFrameRecorder::setGlobalFilter(const char* config) {
    // The block captures config by reference, so it must have run before this call returns. A null
    // or empty config clears the filter and leaves the stored intensity as it was. A new filter
    // resets the intensity to 1, and a config that fails to load leaves no filter.
    onQueue([&] {
        m_globalFilter.reset();
        m_hasGlobalFilter = false;
        if (!config || !*config) return;
        m_globalFilterIntensity = 1.0f;
        auto effect = std::make_unique<ZAVMutipleEffectFilter>();
        effect->setTextureLoader(zavLoadTextureFromAppImage, nullptr);
        if (!effect->loadEffectString(config)) return;
        if (effect->isWrapper()) {
            ZAVFilterList inner;
            for (ZAVImageFilterInterfaceAbstract* f : effect->innerFilters(true)) inner.emplace_back(f);
            // The first step tracks; the others go with the list.
            if (!inner.empty()) m_globalFilter = std::move(inner.front());
        } else {
            m_globalFilter = std::move(effect);
        }
        m_hasGlobalFilter = m_globalFilter != nullptr;
    });
}

// The intensity is stored even with no filter. Setting 0 makes processFrame and redrawLastFrame
// treat the filter as absent.
void ZAVCameraFrameRecorder::setGlobalFilterIntensity(float intensity) {
    onQueue([&] {
        m_globalFilterIntensity = intensity;
        if (m_globalFilter) m_globalFilter->setIntensity(intensity);
        else ZAV_LOG_ERROR("You must set a tracking filter first!");
    });
}

// ---------------------------------------------------------------------------
// Processing hooks

void ZAVCameraFrameRecorder::setProcessingDelegate(const std::shared_ptr<ZAVFrameProcessingDelegate>& delegate) {
    // The context is handed over on the caller's thread before the delegate is stored. Only a weak
    // reference is kept, so the caller must keep the delegate alive.
    if (delegate && delegate->respondsToSetSharedContext()) delegate->setSharedContext(sharedContext());
    onQueue([&] {
        // Audio lock first, then the delegate mutex: the same order as dealAudioSampleBuffer,
        // which calls processingDelegate while holding the audio lock.
        std::lock_guard<std::mutex> audioLock(m_audioSampleLock);
        std::lock_guard<std::mutex> lock(m_delegateMutex);
        m_processingDelegate = delegate;
    });
}

void ZAVCameraFrameRecorder::setExtraRenderingDelegate(const std::shared_ptr<ZAVFrameExtraRenderingDelegate>& delegate) {
    if (delegate && delegate->respondsToSetSharedContext()) delegate->setSharedContext(sharedContext());
    onQueue([&] {
        std::lock_guard<std::mutex> lock(m_delegateMutex);
        m_extraRenderingDelegate = delegate;
    });
}

std::shared_ptr<ZAVFrameProcessingDelegate> ZAVCameraFrameRecorder::processingDelegate() const {
    std::lock_guard<std::mutex> lock(m_delegateMutex);
    return m_processingDelegate.lock();
}

std::shared_ptr<ZAVFrameExtraRenderingDelegate> ZAVCameraFrameRecorder::extraRenderingDelegate() const {
    std::lock_guard<std::mutex> lock(m_delegateMutex);
    return m_extraRenderingDelegate.lock();
}

// Replaces any previous texture. A null result makes the caller log and fall back to handing the
// delegate nullptr.
bool ZAVCameraFrameRecorder::setupGLData(int width, int height) {
    m_zavUtilTexture = ZAVCVUtilTextureWithFramebuffer::makeCVTexture(width, height, nullptr);
    return m_zavUtilTexture != nullptr;
}

// With no shared context nothing is released.
void ZAVCameraFrameRecorder::clearGLData() {
    if (!sharedContext()) return;
    onQueue([&] {
        if (m_zavUtilTexture) m_zavUtilTexture->clear();
        m_zavUtilTexture.reset();
    });
}

// ---------------------------------------------------------------------------
// Teardown

void ZAVCameraFrameRecorder::clearCamera() {
    auto context = sharedContext();
    // On the recorder's own queue the frame in flight is the caller itself: waiting would never end.
    const bool onOwnQueue = context && context->isOnContextQueue();
    // Taking the only slot waits for the frame in flight and makes dealVideoSampleBuffer drop new
    // frames until the release at the end.
    if (!onOwnQueue) m_videoSampleSemaphore.acquire();
    std::shared_ptr<ZAVCameraDevice> device;
    {
        std::lock_guard<std::mutex> lock(m_delegateMutex);
        // Taken out under the mutex, so cameraDevice() returns null for the rest of the teardown.
        device = std::move(m_cameraDevice);
    }
    if (device) {
        device->stopCameraCapture();
        device->cleanup();
    }
    if (context && !isSpent()) {
        onQueue([&] {
            m_globalFilter.reset();
            m_hasGlobalFilter = false;
            m_lastFrame.reset();
        });
        clearGLData();
    }
    {
        std::lock_guard<std::mutex> lock(m_delegateMutex);
        // Only the processing delegate is dropped; the extra rendering delegate stays set.
        m_processingDelegate.reset();
    }
    if (!onOwnQueue) m_videoSampleSemaphore.release();
}

void ZAVCameraFrameRecorder::clear() {
    // The camera is torn down before the base recorder's clear runs.
    clearCamera();
    ZAVFrameRecorder::clear();
}

}  // namespace ZAV
