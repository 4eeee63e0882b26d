// The video player: plays one movie through the filter pipeline.

#include "ios/interfaces/video/zavVideoPlayer.h"

#include <GLES2/gl2.h>

#include <cmath>
#include <utility>

#include "ios/interfaces/host/zavHostSources.h"
#include "platform/media/zavAssetReader.h"
#include "source/common/zavLog.h"
#include "platform/dispatch/zavMainLoop.h"

namespace ZAV {

using platform::DisplayLink;
using platform::ErrorPtr;
using platform::KeyValueStatus;
using platform::MediaTime;
using platform::PlayerItem;
using platform::PlayerItemVideoOutput;

namespace {
const char* const kPlayerGoneDomain = "❌The Player Become Nil!!";

std::string describe(const ErrorPtr& error) { return error ? error->description() : std::string("(null)"); }
}  // namespace

// Two steps are needed because self() relies on shared_from_this, which only works once a
// shared_ptr owns the object, so the renderer and player cannot be set up from the constructor.
// The renderer is set up first, since makeOutput reads its shared context.
std::shared_ptr<ZAVVideoPlayer> ZAVVideoPlayer::initWithContext(const std::shared_ptr<ZAVSharedGLContext>& context) {
    std::shared_ptr<ZAVVideoPlayer> player(new ZAVVideoPlayer());
    player->initRenderer(context);
    player->initPlayer();
    return player;
}

ZAVVideoPlayer::~ZAVVideoPlayer() { clear(); }

// Converts the base class's shared_from_this to this type. It is valid only after initWithContext
// has handed the object to a shared_ptr.
std::shared_ptr<ZAVVideoPlayer> ZAVVideoPlayer::self() {
    return std::static_pointer_cast<ZAVVideoPlayer>(shared_from_this());
}

// The display link is created paused and holds the player weakly, so it never keeps a dead player
// alive. It is unpaused only once the first frame has been found, by outputMediaDataWillChange or
// by resume.
void ZAVVideoPlayer::initPlayer() {
    auto player = platform::Player::create();
    std::weak_ptr<ZAVVideoPlayer> weak = self();
    auto link = DisplayLink::create([weak](DisplayLink& l) {
        if (auto p = weak.lock()) p->displayLinkCallback(l);
    });
    link->setPaused(true);
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        m_avPlayer = player;
        m_displayLink = link;
    }
    setVideoOutput(makeOutput());
    requestFirstFrameThenPause = false;
}

// Each output asks for bi-planar 4:2:0 buffers and reports media-data changes on the shared
// context's queue. With no context, no queue is given. The delegate is held weakly.
std::shared_ptr<PlayerItemVideoOutput> ZAVVideoPlayer::makeOutput() {
    auto output = PlayerItemVideoOutput::create(platform::kPixelFormat420f);
    auto context = sharedContext();
    std::weak_ptr<platform::PlayerItemOutputPullDelegate> delegate =
        std::static_pointer_cast<platform::PlayerItemOutputPullDelegate>(self());
    output->setDelegate(delegate, context ? context->contextQueue() : nullptr);
    return output;
}

// ---------------------------------------------------------------------------
// Accessors

std::shared_ptr<platform::Player> ZAVVideoPlayer::avPlayer() const {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_avPlayer;
}

std::shared_ptr<PlayerItemVideoOutput> ZAVVideoPlayer::videoOutput() const {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_videoOutput;
}

void ZAVVideoPlayer::setVideoOutput(std::shared_ptr<PlayerItemVideoOutput> output) {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    m_videoOutput = std::move(output);
}

std::shared_ptr<DisplayLink> ZAVVideoPlayer::displayLink() const {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_displayLink;
}

platform::Size ZAVVideoPlayer::videoResolution() const {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_videoResolution;
}

void ZAVVideoPlayer::setVideoResolution(platform::Size size) {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    m_videoResolution = size;
}

std::shared_ptr<ZAVVideoPlayerDelegate> ZAVVideoPlayer::playerDelegate() const {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_playerDelegate.lock();
}

void ZAVVideoPlayer::setUpdateDelegate(std::weak_ptr<ZAVFrameUpdateDelegate> delegate) {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    m_updateDelegate = std::move(delegate);
}

std::shared_ptr<ZAVFrameUpdateDelegate> ZAVVideoPlayer::updateDelegate() const {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_updateDelegate.lock();
}

// The delegate is stored first because the observer methods below read it back to decide whether
// they install themselves or remove themselves.
void ZAVVideoPlayer::setPlayerDelegate(std::weak_ptr<ZAVVideoPlayerDelegate> delegate) {
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        m_playerDelegate = std::move(delegate);
    }
    auto player = avPlayer();
    if (player && player->currentItem()) {
        // Observers follow the new delegate: what it answers decides which stay.
        removePeriodicNotificationForPlayerItem();
        addPeriodicNotificationForPlayerItem();
        removePlayerStatusNotification();
        addPlayerStatusNotification();
    }
}

// When a resolution is known, the ratio is taken relative to the video's width/height aspect.
// Before any track has been loaded (size below 1×1), the ratio is passed on unchanged.
void ZAVVideoPlayer::setMaskTextureRatio(float ratio) {
    const platform::Size r = videoResolution();
    if (r.width >= 1 && r.height >= 1)
        ZAVFrameRenderer::setMaskTextureRatio(static_cast<float>(r.width / r.height) / ratio);
    else
        ZAVFrameRenderer::setMaskTextureRatio(ratio);
}

// ---------------------------------------------------------------------------
// Playback

bool ZAVVideoPlayer::isPlaying() const {
    auto player = avPlayer();
    return player && player->rate() != 0.0f && !player->error();
}

void ZAVVideoPlayer::pause() {
    if (auto player = avPlayer()) player->pause();
    if (auto link = displayLink()) link->setPaused(true);
}

// Playback starts even when the status is not ready; the mismatch is only logged. The link is
// unpaused only when loadingStatus is 1, that is, once the first frame was found. Before that,
// outputMediaDataWillChange decides when frames start being pulled.
void ZAVVideoPlayer::resume() {
    auto player = avPlayer();
    if (!player) return;
    if (player->status() != platform::PlayerItemStatus::ReadyToPlay) ZAV_LOG_INFO("‼️Invalid Player Status!\n");
    player->play();
    requestFirstFrameThenPause = false;
    auto link = displayLink();
    if (loadingStatus.load() == 1 && link && link->isPaused()) link->setPaused(false);
}

// This seeks to zero and then goes through resume, so the display-link rules of resume apply here
// too.
void ZAVVideoPlayer::restart() {
    if (auto player = avPlayer()) player->seekToTime(MediaTime::zero());
    resume();
}

// An empty host path becomes a null asset, which startWithAsset reports as an "InvalidURL" error
// through the completion.
void ZAVVideoPlayer::startWithURL(const std::string& url, StartCompletion completion) {
    const std::string path = zavHostFilePath(url, ZAVHostPathRule::Source);
    startWithAsset(path.empty() ? nullptr : platform::Asset::create(path, false), std::move(completion));
}

// With this overload, a successful start plays at once; a failed one is only logged.
void ZAVVideoPlayer::startWithURL(const std::string& url) {
    std::weak_ptr<ZAVVideoPlayer> weak = self();
    startWithURL(url, [weak](ErrorPtr error) {
        if (error) {
            ZAV_LOG_INFO("start video failed: %s", describe(error).c_str());
            return;
        }
        if (auto p = weak.lock())
            if (auto player = p->avPlayer()) player->play();
    });
}

// The order matters. The old playback is stopped before the retry count and loadingStatus are
// reset. The loading hold is taken before any asynchronous work, so every later failure goes
// through the wrapped completion. A missing context or a spent renderer fails at once, before the
// hold is taken.
void ZAVVideoPlayer::startWithAsset(std::shared_ptr<platform::Asset> asset, StartCompletion completion) {
    if (!completion)
        completion = [](ErrorPtr error) {
            if (error) ZAV_LOG_INFO("startWithURL failed: %s", describe(error).c_str());
        };
    auto context = sharedContext();
    if (!context || isSpent()) {
        completion(platform::makeError(kPlayerGoneDomain, 0, ""));
        return;
    }
    stopForStart(context);
    m_retryTimes = 0;
    loadingStatus = 0;
    completion = holdLoadingUntilAnswered(std::move(completion));
    auto item = asset ? PlayerItem::create(asset) : nullptr;
    if (!item) {
        ZAV_LOG_ERROR_TIGHT("Invalid URL for player...");
        completion(platform::makeError("InvalidURL", 0, ""));
        return;
    }
    loadVideoTrack(self(), asset, item, std::move(completion));
}

// Everything runs synchronously on the processing queue, so no frame being filtered there can race
// with the output being detached. The output's delegate is cleared, so a stale output can no
// longer call outputMediaDataWillChange.
void ZAVVideoPlayer::stopForStart(const std::shared_ptr<ZAVSharedGLContext>& context) {
    context->syncProcessingQueue([this] {
        if (auto link = displayLink(); link && !link->isPaused()) link->setPaused(true);
        if (isPlaying()) avPlayer()->pause();
        if (auto output = videoOutput()) {
            if (auto player = avPlayer())
                if (auto item = player->currentItem()) item->removeOutput(output);
            output->setDelegate({}, nullptr);
            setVideoOutput(nullptr);
        }
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        m_keptFrame.reset();
    });
}

// The returned wrapper answers the caller first and frees the hold only on error. On success, the
// hold stays until outputMediaDataWillChange finds the first frame and calls releaseLoading(). If
// the player is gone, the hold is released directly.
ZAVVideoPlayer::StartCompletion ZAVVideoPlayer::holdLoadingUntilAnswered(StartCompletion completion) {
    // Until the first frame can be shown, a host stepping a manual clock waits for the start.
    auto loading = std::make_shared<platform::FrameWorkHold>();
    holdLoading(loading);
    return [weakSelf = std::weak_ptr<ZAVVideoPlayer>(self()), loading, inner = std::move(completion)](ErrorPtr error) {
        inner(error);
        // A failed start's work ends once its caller has been answered.
        if (error) {
            if (auto p = weakSelf.lock())
                p->releaseLoading(loading);
            else
                loading->release();
        }
    };
}

// The asset and item are captured by the callback, so they stay alive until the load answers. Only
// the first video track is checked for decodability and then used for the transform.
void ZAVVideoPlayer::loadVideoTrack(std::weak_ptr<ZAVVideoPlayer> weak, std::shared_ptr<platform::Asset> asset,
                                    std::shared_ptr<PlayerItem> item, StartCompletion completion) {
    asset->loadValuesAsynchronously({"tracks"}, [weak, asset, item, completion] {
        ErrorPtr error;
        if (asset->statusOfValue("tracks", &error) != KeyValueStatus::Loaded) {
            if (!error) error = platform::makeMediaError(platform::kMediaErrorKeyNotLoaded, "tracks not loaded");
            ZAV_LOG_INFO("Start playing video failed, err: %s", describe(error).c_str());
            completion(error);
            return;
        }
        const auto tracks = asset->tracksWithMediaType(platform::MediaType::Video);
        if (tracks.empty()) {
            // Nothing would ever be shown: say so instead of leaving the caller waiting.
            ErrorPtr noVideo = platform::makeMediaError(platform::kMediaErrorNoSuchTrack, "the movie has no video track");
            ZAV_LOG_INFO("Start playing video failed, err: %s", describe(noVideo).c_str());
            completion(noVideo);
            return;
        }
        // A picture none of whose frames decodes (a damaged parameter set) would show
        // nothing either: the source cannot be played, and says why.
        if (ErrorPtr undecodable = platform::undecodablePictureError(tracks.front())) {
            ZAV_LOG_INFO("Start playing video failed, err: %s", describe(undecodable).c_str());
            completion(undecodable);
            return;
        }
        loadTrackTransform(weak, item, tracks.front(), completion);
    });
}

// The rotation comes from the transform's a and b entries. For example, a 90° transform with a = 0
// and b = 1 gives atan2(1, 0) = π/2. The orientation is applied on the loader's callback thread,
// and then the item is installed from the main processing queue. The player is checked again
// there, since it may have been cleared meanwhile.
void ZAVVideoPlayer::loadTrackTransform(std::weak_ptr<ZAVVideoPlayer> weak, std::shared_ptr<PlayerItem> item,
                                        std::shared_ptr<platform::AssetTrack> track, StartCompletion completion) {
    track->loadValuesAsynchronously({"preferredTransform"}, [weak, item, track, completion] {
        ErrorPtr error;
        if (track->statusOfValue("preferredTransform", &error) != KeyValueStatus::Loaded) {
            if (!error) error = platform::makeMediaError(platform::kMediaErrorKeyNotLoaded, "preferredTransform not loaded");
            ZAV_LOG_INFO("Get video transform failed: %s", describe(error).c_str());
            completion(error);
            return;
        }
        const platform::AffineTransform t = track->preferredTransform();
        const double angle = std::atan2(t.b, t.a);
        ZAV_LOG_INFO("The video preferred rotation: %g", angle);
        if (auto p = weak.lock(); p && !p->isSpent()) p->setUpOrientation(*track, angle);
        ZAVProcessingContext::mainASyncProcessingQueue([weak, item, completion] {
            auto p = weak.lock();
            if (!p || p->isSpent() || !p->avPlayer()) {
                completion(platform::makeError(kPlayerGoneDomain, 0, ""));
                return;
            }
            p->installItem(item, completion);
        });
    });
}

// The lambda captures by reference, which is sound only because syncProcessingQueue waits for it.
// When |sin| > 0.1 (roughly a quarter or three-quarter turn), width and height are swapped. For
// example, a 1920×1080 natural size at π/2 is stored as 1080×1920. At 0 or π, the sine is near 0
// and nothing is swapped.
void ZAVVideoPlayer::setUpOrientation(const platform::AssetTrack& track, double angle) {
    auto context = sharedContext();
    if (!context) return;
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        if (!avPlayer() || isSpent()) return;
        if (ZAVVideoHandlerCV* handler = getVideoHandler()) {
            if (TextureDrawerYUV* drawer = handler->yuvDrawer()) drawer->setRotation(static_cast<float>(angle));
            setReverseTargetSize(std::fabs(std::sin(angle)) > 0.1);
            handler->setReverseTargetSize(reverseTargetSize());
        }
        platform::Size size = track.naturalSize();
        if (reverseTargetSize()) std::swap(size.width, size.height);
        setVideoResolution(size);
    });
}

// The delegate learns the resolution that setUpOrientation stored. The end-of-play observer moves
// from the old item to the new one. A new output is made when stopForStart cleared the old one.
// The output is added to the item before the item becomes current.
void ZAVVideoPlayer::installItem(const std::shared_ptr<PlayerItem>& item, const StartCompletion& completion) {
    if (auto d = playerDelegate(); d && d->respondsToVideoResolutionChanged()) d->videoResolutionChanged(videoResolution());
    addPeriodicNotificationForPlayerItem();
    auto player = avPlayer();
    removeNotificationForPlayerItem(player->currentItem());
    addNotificationForPlayerItem(item);
    addPlayerStatusNotification();
    auto output = videoOutput();
    if (!output) {
        output = makeOutput();
        setVideoOutput(output);
    }
    item->addOutput(output);
    player->replaceCurrentItemWithPlayerItem(item);
    // This runs after the replace, so the status observation that addPlayerStatusNotification may
    // have put on the old current item now follows the new one.
    moveStatusObservation(item);
    // This asks for a media-data notification with a 0.1 advance, which triggers
    // outputMediaDataWillChange to look for the first frame.
    output->requestNotificationOfMediaDataChangeWithAdvanceInterval(0.1);
    completion(nullptr);
    // When a first frame was requested while paused, the player plays just long enough for
    // outputMediaDataWillChange to copy that frame and pause again.
    if (isPlaying()) {
        requestFirstFrameThenPause = false;
    } else if (requestFirstFrameThenPause) {
        player->play();
    }
}

// ---------------------------------------------------------------------------
// Frames

bool ZAVVideoPlayer::takeFrameSlot() {
    if (!m_videoSema.try_acquire()) return false;
    platform::DisplayLink::addFrameWork(1);
    return true;
}

void ZAVVideoPlayer::releaseFrameSlot() {
    // The slot is free before the work ends: a host woken by the end steps the clock at
    // once, and its next tick must find the slot free, not drop the frame.
    m_videoSema.release();
    platform::DisplayLink::addFrameWork(-1);
}

// This runs once per start. When loadingStatus is already 1, the first frame was found and
// notifications are ignored.
void ZAVVideoPlayer::outputMediaDataWillChange(const std::shared_ptr<PlayerItemVideoOutput>&) {
    auto output = videoOutput();
    if (!output || isSpent()) return;
    if (loadingStatus.load() == 1) return;
    // The item's first times, then the time it has reached: a start that took long (a
    // loaded machine) plays on from its first frame before the probe runs.
    const MediaTime probes[] = {MediaTime::zero(), MediaTime::make(1, 100), MediaTime::make(1, 10),
                                output->itemTimeForHostTime(platform::MainLoop::main().clock()->now())};
    // If no probe finds a buffer, probe is left at the last entry, the current item time. That
    // time is what a first-frame copy then uses.
    MediaTime probe = probes[0];
    bool found = false;
    for (const MediaTime& t : probes) {
        probe = t;
        if (output->hasNewPixelBufferForItemTime(t)) {
            found = true;
            break;
        }
    }
    auto player = avPlayer();
    if (!found) {
        // The count goes from 0 to 3, so up to four fresh outputs are tried. Each retry asks for a
        // new notification, so this method runs again for the new output. After that, loading goes
        // on as if it had succeeded.
        if (m_retryTimes.load() <= 3) {
            ++m_retryTimes;
            auto item = player ? player->currentItem() : nullptr;
            if (item) item->removeOutput(output);
            output->setDelegate({}, nullptr);
            auto fresh = makeOutput();
            setVideoOutput(fresh);
            if (item) item->addOutput(fresh);
            if (auto link = displayLink()) link->setPaused(true);
            ZAV_LOG_INFO("❌The output is broken, retry...");
            loadingStatus = 0;
            fresh->requestNotificationOfMediaDataChangeWithAdvanceInterval(0.1);
            return;
        }
        ZAV_LOG_INFO("❌Video loading failed!!!");
    }
    ZAV_LOG_INFO("👍Video loading OK!");
    // The frame is processed only if the slot is free. The player pauses whether or not a frame
    // was copied.
    if (requestFirstFrameThenPause) {
        if (output->hasNewPixelBufferForItemTime(probe)) {
            auto buffer = output->copyPixelBufferForItemTime(probe);
            if (buffer && takeFrameSlot()) processVideoFrame(std::move(buffer));
            ZAV_LOG_INFO("已加载出第一帧, 暂停!");
            if (player) player->pause();
        } else {
            auto item = player ? player->currentItem() : nullptr;
            ZAV_LOG_INFO("未自动加载出第一帧, time: %g, status: %d", probe.seconds(),
                         item ? static_cast<int>(item->status()) : 0);
        }
        requestFirstFrameThenPause = false;
    } else if (auto link = displayLink()) {
        link->setPaused(false);
    }
    // Marking the start as loaded and freeing its hold lets resume unpause the link and lets a
    // manual-clock host step again.
    loadingStatus = 1;
    releaseLoading();
}

// A newer start replaces the older hold. The previous one is released outside the lock, so an
// abandoned start can never keep the host waiting.
void ZAVVideoPlayer::holdLoading(std::shared_ptr<platform::FrameWorkHold> hold) {
    std::shared_ptr<platform::FrameWorkHold> previous;
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        previous = std::exchange(m_loading, std::move(hold));
    }
    if (previous) previous->release();
}

// With no argument, whatever hold is current is released. With a given hold, the field is cleared
// only if it still holds that one, so a failing old start cannot free a newer start's hold. The
// given hold itself is released in either case.
void ZAVVideoPlayer::releaseLoading(const std::shared_ptr<platform::FrameWorkHold>& hold) {
    std::shared_ptr<platform::FrameWorkHold> held;
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        if (!hold || m_loading == hold) held = std::move(m_loading);
    }
    if (held) held->release();
    if (hold) hold->release();
}

void ZAVVideoPlayer::displayLinkCallback(DisplayLink& link) {
    if (!takeFrameSlot()) return;  // a frame is in flight: drop the tick
    // This asks for the frame due when this tick's picture is shown. For example, a timestamp of
    // 10.000 and a duration of 0.0167 query host time 10.0167.
    const double hostTime = link.timestamp() + link.duration();
    auto output = videoOutput();
    const MediaTime itemTime = output ? output->itemTimeForHostTime(hostTime) : MediaTime::zero();
    if (output && output->hasNewPixelBufferForItemTime(itemTime)) {
        if (auto buffer = output->copyPixelBufferForItemTime(itemTime)) {
            processVideoFrame(std::move(buffer));
            return;
        }
    }
    // Nothing to process (also when the copy gave nothing): the slot is free again.
    releaseFrameSlot();
}

// The caller has already taken the frame slot, and every path here gives it back. If the player is
// destroyed before the queued work runs, its semaphore is gone too, so only the frame-work count
// is lowered.
void ZAVVideoPlayer::processVideoFrame(std::shared_ptr<platform::PixelBuffer> pixelBuffer) {
    auto context = sharedContext();
    if (!context || isSpent()) {
        releaseFrameSlot();
        return;
    }
    std::weak_ptr<ZAVVideoPlayer> weak = self();
    context->asyncProcessingQueue([weak, buffer = std::move(pixelBuffer)]() mutable {
        auto p = weak.lock();
        if (!p) {
            platform::DisplayLink::addFrameWork(-1);
            return;
        }
        if (!p->isSpent()) {
            if (auto context = p->sharedContext()) {
                context->makeCurrent();
                // Only a frame that was converted and filtered is kept for redrawKeptFrame.
                if (p->filterFrame(buffer)) {
                    std::lock_guard<std::mutex> lock(p->m_fieldsMutex);
                    p->m_keptFrame = buffer;
                }
            }
        }
        buffer.reset();
        p->releaseFrameSlot();
    });
}

// Without filters, the frame is converted directly and glFinish waits for the GPU to complete it.
// With filters, the conversion and filtering run under the render lock. The update delegate is
// told only when the frame actually made it through.
bool ZAVVideoPlayer::filterFrame(const std::shared_ptr<platform::PixelBuffer>& buffer) {
    ZAVVideoHandlerCV* handler = getVideoHandler();
    if (!handler) return false;
    if (handler->filters().empty()) {
        if (!handler->updateFrameWithPixelBuffer(buffer)) return false;
        glFinish();
    } else {
        // Converted and filtered together: the conversion goes into the look's first pass.
        std::lock_guard<std::mutex> lock(renderLock());
        if (!handler->processFrameWithPixelBuffer(buffer)) return false;
    }
    if (auto d = updateDelegate()) d->frameUpdated();
    return true;
}

// Returns false when no frame has been kept yet or when the renderer is spent.
bool ZAVVideoPlayer::redrawKeptFrame() {
    std::shared_ptr<platform::PixelBuffer> frame;
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        frame = m_keptFrame;
    }
    // The decoded frame is converted again: the filters never run over their own result.
    return frame && !isSpent() && filterFrame(frame);
}

// ---------------------------------------------------------------------------
// Observers

void ZAVVideoPlayer::addNotificationForPlayerItem(const std::shared_ptr<PlayerItem>& item) {
    auto player = avPlayer();
    if (!item || !player) return;
    player->setActionAtItemEnd(platform::PlayerActionAtItemEnd::None);
    std::weak_ptr<ZAVVideoPlayer> weak = self();
    std::weak_ptr<PlayerItem> weakItem = item;
    const int token = item->addDidPlayToEndObserver([weak, weakItem] {
        auto p = weak.lock();
        auto ended = weakItem.lock();
        if (!p || !ended) return;
        if (auto d = p->playerDelegate())
            d->videoPlayingComplete(*p, ended);
        else if (auto player = p->avPlayer())
            player->pause();
    });
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    m_notificationItem = item;
    m_notificationToken = token;
}

// The item passed in is checked only for null. What is removed is the recorded observer, from the
// item it was added to, if that item still exists.
void ZAVVideoPlayer::removeNotificationForPlayerItem(const std::shared_ptr<PlayerItem>& item) {
    int token;
    std::shared_ptr<PlayerItem> observed;
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        if (!item || m_notificationToken == 0) return;
        token = m_notificationToken;
        observed = m_notificationItem.lock();
        m_notificationToken = 0;
        m_notificationItem.reset();
    }
    if (observed) observed->removeDidPlayToEndObserver(token);
}

// This installs only when the delegate wants time updates, and it removes the observer otherwise.
// A nonzero token means one is already installed. The default interval is one second. The callback
// checks the delegate again because it may change later.
void ZAVVideoPlayer::addPeriodicNotificationForPlayerItem() {
    auto d = playerDelegate();
    auto player = avPlayer();
    if (!d || !d->respondsToPlayTimeUpdated() || !player) {
        removePeriodicNotificationForPlayerItem();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        if (m_timeObserver != 0) return;
    }
    const MediaTime interval =
        d->respondsToPlayTimeUpdateInterval() ? d->playTimeUpdateInterval() : MediaTime::makeWithSeconds(1.0, 1);
    std::weak_ptr<ZAVVideoPlayer> weak = self();
    const int token = player->addPeriodicTimeObserver(interval, [weak](MediaTime time) {
        if (auto p = weak.lock())
            if (auto delegate = p->playerDelegate(); delegate && delegate->respondsToPlayTimeUpdated())
                delegate->playTimeUpdated(time);
    });
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    m_timeObserver = token;
}

// The player is read from the field, so this must run before clear resets m_avPlayer.
void ZAVVideoPlayer::removePeriodicNotificationForPlayerItem() {
    int token;
    std::shared_ptr<platform::Player> player;
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        token = m_timeObserver;
        m_timeObserver = 0;
        player = m_avPlayer;
    }
    if (token != 0 && player) player->removeTimeObserver(token);
}

// m_statusObserverUsed records that a status observation is wanted. moveStatusObservation then
// attaches it to the current item, if there is one.
void ZAVVideoPlayer::addPlayerStatusNotification() {
    auto d = playerDelegate();
    if (!d || !d->respondsToPlayerStatusChanged()) {
        ZAV_LOG_INFO("No receiver is set...");
        removePlayerStatusNotification();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        if (m_statusObserverUsed) return;
        m_statusObserverUsed = true;
    }
    auto player = avPlayer();
    moveStatusObservation(player ? player->currentItem() : nullptr);
}

// This returns at once when no observation was wanted, so calling it twice is harmless.
void ZAVVideoPlayer::removePlayerStatusNotification() {
    std::shared_ptr<PlayerItem> item;
    int token;
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        if (!m_statusObserverUsed) return;
        m_statusObserverUsed = false;
        item = m_statusItem.lock();
        token = m_statusToken;
        m_statusItem.reset();
        m_statusToken = 0;
    }
    if (item && token) item->removeStatusObserver(token);
}

// The observation is of the current item's status: it moves with the item.
void ZAVVideoPlayer::moveStatusObservation(const std::shared_ptr<PlayerItem>& item) {
    std::shared_ptr<PlayerItem> old;
    int oldToken;
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        if (!m_statusObserverUsed) return;
        old = m_statusItem.lock();
        oldToken = m_statusToken;
        if (old == item && oldToken) return;
        m_statusItem.reset();
        m_statusToken = 0;
    }
    if (old && oldToken) old->removeStatusObserver(oldToken);
    if (!item) return;
    std::weak_ptr<ZAVVideoPlayer> weak = self();
    const int token = item->addStatusObserver([weak](platform::PlayerItemStatus status) {
        if (auto p = weak.lock()) p->statusChanged(status);
    });
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    m_statusItem = item;
    m_statusToken = token;
}

// When the delegate stops answering, the observation removes itself on the next status change.
void ZAVVideoPlayer::statusChanged(platform::PlayerItemStatus status) {
    auto d = playerDelegate();
    if (d && d->respondsToPlayerStatusChanged()) {
        d->playerStatusChanged(static_cast<int>(status));
        return;
    }
    ZAV_LOG_INFO("😂Observer is useless, destroying...");
    removePlayerStatusNotification();
}

// ---------------------------------------------------------------------------
// Teardown

void ZAVVideoPlayer::clear() {
    auto context = sharedContext();
    if (!context) return;
    context->syncProcessingQueue([this] {
        {
            std::lock_guard<std::mutex> lock(m_fieldsMutex);
            m_updateDelegate.reset();
            m_playerDelegate.reset();
        }
        removePlayerStatusNotification();
        if (auto player = avPlayer()) {
            player->pause();
            removeNotificationForPlayerItem(player->currentItem());
            removePeriodicNotificationForPlayerItem();
            player->replaceCurrentItemWithPlayerItem(nullptr);
            std::lock_guard<std::mutex> lock(m_fieldsMutex);
            m_avPlayer.reset();
        }
        if (auto output = videoOutput()) {
            output->setDelegate({}, nullptr);
            setVideoOutput(nullptr);
        }
        std::shared_ptr<DisplayLink> link;
        {
            std::lock_guard<std::mutex> lock(m_fieldsMutex);
            link = std::move(m_displayLink);
        }
        if (link) {
            link->setPaused(true);
            link->invalidate();
        }
        {
            std::lock_guard<std::mutex> lock(m_fieldsMutex);
            m_keptFrame.reset();
        }
        releaseLoading();
    });
    ZAVFrameRenderer::clear();
}

}  // namespace ZAV
