/*
 * The video view's work: after props are set it builds its GL view and player handler on the main
 * queue, loads the source (a file path or a photo-library identifier) into the handler, plays it
 * with the look applied, and restarts the item at its end so it loops. The handler, GL view,
 * source and event blocks sit behind m_mutex and are copied out under the lock before use, so no
 * callback runs with the lock held. Play and display mode are atomics. Every asynchronous step
 * captures a weak pointer, so a view destroyed in the meantime drops the pending step.
 */
#include "zavVideo.h"

#include <GLES2/gl2.h>

#include "zavImage.h"
#include "zavLog.h"
#include "zavMainLoop.h"
#include "zavPhotoLibrary.h"

namespace ZAV {

ZAVVideo::ZAVVideo() { ZAVSharedGLContext::useGlobalGLContext(); }

ZAVVideo::~ZAVVideo() {
    // The handler is moved out under the lock and cleared after it is released, so clear() never
    // runs with m_mutex held.
    std::shared_ptr<ZAVVideoPlayerViewHandler> handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        handler = std::move(m_videoViewHandler);
    }
    if (handler) handler->clear();
}

// shared_from_this needs the view to be owned by a shared_ptr; the manager creates it with
// make_shared.
std::weak_ptr<ZAVVideo> ZAVVideo::weakSelf() { return std::static_pointer_cast<ZAVVideo>(shared_from_this()); }

std::shared_ptr<ZAVVideoPlayerViewHandler> ZAVVideo::videoViewHandler() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_videoViewHandler;
}

std::shared_ptr<platform::GLView> ZAVVideo::glkView() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_glkView;
}

std::string ZAVVideo::source() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_source;
}

void ZAVVideo::initGL() {
    // A second call returns at once while a handler exists; after removeFromSuperview drops the
    // handler, a later call builds a new view and handler.
    if (videoViewHandler()) return;
    const platform::Rect f = frame();
    auto view = std::make_shared<platform::GLView>(platform::Rect{0, 0, f.width, f.height});
    view->setContentScaleFactor(platform::mainScreenScale() * 2.0);
    auto handler = ZAVVideoPlayerViewHandler::initWithGLKView(view);
    // Registering the view as the player's delegate is what routes the item's end to
    // videoPlayingComplete.
    if (auto player = handler->videoPlayer())
        player->setPlayerDelegate(std::static_pointer_cast<ZAVVideoPlayerDelegate>(
            std::static_pointer_cast<ZAVVideo>(shared_from_this())));
    clipsToBounds = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_glkView = view;
        m_videoViewHandler = handler;
    }
    addSubview(view);
    // loadSource reads the handler through videoViewHandler, so it must run after the handler is
    // published above; with no source yet it returns and a later setSource loads the source.
    loadSource();
}

void ZAVVideo::setAttr(const platform::Json& attr) { m_look.setAttr(attr); }

void ZAVVideo::setDisplayMode(int mode) {
    m_displayMode.store(mode);
    // The mode is stored even without a handler; hostSetFrame applies the stored value once a
    // handler exists.
    if (auto handler = videoViewHandler()) handler->setViewDisplayMode(mode);
}

void ZAVVideo::setSource(const std::string& source) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_source = source;
    }
    std::weak_ptr<ZAVVideo> weak = weakSelf();
    // If the handler is not built yet, this loadSource returns at once and the call at the end of
    // initGL loads the source instead.
    ZAVSharedGLContext::globalAsyncProcessingQueue([weak] {
        if (auto self = weak.lock()) self->loadSource();
    });
}

void ZAVVideo::setPlay(bool play) {
    m_play.store(play);
    auto handler = videoViewHandler();
    // Comparing with the handler's own state keeps a repeated value from pausing or resuming
    // again.
    if (!handler || play == handler->isPlaying()) return;
    if (play)
        handler->resume();
    else
        handler->pause();
}

void ZAVVideo::setOnLoaded(platform::EventBlock block) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onLoaded = std::move(block);
}

void ZAVVideo::setOnLoading(platform::EventBlock block) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onLoading = std::move(block);
}

void ZAVVideo::sendEvent(bool loaded, const platform::Json& body) {
    platform::EventBlock block;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        block = loaded ? m_onLoaded : m_onLoading;
    }
    // The block is called outside the lock, so a block that installs another block does not
    // deadlock.
    if (block) block(body);
}

void ZAVVideo::didSetProps(const std::vector<std::string>&) {
    ZAV_LOG_INFO("didSetProps");
    std::weak_ptr<ZAVVideo> weak = weakSelf();
    // The GL view is built on the main queue first; only then is the filter update posted to the
    // GL queue, where it can find the player's context.
    ZAVProcessingContext::mainASyncProcessingQueue([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->initGL();
        ZAVSharedGLContext::globalAsyncProcessingQueue([weak] {
            if (auto me = weak.lock()) me->updateFilter();
        });
    });
}

void ZAVVideo::hostSetFrame(const platform::Rect& f) {
    HostView::hostSetFrame(f);
    auto handler = videoViewHandler();
    if (!handler) return;
    if (auto view = glkView()) view->setFrame(bounds());
    // After the resize the stored mode is applied again.
    handler->setViewDisplayMode(m_displayMode.load());
}

void ZAVVideo::removeFromSuperview() {
    std::shared_ptr<ZAVVideoPlayerViewHandler> handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        handler = std::move(m_videoViewHandler);
        m_videoViewHandler.reset();
    }
    if (handler) handler->clear();
    HostView::removeFromSuperview();
}

void ZAVVideo::loadSource() {
    auto handler = videoViewHandler();
    if (!handler || source().empty()) return;
    // The current playback is paused before the new asset starts.
    handler->pause();
    std::weak_ptr<ZAVVideo> weak = weakSelf();
    loadVideo([weak, handler](std::shared_ptr<platform::Asset> asset) {
        handler->startWithAsset(asset, [weak, handler](platform::ErrorPtr error) {
            auto self = weak.lock();
            if (!self) return;
            // Every start sets mode 2, whatever setDisplayMode stored.
            handler->setViewDisplayMode(2);
            // Marking the look changed makes updateFilter apply the whole look to the new asset's
            // frames.
            self->m_look.setChanged(true);
            self->updateFilter();
            bool listens;
            {
                std::lock_guard<std::mutex> lock(self->m_mutex);
                listens = static_cast<bool>(self->m_onLoaded);
            }
            // onLoaded is sent half a second later on the main loop, even when the start reported
            // an error; sendEvent reads the block again at that time.
            if (listens)
                platform::MainLoop::main().postAfter(0.5, [weak] {
                    if (auto me = weak.lock()) me->sendEvent(true, platform::Json());
                });
            if (error) {
                ZAV_LOG_INFO("play video failed: %s", error->description().c_str());
                return;
            }
            ZAV_LOG_INFO("video total time: %g 秒\n", handler->videoDuration().seconds());
            // Playback resumes only after a start without error.
            handler->resume();
        });
    });
}

void ZAVVideo::loadVideo(AssetCompletion completion) {
    const ZAVImageSource parsed = zavParseImageSource(source());
    if (parsed.isFile) {
        auto asset = platform::Asset::create(parsed.path, false);
        asset->loadValuesAsynchronously({"metadata"}, [asset, completion] {
            if (completion) completion(asset);
        });
        return;
    }
    auto assets = platform::PhotoLibrary::shared().fetchAssetsWithLocalIdentifiers({parsed.identifier});
    // An identifier that matches nothing passes a null asset to the request.
    std::shared_ptr<platform::PhotoAsset> found = assets.empty() ? nullptr : assets.front();
    platform::VideoRequestOptions options;
    options.deliveryMode = 1;
    options.networkAccessAllowed = true;
    try {
        platform::PhotoLibrary::shared().requestAVAssetForVideo(
            found, options, [completion](std::shared_ptr<platform::Asset> asset) {
                if (!asset) {
                    // Not a video: the start reports the missing movie.
                    if (completion) completion(nullptr);
                    return;
                }
                asset->loadValuesAsynchronously({"metadata"}, [asset, completion] {
                    for (const platform::MetadataItem& item : asset->metadata())
                        ZAV_LOG_INFO("%s %s", item.key.c_str(), item.value.c_str());
                    if (completion) completion(asset);
                });
            });
    } catch (const std::exception& e) {
        // A thrown request still calls the completion, with a null asset.
        ZAV_LOG_ERROR("ZAVVideo: no photo-library video with identifier %s: %s", parsed.identifier.c_str(), e.what());
        if (completion) completion(nullptr);
    }
}

void ZAVVideo::updateFilter() {
    // When there is no player context the flag stays set, so a later call applies the look.
    if (!m_look.changed()) return;
    auto handler = videoViewHandler();
    auto player = handler ? handler->videoPlayer() : nullptr;
    auto context = player ? player->sharedContext() : nullptr;
    if (!context) return;
    const ZAVLookFields::Snapshot look = m_look.snapshot();
    // The lambda captures locals by reference, so it must finish before updateFilter returns.
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        ZAVVideoHandlerCV* videoHandler = player->getVideoHandler();
        if (!videoHandler) return;
        // The frame held now is already filtered and there is no kept source to run the new
        // look over again: the look shows from the next frame on.
        zavApplyLook(*videoHandler, look, true, false);
        // glFinish waits for the look's GL work before the flag is cleared.
        glFinish();
        m_look.setChanged(false);
    });
}

void ZAVVideo::videoPlayingComplete(ZAVVideoPlayer& player, const std::shared_ptr<platform::PlayerItem>&) {
    // Restarting at the item's end is what makes playback loop.
    player.restart();
}

}  // namespace ZAV
