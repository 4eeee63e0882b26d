// Exposes the image view to the host as "RIZIVOvedi": its properties, the display-mode constants and the
// commands "saveImageNative", "saveToNative" and "copyExif".

#include "ios/src/zavRIZIVOvediManager.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/zavApplication.h"
#include "ios/interfaces/host/zavFilteredHostView.h"
#include "ios/interfaces/host/zavHostSources.h"
#include "ios/interfaces/host/zavHostViewConventions.h"
#include "platform/files/zavFileOps.h"
#include "platform/image/zavImageIO.h"
#include "platform/image/zavJPEGMetadata.h"
#include "platform/json/zavJsonLimits.h"
#include "ios/interfaces/image/zavImage.h"
#include "source/common/zavLog.h"
#include "platform/files/zavOutputFiles.h"
#include "platform/host/zavPhotoLibrary.h"
#include "platform/image/zavPlatformImage.h"
#include "ios/src/zavVIVOrori.h"

namespace ZAV {

namespace {

// Writes the source's EXIF into the destination JPEG in place of its own, as the saves write
// EXIF: its pixels, colour profile and XMP stay as they are (nothing is decoded or encoded again).
bool rewriteWithExif(const std::string& destinationPath, const platform::PictureMetadata& source, std::string* error,
                     std::string* note) {
    std::vector<uint8_t> jpeg, tagged;
    if (!platform::readFile(destinationPath, jpeg, error)) return false;
    if (platform::sniffImageType(jpeg.data(), jpeg.size()) != platform::ImageFileType::JPEG) {
        if (error) *error = "the destination is no longer a JPEG";
        return false;
    }
    return platform::replaceJPEGExif(source, jpeg, tagged, error, note) &&
           platform::writeFileAtomically(destinationPath, tagged, error);
}

// The destination's path when it can take the EXIF: a file URL or an absolute path (as the
// saves take) of a JPEG. Empty, with the reason, otherwise: a PNG is not rewritten as
// JPEG data under its own name.
std::string jpegDestination(const std::string& destination, std::string* why) {
    std::string reason;
    const std::string path = zavSaveTargetPath(destination, &reason);
    if (path.empty()) {
        *why = "the destination: " + reason;
        return {};
    }
    // Its first bytes tell its kind.
    uint8_t head[16] = {0};
    size_t got = 0;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *why = "the destination cannot be read: " + path + ": " + std::strerror(errno);
        return {};
    }
    got = std::fread(head, 1, sizeof(head), f);
    std::fclose(f);
    const platform::ImageFileType type = platform::sniffImageType(head, got);
    if (type == platform::ImageFileType::JPEG) return path;
    *why = type == platform::ImageFileType::PNG   ? "the destination is a PNG, not a JPEG"
           : type == platform::ImageFileType::GIF ? "the destination is a GIF, not a JPEG"
                                                  : "the destination is not a JPEG";
    *why += ": only a JPEG's EXIF is rewritten";
    return {};
}

}  // namespace

std::function<void(const std::string&)> RIZIVOvediManager::noteSender() {
    if (host()) return host()->noteSender();
    return [](const std::string& text) { ZAV_LOG_INFO("%s", text.c_str()); };
}

std::shared_ptr<platform::HostView> RIZIVOvediManager::view() {
    ZAV_LOG_INFO("init ZAVImage view");
    return std::make_shared<ZAVImage>();
}

platform::Json RIZIVOvediManager::constantsToExport() { return zavDisplayModeConstants(); }

std::map<std::string, platform::PropDef> RIZIVOvediManager::properties() {
    return zavFilteredViewProperties<ZAVImage>(*this, "ZAVImageViewDisplayMode");
}

bool RIZIVOvediManager::checkProperty(const std::string& name, const platform::Json& value, std::string* why) const {
    return zavCheckAttrProperty(name, value, why);
}

std::map<std::string, platform::CommandFn> RIZIVOvediManager::commands() {
    std::map<std::string, platform::CommandFn> c;
    auto settle = [this](const platform::Promise& promise, const char* command) {
        return [promise, command, say = noteSender()](const ZAVImage::SaveResult& r) {
            // What of the picture's metadata was left out is said as the tools say it.
            if (!r.note.empty()) say(std::string(command) + ": " + r.note);
            if (r.ok)
                promise.resolve(r.path);
            else
                promise.reject(r.code, r.message);
        };
    };
    c["saveImageNative"] = [this, settle](const platform::Json& args, const platform::Promise& promise) {
        std::optional<int> tag = zavTagArgument(args);
        if (!tag) {
            promise.reject("ERROR", "saveImageNative: the first argument must be a view tag");
            return;
        }
        zavWithViewForTag<ZAVImage>(host(), *tag, "ZAVImage", zavBaseName(__FILE__), __LINE__,
                                    [promise, settle](const std::shared_ptr<ZAVImage>& view) { view->saveImage(settle(promise, "saveImageNative")); },
                                    zavRejecter(promise, "saveImageNative"));
    };
    c["saveToNative"] = [this, settle](const platform::Json& args, const platform::Promise& promise) {
        std::optional<int> tag = zavTagArgument(args);
        if (!tag || args.size() < 2 || !args[1].is_string()) {
            promise.reject("ERROR", "saveToNative: expected a view tag and a path");
            return;
        }
        const std::string path = args[1].get<std::string>();
        std::string why;
        // The picture is written in the format its name says: PNG or JPEG.
        const std::string file = zavSaveTargetPath(path, &why);
        if (file.empty() || platform::outputPictureType(file, &why) == platform::ImageFileType::Unknown) {
            promise.reject("ERROR", "saveToNative: " + why);
            return;
        }
        zavWithViewForTag<ZAVImage>(host(), *tag, "ZAVImage", zavBaseName(__FILE__), __LINE__,
                                    [promise, path, settle](const std::shared_ptr<ZAVImage>& view) { view->saveTo(path, settle(promise, "saveToNative")); },
                                    zavRejecter(promise, "saveToNative"));
    };
    c["copyExif"] = [this](const platform::Json& args, const platform::Promise& promise) {
        // [SOURCE, DESTINATION]: each argument that is missing or not a string is named.
        const char* names[2] = {"the source (first argument: a file URL or a photo-library identifier)",
                                "the destination (second argument: a file URL of a JPEG)"};
        std::string wrong;
        for (size_t i = 0; i < 2; ++i) {
            if (i < args.size() && args[i].is_string()) continue;
            wrong += wrong.empty() ? "" : "; ";
            wrong += i < args.size() ? std::string(names[i]) + " must be a string, got " +
                                           platform::cutForMessage(args[i].dump(), 80)
                                     : std::string(names[i]) + " is missing";
        }
        if (!wrong.empty()) {
            promise.reject("ERROR", "copyExif: " + wrong);
            return;
        }
        copyExif(args[0].get<std::string>(), args[1].get<std::string>(), promise);
    };
    return c;
}

void RIZIVOvediManager::copyExif(const std::string& source, const std::string& destination,
                                 const platform::Promise& promise) {
    // The destination is checked first: nothing is read for one that cannot take the EXIF.
    std::string why;
    const std::string destinationPath = jpegDestination(destination, &why);
    if (destinationPath.empty()) {
        promise.reject("ERROR", "copyExif: " + why);
        return;
    }
    if (source.rfind("ph", 0) == 0 || source.rfind("asset", 0) == 0) {
        const size_t sep = source.rfind("://");
        const std::string identifier = sep == std::string::npos ? source : source.substr(sep + 3);
        auto assets = platform::PhotoLibrary::shared().fetchAssetsWithLocalIdentifiers({identifier});
        std::shared_ptr<platform::PhotoAsset> asset = assets.empty() ? nullptr : assets.front();
        try {
            platform::ImageRequestOptions options;
            options.deliveryMode = 1;
            options.resizeMode = 2;
            options.networkAccessAllowed = true;
            platform::PhotoLibrary::shared().requestImageDataForAsset(
                asset, options,
                [asset, source, destination, destinationPath, promise,
                 say = noteSender()](std::shared_ptr<const std::vector<uint8_t>> data) {
                    if (!data) {
                        promise.reject("ERROR", "copyExif: no metadata in the source: the asset has no data");
                        return;
                    }
                    // A library picture always has its date to give, EXIF of its own or not.
                    platform::PictureMetadata metadata = platform::PictureMetadata::read(*data);
                    metadata.setExifText("Exif.Photo.DateTimeOriginal", VIVOrori::shared().assetDateText(asset->creationDate));
                    std::string error, note;
                    const bool written = rewriteWithExif(destinationPath, metadata, &error, &note);
                    if (!note.empty()) say("copyExif: " + source + ": " + note);
                    if (!written) {
                        promise.reject("ERROR", "copyExif: " + error);
                        return;
                    }
                    promise.resolve(destination);
                });
        } catch (const std::exception&) {
            promise.reject("ERROR", "copyExif");
        }
        return;
    }
    std::vector<uint8_t> bytes;
    std::string error, note;
    if (!platform::readFile(zavHostFilePath(source, ZAVHostPathRule::Source), bytes, &error)) {
        ZAV_LOG_INFO("src null");
        promise.reject("ERROR", "copyExif: the source cannot be read: " + error);
        return;
    }
    // Its EXIF read on its own, as the saves read it: another block that is damaged does not matter.
    const platform::PictureMetadata metadata = platform::PictureMetadata::read(bytes);
    if (!metadata.exifBesidesOrientation()) {
        // Nothing to copy: the destination keeps its own EXIF.
        const std::string unreadable = metadata.note(platform::kExifMetadata);
        promise.reject("ERROR", metadata.hasExif()
                                    ? "copyExif: the source's EXIF holds only its orientation, which is not copied"
                                    : "copyExif: " + (unreadable.empty() ? std::string("the source has no EXIF") : unreadable));
        return;
    }
    const bool written = rewriteWithExif(destinationPath, metadata, &error, &note);
    if (!note.empty()) noteSender()("copyExif: " + source + ": " + note);
    if (!written) {
        promise.reject("ERROR", "copyExif: " + error);
        return;
    }
    promise.resolve(destination);
}

}  // namespace ZAV
