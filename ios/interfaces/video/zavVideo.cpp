// The filtered video view the host places as "DERURUdaza": a movie from a file or the photo library, played
// in a loop through a video player view handler with the current look and display mode; "play" pauses and
// resumes it, and a save re-encodes the movie through the look, with its sound and metadata, reporting
// progress.

#include "ios/interfaces/video/zavVideo.h"

#include <GLES2/gl2.h>

#include <condition_variable>

#include "platform/dispatch/zavDisplayLink.h"
#include "ios/interfaces/host/zavHostSources.h"
#include "source/common/zavLog.h"
#include "platform/dispatch/zavMainLoop.h"
#include "platform/host/zavPhotoLibrary.h"
#include "ios/interfaces/movie/zavVideoWriter.h"

namespace ZAV {

// Hears one save's re-encoder and reports to the view only for that save.
class ZAVVideo::SaveObserver : public ZAVVideoFrameRecorderDelegate, public ZAVFrameUpdateDelegate {
public:
    SaveObserver(std::weak_ptr<ZAVVideo> view, std::weak_ptr<Save> save) : m_view(std::move(view)), m_save(std::move(save)) {}
    void frameUpdated() override {
        auto view = m_view.lock();
        auto save = m_save.lock();
        if (view && save) view->saveFrameUpdated(save);
    }
    void videoReadingComplete(const std::shared_ptr<ZAVVideoFrameRecorder>& recorder) override {
        auto view = m_view.lock();
        auto save = m_save.lock();
        if (view && save) view->saveReadingComplete(save, recorder != nullptr);
    }

private:
    std::weak_ptr<ZAVVideo> m_view;
    std::weak_ptr<Save> m_save;
};

std::weak_ptr<ZAVVideo> ZAVVideo::weakSelf() { return std::static_pointer_cast<ZAVVideo>(shared_from_this()); }

namespace {
// What a source names, for messages: the file's path or the library asset.
std::string sourceName(const std::string& source) {
    const ZAVImageSource parsed = zavParseImageSource(source);
    return parsed.isFile ? parsed.path : "photo-library asset \"" + parsed.identifier + "\"";
}
}  // namespace

void ZAVVideo::setSourceFailure(const std::string& source, const std::string& reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failedSource = source;
    m_sourceFailure = reason;
}

std::string ZAVVideo::sourceFailure() const {
    const std::string current = source();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failedSource == current ? m_sourceFailure : std::string();
}

void ZAVVideo::configureHandler(const std::shared_ptr<ZAVVideoPlayerViewHandler>& handler) {
    if (auto player = handler->videoPlayer())
        player->setPlayerDelegate(std::static_pointer_cast<ZAVVideoPlayerDelegate>(
            std::static_pointer_cast<ZAVVideo>(shared_from_this())));
}

void ZAVVideo::setPlay(bool play) {
    m_play.store(play);
    auto handler = videoViewHandler();
    if (!handler || play == handler->isPlaying()) return;
    if (play)
        handler->resume();
    else
        handler->pause();
}

void ZAVVideo::loadSource() {
    auto handler = videoViewHandler();
    // Named copies, not bindings: the blocks below capture them.
    const auto request = sourceRequest();
    const std::string loaded = request.first;
    const auto number = request.second;
    if (!handler || loaded.empty()) return;
    handler->pause();
    setSourceFailure(loaded, std::string());  // a new load: nothing is known against it yet
    std::weak_ptr<ZAVVideo> weak = weakSelf();
    // The source's loading counts as frame work until the player's start takes over.
    auto loading = std::make_shared<platform::FrameWorkHold>();
    loadVideo([weak, handler, loading, loaded, number](std::shared_ptr<platform::Asset> asset, const std::string& whyNone) {
        handler->startWithAsset(asset, [weak, handler, loading, loaded, number, whyNone](platform::ErrorPtr error) {
            // The load's work ends when this block has run: a host that steps the clock as
            // soon as the work ends finds "onLoaded" set and the outcome published.
            struct EndsLoading {
                std::shared_ptr<platform::FrameWorkHold> hold;
                ~EndsLoading() { hold->release(); }
            } endsLoading{loading};
            auto self = weak.lock();
            if (!self) return;
            handler->setViewDisplayMode(2);
            self->m_look.setChanged(true);
            self->updateFilter();
            // "onLoaded" answers every load: null when it plays, the reason when it cannot
            // (with no movie to start, why there is none).
            const std::string reason = !error ? std::string() : !whyNone.empty() ? whyNone : error->description();
            if (error) ZAV_LOG_ERROR("play video failed: %s: %s", sourceName(loaded).c_str(), reason.c_str());
            // The event is on its way before the outcome is published: whoever sees the
            // failure and then moves the clock on also sees "onLoaded".
            if (self->listensForLoaded()) {
                const platform::Json payload = error ? platform::Json{{"error", reason}} : platform::Json();
                platform::MainLoop::main().postAfter(0.5, [weak, payload] {
                    if (auto me = weak.lock()) me->sendEvent(true, payload);
                });
            }
            if (error) {
                self->setSourceFailure(loaded, reason);  // a save of this source is refused with it
                self->m_drawn.failed(number, sourceName(loaded) + " could not be played: " + reason);
                return;  // playback stays paused
            }
            // The new item's frames are the next ones the view presents.
            self->m_drawn.installed(ZAVDrawTracker::kSource, number, self->presentCount());
            ZAV_LOG_INFO("video total time: %g 秒\n", handler->videoDuration().seconds());
            handler->resume();
        });
    });
}

namespace {
// Why a source that is no file names no library video.
std::string noLibraryVideo(const std::string& source, const ZAVImageSource& parsed,
                           const std::shared_ptr<platform::PhotoAsset>& found) {
    if (found) return "photo-library asset \"" + parsed.identifier + "\" is a picture, not a video";
    std::string why = "no photo-library video with identifier \"" + parsed.identifier + "\"";
    const size_t scheme = source.find("://");
    if (scheme != std::string::npos && source.rfind("ph://", 0) != 0 && source.rfind("assets-library://", 0) != 0)
        why += " (" + source.substr(0, scheme) +
               " URLs are not read: a source is a file URL, an absolute path or a photo-library identifier)";
    return why;
}
}  // namespace

void ZAVVideo::loadVideo(AssetCompletion completion) {
    const std::string src = source();
    const ZAVImageSource parsed = zavParseImageSource(src);
    if (parsed.isFile) {
        auto asset = platform::Asset::create(parsed.path, false);
        asset->loadValuesAsynchronously({"metadata"}, [asset, completion] {
            if (completion) completion(asset, std::string());
        });
        return;
    }
    auto assets = platform::PhotoLibrary::shared().fetchAssetsWithLocalIdentifiers({parsed.identifier});
    std::shared_ptr<platform::PhotoAsset> found = assets.empty() ? nullptr : assets.front();
    const std::string whyNone = noLibraryVideo(src, parsed, found);
    platform::VideoRequestOptions options;
    options.deliveryMode = 1;
    options.networkAccessAllowed = true;
    try {
        platform::PhotoLibrary::shared().requestAVAssetForVideo(
            found, options, [completion, whyNone](std::shared_ptr<platform::Asset> asset) {
                if (!asset) {
                    // Not a video: the start reports the missing movie, with why.
                    if (completion) completion(nullptr, whyNone);
                    return;
                }
                asset->loadValuesAsynchronously({"metadata"}, [asset, completion] {
                    for (const platform::MetadataItem& item : asset->metadata())
                        ZAV_LOG_INFO("%s %s", item.key.c_str(), item.value.c_str());
                    if (completion) completion(asset, std::string());
                });
            });
    } catch (const std::exception& e) {
        ZAV_LOG_ERROR("ZAVVideo: %s: %s", whyNone.c_str(), e.what());
        if (completion) completion(nullptr, whyNone);
    }
}

void ZAVVideo::updateFilter() {
    // Released when this returns: the look is applied (and a paused frame redrawn with it).
    const std::shared_ptr<platform::FrameWorkHold> hold = takeLookHold();
    if (!m_look.changed()) return;
    auto handler = videoViewHandler();
    auto player = handler ? handler->videoPlayer() : nullptr;
    auto context = player ? player->sharedContext() : nullptr;
    if (!context) return;
    const ZAVLookFields::Snapshot look = m_look.snapshot();
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        ZAVVideoHandlerCV* videoHandler = player->getVideoHandler();
        if (!videoHandler) return;
        zavApplyLook(*videoHandler, look, true, false);
        lookInstalled(look);
        // Playing, the next frame shows the look; paused, the frame on screen is decoded
        // again and filtered with it (never the filtered picture a second time).
        if (player->isPlaying() || !player->redrawKeptFrame()) glFinish();
        m_look.applied(look);
    });
}

std::shared_ptr<ZAVVideoFrameRecorder> ZAVVideo::videoFrameRecorder() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_save ? m_save->recorder : nullptr;
}

void ZAVVideo::Save::resolve() {
    if (!settled.exchange(true) && block) block(url);
}

void ZAVVideo::Save::reject(const std::string& code, const std::string& reason) {
    if (!settled.exchange(true) && failed) failed(code, reason);
}

bool ZAVVideo::saveTo(const std::string& target, SaveBlock block, SaveFailedBlock failed) {
    auto refuse = [&](const std::string& reason) {
        ZAV_LOG_ERROR("ZAVVideo: cannot save to \"%s\": %s", target.c_str(), reason.c_str());
        if (failed) failed("ERROR", reason);
        return false;
    };
    // The host's command checked the target's folder and file as it came (zavSaveTargetPath).
    std::string why;
    const std::string path = zavHostFilePath(target, ZAVHostPathRule::SaveTarget, &why);
    if (path.empty()) return refuse(why);
    const std::string saved = source();
    if (saved.empty()) return refuse("the view has no source");
    if (const std::string why = sourceFailure(); !why.empty())
        return refuse(sourceName(saved) + " could not be played: " + why);
    auto handler = videoViewHandler();
    if (handler) handler->pause();
    auto save = std::make_shared<Save>();
    save->url = target;
    save->path = path;
    save->source = saved;
    // The source and the look together, as they are now: a look changed on the next line
    // is not this save's.
    save->look = m_look.snapshot();
    save->block = std::move(block);
    save->failed = std::move(failed);
    std::shared_ptr<Save> previous;
    bool reading = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        previous = m_save;
        reading = previous && previous->stage == Save::Stage::Reading;
        if (reading)
            m_save.reset();
        else
            m_save = save;
        // One that is writing its movie already finishes on its own.
        if (previous && previous->stage == Save::Stage::Finishing) previous.reset();
    }
    if (reading) {
        // A save while another one reads the movie cancels both; each is told so.
        cancelSave(previous, "another save came while it read the movie");
        ZAV_LOG_INFO("ZAVVideo: the save to %s is cancelled: it came while another save read the movie",
                     target.c_str());
        save->reject("cancelled", "it came while another save read the movie: both are cancelled");
        return true;
    }
    // One that had not started reading yet gives way to this one.
    if (previous) cancelSave(previous, "a later save to " + target + " replaced it before it started");
    std::weak_ptr<ZAVVideo> weak = weakSelf();
    loadVideo([weak, save](std::shared_ptr<platform::Asset> asset, const std::string& whyNone) {
        auto self = weak.lock();
        if (!self) return;  // the view's removal cancelled the save
        if (!asset) {
            self->saveReadingComplete(save, false, whyNone.empty() ? sourceName(save->source) + " is not a movie" : whyNone);
            return;
        }
        save->metadata = asset->metadata();
        ZAVSharedGLContext::globalSyncProcessingQueue([&] { self->startSave(save, asset); });
    });
    return true;
}

void ZAVVideo::startSave(const std::shared_ptr<Save>& save, const std::shared_ptr<platform::Asset>& asset) {
    auto isCurrent = [&] {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_save == save;
    };
    if (!isCurrent()) return;  // cancelled meanwhile
    const ZAVLookFields::Snapshot& look = save->look;
    auto recorder = ZAVVideoFrameRecorder::initWithContext(ZAVSharedGLContext::globalGLContext());
    auto observer = std::make_shared<SaveObserver>(weakSelf(), save);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_save != save) return;
        save->recorder = recorder;
        save->observer = observer;
    }
    recorder->setVideoFrameRecorderDelegate(observer);
    recorder->setUpdateDelegate(observer);
    recorder->setPlayAtActualSpeed(true);
    ZAVVideoFrameRecorder::setFPSLimit(30);
    // The look is built where it runs: framebuffers are not shared between contexts.
    if (auto context = recorder->sharedContext()) {
        context->syncProcessingQueue([&] {
            context->makeCurrent();
            if (ZAVVideoHandlerCV* videoHandler = recorder->getVideoHandler()) zavApplyLook(*videoHandler, look, false, false);
        });
    }
    std::mutex m;
    std::condition_variable cv;
    int result = -1;
    recorder->setupWithAsset(asset, [&](bool ok) {
        std::lock_guard<std::mutex> lock(m);
        result = ok ? 1 : 0;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return result >= 0; });
    }
    if (result != 1) {
        saveReadingComplete(save, false, "the movie to save cannot be read: " + sourceName(save->source));
        return;
    }
    // Reading starts only while the save is still wanted; a cancel waits until it has
    // started, then stops it.
    std::lock_guard<std::mutex> starting(save->startMutex);
    bool wanted = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        wanted = m_save == save;
        if (wanted) save->stage = Save::Stage::Reading;
    }
    if (!wanted) {
        recorder->clear();
        return;
    }
    recorder->startRecording(save->path, recorder->videoResolution());
    recorder->start();
}

void ZAVVideo::cancelSave(const std::shared_ptr<Save>& save, const std::string& reason) {
    std::shared_ptr<ZAVVideoFrameRecorder> recorder;
    {
        std::lock_guard<std::mutex> starting(save->startMutex);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_save == save) m_save.reset();
        if (save->stage == Save::Stage::Finishing) return;  // its movie is being written: it ends on its own
        if (save->stage == Save::Stage::Reading) recorder = save->recorder;
        save->stage = Save::Stage::Cancelled;
    }
    // Stops the reading and the recording, whose temporaries go with it.
    if (recorder) {
        recorder->end();
        recorder->clear();
    }
    ZAV_LOG_INFO("ZAVVideo: the save to %s is cancelled: %s", save->url.c_str(), reason.c_str());
    save->reject("cancelled", reason);
}

void ZAVVideo::removeFromSuperview() {
    std::shared_ptr<Save> save;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        save = m_save;
    }
    if (save) cancelSave(save, "the view was removed");
    ZAVFilteredHostView::removeFromSuperview();
}

void ZAVVideo::saveFrameUpdated(const std::shared_ptr<Save>& save) {
    if (!save->recorder) return;
    const float progress = save->recorder->progress();
    save->progress.store(progress);
    sendEvent(false, platform::Json{{"loading", progress}});
}

void ZAVVideo::saveReadingComplete(const std::shared_ptr<Save>& save, bool completed, const std::string& reason) {
    if (auto handler = videoViewHandler()) handler->resume();
    std::shared_ptr<ZAVVideoFrameRecorder> recorder;
    bool current = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        recorder = save->recorder;
        current = m_save == save;
        // A cancelled save's reading may still end complete: its movie is not written.
        completed = completed && recorder && current && save->stage == Save::Stage::Reading;
        if (completed)
            save->stage = Save::Stage::Finishing;
        else if (current)
            m_save.reset();
    }
    if (completed && save->progress.load() < 1.0f) {
        // The progress reported after each frame is the last frame's time over the movie's
        // duration, short of 1 by a frame: the reading's end is the whole movie.
        save->progress.store(1.0f);
        sendEvent(false, platform::Json{{"loading", 1.0f}});
    }
    if (!completed) {
        // Why, asked of the re-encoder before it is released.
        std::string why = reason;
        if (why.empty()) why = recorder ? recorder->stopReason() : "the movie's reading stopped before its end";
        // Release the re-encoder. A cancelled save was told so by its cancel; one that
        // failed on its own says why.
        if (recorder) {
            ZAVSharedGLContext::globalAsyncProcessingQueue([recorder] { recorder->clear(); });
        }
        if (current) {
            ZAV_LOG_ERROR("ZAVVideo: nothing saved to %s: %s", save->url.c_str(), why.c_str());
            save->reject("ERROR", why);
        }
        return;
    }
    std::weak_ptr<ZAVVideo> weak = weakSelf();
    recorder->endRecording(
        [weak, save, recorder] {
            ZAVSharedGLContext::globalAsyncProcessingQueue([weak, save, recorder] {
                const std::string path = recorder->outputVideoURL();
                recorder->clear();
                if (auto self = weak.lock()) {
                    std::lock_guard<std::mutex> lock(self->m_mutex);
                    if (self->m_save == save) self->m_save.reset();
                }
                // What was at the path before (or another save's movie) does not count.
                if (const platform::ErrorPtr error = recorder->recordingError()) {
                    ZAV_LOG_ERROR("ZAVVideo: the movie was not saved at %s: %s", path.c_str(), error->message.c_str());
                    save->reject("ERROR", "the movie could not be written to " + save->url + ": " + error->message);
                    return;
                }
                save->resolve();
            });
        },
        ZAVFrameRecorder::qualityForCompressionLevel(1), true, &save->metadata);
}

void ZAVVideo::videoPlayingComplete(ZAVVideoPlayer& player, const std::shared_ptr<platform::PlayerItem>&) {
    player.restart();
}

}  // namespace ZAV
