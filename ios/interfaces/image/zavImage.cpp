// The filtered picture view the host places as "RIZIVOvedi": a picture from a file or the photo library,
// shown through an image view handler with the current look and display mode; saves the full picture re-
// filtered with its metadata (as zav-filter does both), or the shown result as a plain JPEG, either with the
// picture's colour profile.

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

// JPEG data of straight-alpha pixels at a quality, carrying the given blocks of the picture's
// metadata as zav-filter writes them (the EXIF said of the new picture: upright, its size);
// what was left out of them goes to note.
bool encodeWithMetadata(const platform::RGBAImage& rgba, double quality,
                        const std::shared_ptr<const platform::PictureMetadata>& metadata, unsigned blocks,
                        std::vector<uint8_t>& out, std::string* error, std::string* note) {
    std::vector<uint8_t> jpeg;
    if (!platform::encodeJPEG(rgba, quality, jpeg, error)) return false;
    if (!metadata) {
        out = std::move(jpeg);
        return true;
    }
    return platform::writeJPEGMetadata(*metadata, blocks, jpeg, rgba.width, rgba.height, out, error, note);
}

// The shown picture as the target's name says (outputPictureType): a PNG, or a JPEG at
// quality 0.8 without EXIF; either with the colour profile of the file it came from.
bool encodeForName(const platform::RGBAImage& rgba, const std::string& path,
                   const std::shared_ptr<const platform::PictureMetadata>& metadata, std::vector<uint8_t>& out,
                   std::string* error, std::string* note) {
    const platform::ImageFileType type = platform::outputPictureType(path, error);
    if (type == platform::ImageFileType::JPEG)
        return encodeWithMetadata(rgba, 0.8, metadata, platform::kColourProfileMetadata, out, error, note);
    if (type != platform::ImageFileType::PNG) return false;
    std::vector<uint8_t> png;
    if (!platform::encodePNG(rgba, png, error)) return false;
    if (!metadata || metadata->colourProfile().empty()) {
        out = std::move(png);
        return true;
    }
    return platform::writePNGLabels(png, platform::colourProfileLabels(metadata->colourProfile()), out, error);
}

// What a picture's file says of it, read block by block; a library picture's date is its creation date.
std::shared_ptr<const platform::PictureMetadata> metadataOf(const std::vector<uint8_t>& data,
                                                           const std::string& libraryDate = std::string()) {
    auto metadata = std::make_shared<platform::PictureMetadata>(platform::PictureMetadata::read(data));
    if (!libraryDate.empty()) metadata->setExifText("Exif.Photo.DateTimeOriginal", libraryDate);
    const std::string note = metadata->note();
    if (!note.empty()) ZAV_LOG_INFO("ZAVImage: %s", note.c_str());
    return metadata;
}

// The picture of a file's data: upright to show, or its upright straight-alpha pixels to save.
bool readPicture(const std::vector<uint8_t>& data, ZAVImage::LoadFor use, ZAVImage::LoadedPicture& picture,
                 std::string* error) {
    if (use == ZAVImage::LoadFor::Saving) {
        auto pixels = std::make_shared<platform::RGBAImage>();
        if (!platform::decodeImageUpright(data.data(), data.size(), *pixels, error)) return false;
        picture.pixels = std::move(pixels);
        return true;
    }
    ZAVPlatformImageRef image = platform::PlatformImage::fromData(data.data(), data.size(), error);
    // Only the upright picture goes on: the picture as stored is let go before the completion's work.
    picture.image = image ? zavUprightUIImage(image, -1) : nullptr;
    return picture.image != nullptr;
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
    auto show = [weak, handler, number, loading](const LoadedPicture& picture) {
        const ZAVPlatformImageRef& image = picture.image;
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
                    self->m_shownMetadata = picture.metadata;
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

void ZAVImage::loadFullImage(ImageCompletion completion, LoadFor use) { loadImage(std::move(completion), use); }

void ZAVImage::loadImage(ImageCompletion completion, LoadFor use) {
    const std::string src = source();
    const ZAVImageSource parsed = zavParseImageSource(src);
    std::weak_ptr<ZAVImage> weak = weakSelf();
    if (parsed.isFile) {
        std::vector<uint8_t> bytes;
        std::string error;
        LoadedPicture picture;
        if (platform::readFile(parsed.path, bytes, &error) && readPicture(bytes, use, picture, &error))
            picture.metadata = metadataOf(bytes);
        else
            ZAV_LOG_ERROR("ZAVImage: cannot load the picture %s: %s", parsed.path.c_str(), error.c_str());
        // The file's bytes are let go before the completion's work (a save filters and
        // encodes a full-size copy of its own).
        std::vector<uint8_t>().swap(bytes);
        if (!picture.metadata) setReadError(error.find(parsed.path) != std::string::npos ? error : parsed.path + ": " + error);
        const std::string failure = completion ? completion(picture) : std::string();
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
        const std::string failure = completion ? completion(LoadedPicture{}) : std::string();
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
    auto handlerFn = [weak, asset, completion, use](std::shared_ptr<const std::vector<uint8_t>> data) {
        auto self = weak.lock();
        std::string error = "no data";
        LoadedPicture picture;
        if (!data || !readPicture(*data, use, picture, &error)) {
            ZAV_LOG_ERROR("ZAVImage: cannot read the photo-library asset %s: %s", asset->localIdentifier.c_str(),
                          error.c_str());
            if (self) self->setReadError("photo-library asset " + asset->localIdentifier + ": " + error);
            const std::string failure = completion ? completion(LoadedPicture{}) : std::string();
            if (self) self->sendEvent(true, loadedPayload(failure));
            return;
        }
        picture.metadata = metadataOf(*data, zavAssetDateText(asset->creationDate));
        const std::string failure = completion ? completion(picture) : std::string();
        if (self) self->sendEvent(true, loadedPayload(failure));
    };
    try {
        platform::PhotoLibrary::shared().requestImageDataForAsset(asset, options, handlerFn);
    } catch (const std::exception& e) {
        ZAV_LOG_ERROR("ZAVImage: the photo-library request failed: %s", e.what());
        setReadError(std::string("the photo-library request failed: ") + e.what());
        const std::string failure = completion ? completion(LoadedPicture{}) : std::string();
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
    auto save = [look, completion, src = source()](const LoadedPicture& picture) {
        SaveResult result;
        if (!picture.pixels) {
            result.code = "ERROR";
            result.message = "saveImageNative: the picture could not be loaded";
            if (completion) completion(result);
            return;
        }
        // Filtered as zav-filter filters a picture: its straight-alpha pixels, the colour under
        // every alpha kept.
        std::string error = "no filtered picture", filterNote;
        bool filtered = false;
        ZAVSharedGLContext::globalSyncProcessingQueue([&] {
            if (auto global = ZAVSharedGLContext::globalGLContext()) global->makeCurrent();
            filtered = zavFilterPixels(*picture.pixels, look, &error, &filterNote);
        });
        const std::string path = platform::cachesDirectory() + "/" + formatAbsoluteTime(zavCacheFileTime()) + ".jpg";
        std::vector<uint8_t> data;
        std::string metadataNote;
        if (filtered &&
            encodeWithMetadata(*picture.pixels, 1.0, picture.metadata, platform::kAllMetadata, data, &error,
                               &metadataNote) &&
            platform::writeFileAtomically(path, data, &error)) {
            result.ok = true;
            result.path = path;
        } else {
            result.code = "ERROR";
            result.message = "saveImageNative: " + error;
        }
        const std::string note = filterNote + (filterNote.empty() || metadataNote.empty() ? "" : "; ") + metadataNote;
        if (!note.empty()) result.note = src + ": " + note;
        if (completion) completion(result);
    };
    std::weak_ptr<ZAVImage> weak = weakSelf();
    guardedSave("saveImageNative", completion, [&] {
        loadFullImage(
            [save, completion, weak](const LoadedPicture& picture) {
                guardedSave("saveImageNative", completion, [&] { save(picture); });
                // The save reads the picture again and "onLoaded" follows: it tells whether the
                // view shows its picture, which the save does not change.
                auto self = weak.lock();
                return self ? self->loadFailure() : std::string();
            },
            LoadFor::Saving);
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
        std::shared_ptr<const platform::PictureMetadata> metadata;
        // The picture and its profile as they are now, together: a new picture is handed
        // over with its profile on the same queue. A look that came before this command and
        // is still on its way is applied first, so that the save is of it.
        auto context = handler && failure.empty() ? handler->sharedContext() : nullptr;
        if (context) {
            updateFilter();
            context->syncProcessingQueue([&] {
                image = handler->resultImage();
                std::lock_guard<std::mutex> lock(m_profileMutex);
                metadata = m_shownMetadata;
            });
        }
        std::vector<uint8_t> data;
        std::string note;
        error = failure.empty() ? "no picture is shown" : "no picture is shown: " + failure;
        platform::RGBAImage rgba;
        // A source set meanwhile may have become the target: it is not replaced either.
        if (image && platform::uprightStraight(*image, rgba, &error) &&
            encodeForName(rgba, file, metadata, data, &error, &note) &&
            platform::outputIsNotAnApplicationInput(file, &error) && platform::writeFileAtomically(file, data, &error)) {
            result.ok = true;
            result.path = path;
        } else {
            result.code = "ERROR";
            result.message = "saveToNative: " + error;
        }
        if (!note.empty()) result.note = source() + ": " + note;
        if (completion) completion(result);
    });
}

}  // namespace ZAV
