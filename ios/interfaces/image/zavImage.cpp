// The filtered picture view the host places as "RIZIVOvedi": a picture from a file or the photo library,
// shown through an image view handler with the current look and display mode; saves the full picture re-
// filtered with EXIF, or the shown result as a plain JPEG, either with the picture's colour profile.

#include "ios/interfaces/image/zavImage.h"

#include <cstdio>
#include <new>

#include "platform/host/zavApplication.h"
#include "platform/host/zavApplicationInputs.h"
#include "platform/files/zavFileOps.h"
#include "platform/image/zavImageIO.h"
#include "platform/image/zavJPEGMetadata.h"
#include "platform/image/zavPNGMetadata.h"
#include "ios/interfaces/core/zavImageOrientation.h"
#include "ios/interfaces/host/zavHostPictures.h"
#include "ios/interfaces/host/zavHostSources.h"
#include "source/common/zavLog.h"
#include "platform/dispatch/zavMainLoop.h"
#include "platform/files/zavOutputFiles.h"
#include "platform/host/zavPhotoLibrary.h"
#include "platform/image/zavPlatformImage.h"

namespace ZAV {

namespace {

void setUprightProperties(platform::ExifDictionary& props, bool setUp) {
    auto tiff = props.find(platform::kExifDictionaryTIFF);
    if (tiff != props.end()) tiff->second.erase("Orientation");
    if (setUp) props[platform::kExifDictionaryTIFF]["Orientation"] = "1";
}

// JPEG data of the picture at a quality, carrying the given EXIF (without orientation)
// and the colour profile of the file it came from, so that its colours mean what they
// meant there.
bool encodeWithExif(const platform::PlatformImage& image, double quality, const platform::ExifDictionary* exif,
                    const ZAVImage::ColourProfile& profile, std::vector<uint8_t>& out, std::string* error) {
    std::vector<uint8_t> jpeg;
    if (!platform::encodeImageJPEG(image, quality, jpeg, error)) return false;
    if (exif) {
        std::vector<uint8_t> tagged;
        if (!platform::writeExif(jpeg, *exif, false, tagged, error)) return false;
        jpeg = std::move(tagged);
    }
    if (!profile || profile->empty()) {
        out = std::move(jpeg);
        return true;
    }
    std::string note;
    if (!platform::writeJPEGColourProfile(jpeg, *profile, out, error, &note)) return false;
    if (!note.empty()) ZAV_LOG_ERROR("ZAVImage: %s", note.c_str());
    return true;
}

// The shown picture as the target's name says (outputPictureType): a PNG, or a JPEG at
// quality 0.8 without EXIF; either with the colour profile of the file it came from.
bool encodeForName(const platform::PlatformImage& image, const std::string& path, const ZAVImage::ColourProfile& profile,
                   std::vector<uint8_t>& out, std::string* error) {
    const platform::ImageFileType type = platform::outputPictureType(path, error);
    if (type == platform::ImageFileType::JPEG) return encodeWithExif(image, 0.8, nullptr, profile, out, error);
    if (type != platform::ImageFileType::PNG) return false;
    std::vector<uint8_t> png;
    if (!platform::encodeImagePNG(image, png, error)) return false;
    if (!profile || profile->empty()) {
        out = std::move(png);
        return true;
    }
    return platform::writePNGLabels(png, platform::colourProfileLabels(*profile), out, error);
}

ZAVImage::ColourProfile colourProfileOf(const std::vector<uint8_t>& data) {
    std::string note;
    std::vector<uint8_t> profile = platform::readColourProfile(data.data(), data.size(), &note);
    if (!note.empty()) ZAV_LOG_INFO("ZAVImage: %s", note.c_str());
    if (profile.empty()) return nullptr;
    return std::make_shared<const std::vector<uint8_t>>(std::move(profile));
}

// "onLoaded": null when the view shows its picture; otherwise {"error": why}.
platform::Json loadedPayload(const std::string& failure) {
    return failure.empty() ? platform::Json() : platform::Json{{"error", failure}};
}

std::string formatAbsoluteTime(double t) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%lf", t);
    return buf;
}

// Runs a save; an exception on the way (out of memory for a huge picture)
// fails it with a reason instead of ending the app.
void guardedSave(const char* command, const std::function<void(const ZAVImage::SaveResult&)>& completion,
                 const std::function<void()>& work) {
    std::string why;
    try {
        work();
        return;
    } catch (const std::bad_alloc&) {
        why = "out of memory";
    } catch (const std::exception& e) {
        why = e.what();
    }
    ZAV_LOG_ERROR("ZAVImage: %s failed: %s", command, why.c_str());
    ZAVImage::SaveResult result;
    result.code = "ERROR";
    result.message = std::string(command) + ": " + why;
    if (completion) completion(result);
}

}  // namespace

std::weak_ptr<ZAVImage> ZAVImage::weakSelf() { return std::static_pointer_cast<ZAVImage>(shared_from_this()); }

void ZAVImage::configureHandler(const std::shared_ptr<ZAVImageViewHandler>& handler) {
    handler->setViewDisplayMode(ZAVImageViewHandler::kAspectFit);
}

void ZAVImage::loadSource() {
    auto handler = imageViewHandler();
    // Named copies, not bindings: the blocks below capture them.
    const auto request = sourceRequest();
    const std::string src = request.first;
    const auto number = request.second;
    if (!handler || src.empty()) return;
    std::weak_ptr<ZAVImage> weak = weakSelf();
    // The load counts as frame work until the picture is shown (or its failure known): a
    // library picture arrives later, on a thread of its own, and a look changed meanwhile
    // must wait for it.
    auto loading = std::make_shared<platform::FrameWorkHold>();
    auto show = [weak, handler, number, loading](const ZAVPlatformImageRef& image, const platform::ExifDictionary&,
                                                 const ColourProfile& profile) {
        struct EndsLoading {
            platform::FrameWorkHold& hold;
            ~EndsLoading() { hold.release(); }
        } endsLoading{*loading};
        auto self = weak.lock();
        if (!self) return std::string();
        std::string failure = image ? std::string() : "the picture could not be read: " + self->readError();
        auto context = handler->sharedContext();
        if (image && !context) failure = "the view is gone";
        if (image && context) {
            context->syncProcessingQueue([&] {
                context->makeCurrent();
                if (!handler->setUIImage(image)) {
                    const platform::Size size = image->size();
                    failure = "a picture of " + std::to_string(static_cast<long long>(size.width)) + "x" +
                              std::to_string(static_cast<long long>(size.height)) + " cannot be shown";
                    return;
                }
                {
                    std::lock_guard<std::mutex> lock(self->m_profileMutex);
                    self->m_shownProfile = profile;
                }
                self->m_drawn.installed(ZAVDrawTracker::kSource, number, self->presentCount());
                self->m_look.setChanged(true);
                self->updateFilter();
            });
        }
        self->loadEnded(number, failure);
        return failure;
    };
    try {
        loadFullImage(show);
    } catch (const std::exception& e) {
        // Out of memory for a huge picture, say: the view shows nothing and says why.
        const std::string failure = std::string("the picture could not be loaded: ") +
                                    (dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what());
        loadEnded(number, failure);
        platform::MainLoop::main().postAfter(0.5, [weak, failure] {
            if (auto self = weak.lock()) self->sendEvent(true, platform::Json{{"error", failure}});
        });
    }
}

void ZAVImage::loadEnded(uint64_t number, const std::string& failure) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (number > m_endedLoad) m_endedLoad = number;
    }
    if (sourceRequest().second != number) return;  // a newer source is on its way
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_loadFailure = failure;
    }
    if (!failure.empty()) {
        ZAV_LOG_ERROR("ZAVImage: the picture is not shown: %s", failure.c_str());
        m_drawn.failed(number, failure);
    }
}

std::string ZAVImage::loadFailure() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loadFailure;
}

void ZAVImage::setReadError(const std::string& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readError = error;
}

std::string ZAVImage::readError() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readError;
}

void ZAVImage::loadFullImage(ImageCompletion completion) { loadImage(std::move(completion)); }

void ZAVImage::loadImage(ImageCompletion completion) {
    const std::string src = source();
    const ZAVImageSource parsed = zavParseImageSource(src);
    std::weak_ptr<ZAVImage> weak = weakSelf();
    if (parsed.isFile) {
        std::vector<uint8_t> bytes;
        std::string error;
        ZAVPlatformImageRef image;
        if (platform::readFile(parsed.path, bytes, &error)) image = platform::PlatformImage::fromData(bytes.data(), bytes.size(), &error);
        ZAVPlatformImageRef upright = image ? zavUprightUIImage(image, -1) : nullptr;
        platform::ExifDictionary props;
        ColourProfile profile;
        if (upright) {
            platform::readExif(bytes.data(), bytes.size(), props, nullptr);
            setUprightProperties(props, true);
            profile = colourProfileOf(bytes);
        } else {
            ZAV_LOG_ERROR("ZAVImage: cannot load the picture %s: %s", parsed.path.c_str(), error.c_str());
        }
        // Only the upright picture goes on: the file's bytes and the picture as
        // stored are let go before the completion's work (a save filters and
        // encodes a full-size copy of its own).
        std::vector<uint8_t>().swap(bytes);
        image.reset();
        if (!upright) setReadError(error.find(parsed.path) != std::string::npos ? error : parsed.path + ": " + error);
        const std::string failure = completion ? completion(upright, props, profile) : std::string();
        // "onLoaded" half a second later: null when the picture is shown, else why not.
        const platform::Json payload = loadedPayload(failure);
        platform::MainLoop::main().postAfter(0.5, [weak, payload] {
            if (auto self = weak.lock()) self->sendEvent(true, payload);
        });
        return;
    }

    sendEvent(false, platform::Json{{"loading", 0}});
    auto assets = platform::PhotoLibrary::shared().fetchAssetsWithLocalIdentifiers({parsed.identifier});
    ZAV_LOG_INFO("setSource : %s", src.c_str());
    if (assets.empty()) {
        // Nothing to request: report it and show nothing. A URL of another kind (http, say)
        // is no library identifier the host meant: say what is read instead.
        const std::string scheme = zavForeignScheme(src);
        const std::string why = scheme.empty() ? "no photo-library asset with identifier " + parsed.identifier
                                               : src + ": " + scheme +
                                                     " URLs are not read; only files (a file URL or an absolute "
                                                     "path) and photo-library identifiers are";
        ZAV_LOG_ERROR("ZAVImage: %s", why.c_str());
        setReadError(why);
        const std::string failure = completion ? completion(nullptr, {}, nullptr) : std::string();
        sendEvent(true, loadedPayload(failure));
        return;
    }
    std::shared_ptr<platform::PhotoAsset> asset = assets.front();
    platform::ImageRequestOptions options;
    options.deliveryMode = 1;
    options.resizeMode = 2;
    options.networkAccessAllowed = true;
    options.synchronous = false;
    options.progressHandler = [weak](double progress) {
        if (auto self = weak.lock()) self->sendEvent(false, platform::Json{{"loading", progress}});
    };
    auto handlerFn = [weak, asset, completion](std::shared_ptr<const std::vector<uint8_t>> data) {
        auto self = weak.lock();
        std::string error = "no data";
        ZAVPlatformImageRef image;
        if (data) image = platform::PlatformImage::fromData(data->data(), data->size(), &error);
        ZAVPlatformImageRef upright = image ? zavUprightUIImage(image, -1) : nullptr;
        if (!upright) {
            ZAV_LOG_ERROR("ZAVImage: cannot read the photo-library asset %s: %s", asset->localIdentifier.c_str(),
                          error.c_str());
            if (self) self->setReadError("photo-library asset " + asset->localIdentifier + ": " + error);
            const std::string failure = completion ? completion(nullptr, {}, nullptr) : std::string();
            if (self) self->sendEvent(true, loadedPayload(failure));
            return;
        }
        platform::ExifDictionary props;
        platform::readExif(data->data(), data->size(), props, nullptr);
        setUprightProperties(props, false);
        props[platform::kExifDictionaryExif]["DateTimeOriginal"] = zavAssetDateText(asset->creationDate);
        const std::string failure = completion ? completion(upright, props, colourProfileOf(*data)) : std::string();
        if (self) self->sendEvent(true, loadedPayload(failure));
    };
    try {
        platform::PhotoLibrary::shared().requestImageDataForAsset(asset, options, handlerFn);
    } catch (const std::exception& e) {
        ZAV_LOG_ERROR("ZAVImage: the photo-library request failed: %s", e.what());
        setReadError(std::string("the photo-library request failed: ") + e.what());
        const std::string failure = completion ? completion(nullptr, {}, nullptr) : std::string();
        sendEvent(true, loadedPayload(failure));
    }
}

void ZAVImage::updateFilter() {
    // Released when this returns: the look is applied and the view drawn with it.
    const std::shared_ptr<platform::FrameWorkHold> hold = takeLookHold();
    if (!m_look.changed()) return;
    auto handler = imageViewHandler();
    if (!handler) return;
    auto context = handler->sharedContext();
    if (!context) return;
    context->syncProcessingQueue([&] {
        // The look as it is now, read where it is applied: of the callers that come here
        // at once (a look change, a save asking for the look it came after), whichever
        // runs last applies the latest look, and a look applied meanwhile is not applied again.
        if (!m_look.changed()) return;
        const ZAVLookFields::Snapshot look = m_look.snapshot();
        context->makeCurrent();
        {
            auto lock = handler->lockHandler();
            if (ZAVImageHandlerIOS* h = handler->_getHandler()) zavApplyLook(*h, look, true, true);
        }
        lookInstalled(look);
        if (auto view = handler->glkView()) view->display();
        m_look.applied(look);
    });
}

void ZAVImage::saveImage(std::function<void(const SaveResult&)> completion) {
    if (source().empty()) {
        // Nothing to read again (an empty source names no picture).
        SaveResult result;
        result.code = "ERROR";
        result.message = "saveImageNative: the view has no source";
        if (completion) completion(result);
        return;
    }
    const ZAVLookFields::Snapshot look = m_look.snapshot();
    auto save = [look, completion](const ZAVPlatformImageRef& image, const platform::ExifDictionary& props,
                                   const ColourProfile& profile) {
        SaveResult result;
        if (!image) {
            result.code = "ERROR";
            result.message = "saveImageNative: the picture could not be loaded";
            if (completion) completion(result);
            return;
        }
        ZAVPlatformImageRef filtered;
        ZAVSharedGLContext::globalSyncProcessingQueue([&] {
            if (auto global = ZAVSharedGLContext::globalGLContext()) global->makeCurrent();
            zavProcessImage(image, look, [&](const ZAVPlatformImageRef& out) { filtered = out; });
        });
        const std::string path = platform::cachesDirectory() + "/" + formatAbsoluteTime(zavCacheFileTime()) + ".jpg";
        std::vector<uint8_t> data;
        std::string error = "no filtered picture";
        if (filtered && encodeWithExif(*filtered, 1.0, &props, profile, data, &error) &&
            platform::writeFileAtomically(path, data, &error)) {
            result.ok = true;
            result.path = path;
        } else {
            result.code = "ERROR";
            result.message = "saveImageNative: " + error;
        }
        if (completion) completion(result);
    };
    std::weak_ptr<ZAVImage> weak = weakSelf();
    guardedSave("saveImageNative", completion, [&] {
        loadFullImage([save, completion, weak](const ZAVPlatformImageRef& image, const platform::ExifDictionary& props,
                                               const ColourProfile& profile) {
            guardedSave("saveImageNative", completion, [&] { save(image, props, profile); });
            // The save reads the picture again and "onLoaded" follows: it tells whether the
            // view shows its picture, which the save does not change.
            auto self = weak.lock();
            return self ? self->loadFailure() : std::string();
        });
    });
}

void ZAVImage::saveTo(const std::string& path, std::function<void(const SaveResult&)> completion) {
    guardedSave("saveToNative", completion, [&] {
        SaveResult result;
        std::string error;
        // The host's command checked the target's folder and file as it came (zavSaveTargetPath).
        const std::string file = zavHostFilePath(path, ZAVHostPathRule::SaveTarget, &error);
        if (file.empty()) {
            result.code = "ERROR";
            result.message = "saveToNative: " + error;
            if (completion) completion(result);
            return;
        }
        // A file source set before this command is read on the global queue: its load has
        // ended (shown or failed) once the blocks queued there before now have run.
        if (!source().empty()) {
            const uint64_t wanted = sourceRequest().second;
            bool pending = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                pending = m_endedLoad < wanted;
            }
            if (pending) ZAVSharedGLContext::globalSyncProcessingQueue([] {});
        }
        auto handler = imageViewHandler();
        // After a failed load the view holds the picture before it, which it no longer shows.
        const std::string failure = loadFailure();
        ZAVPlatformImageRef image;
        ColourProfile profile;
        // The picture and its profile as they are now, together: a new picture is handed
        // over with its profile on the same queue. A look that came before this command and
        // is still on its way is applied first, so that the save is of it.
        auto context = handler && failure.empty() ? handler->sharedContext() : nullptr;
        if (context) {
            updateFilter();
            context->syncProcessingQueue([&] {
                image = handler->resultImage();
                std::lock_guard<std::mutex> lock(m_profileMutex);
                profile = m_shownProfile;
            });
        }
        std::vector<uint8_t> data;
        error = failure.empty() ? "no picture is shown" : "no picture is shown: " + failure;
        // A source set meanwhile may have become the target: it is not replaced either.
        if (image && encodeForName(*image, file, profile, data, &error) &&
            platform::outputIsNotAnApplicationInput(file, &error) && platform::writeFileAtomically(file, data, &error)) {
            result.ok = true;
            result.path = path;
        } else {
            result.code = "ERROR";
            result.message = "saveToNative: " + error;
        }
        if (completion) completion(result);
    });
}

}  // namespace ZAV
