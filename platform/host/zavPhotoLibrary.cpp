// The photo library stand-in: assets by local identifier from a JSON manifest ({"assets": [{"id": ...,
// "file": ..., "mediaType": "image"|"video", "creationDate": "YYYY-MM-DDTHH:MM:SSZ"}]}, files relative to the
// manifest), with image-data requests answered on a worker thread with progress steps.

#include "zavPhotoLibrary.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "zavAsset.h"
#include "zavFileOps.h"
#include "zavJsonFields.h"
#include "zavJsonLimits.h"

namespace platform {

PhotoLibrary& PhotoLibrary::shared() {
    static PhotoLibrary library;
    return library;
}

// The request queue finishes what is queued and joins its thread as it goes.
PhotoLibrary::~PhotoLibrary() = default;

void PhotoLibrary::enqueue(std::function<void()> job) { m_requests.async(std::move(job)); }

std::optional<double> parseISODate(const std::string& text) {
    int y, mo, d, h, mi, s;
    char tail[8] = {0};
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%7s", &y, &mo, &d, &h, &mi, &s, tail);
    if (n < 6 || (n == 7 && std::string(tail) != "Z")) return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || h < 0 || mi < 0 || s < 0)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<double>(timegm(&tm));
}

bool PhotoLibrary::loadManifest(const std::string& manifestPath, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readFile(manifestPath, bytes, error)) return false;
    // Every refusal names the manifest, the entry and key, and what is wrong with it.
    auto refuse = [&](const std::string& why) {
        if (error) *error = manifestPath + ": " + why;
        return false;
    };
    Json manifest;
    std::string why;
    if (!parseJsonLimited(std::string(bytes.begin(), bytes.end()), manifest, &why)) return refuse(why);
    if (!manifest.is_object() || !manifest.contains("assets") || !manifest["assets"].is_array())
        return refuse("expected {\"assets\": [...]}");
    const size_t slash = manifestPath.rfind('/');
    const std::string base = slash == std::string::npos ? "." : manifestPath.substr(0, slash);
    std::vector<std::shared_ptr<PhotoAsset>> assets;
    size_t index = 0;
    for (const auto& a : manifest["assets"]) {
        const std::string where = "assets[" + std::to_string(index++) + "]: ";
        if (!a.is_object()) return refuse(where + "an asset must be an object");
        std::string id, file, type = "image", date;
        if (!readJsonMember(a, "id", where, id, &why) || !readJsonMember(a, "file", where, file, &why) ||
            !readJsonMember(a, "mediaType", where, type, &why) || !readJsonMember(a, "creationDate", where, date, &why))
            return refuse(why);
        if (!a.contains("id") || !a.contains("file"))
            return refuse(where + "every asset needs \"id\" and \"file\" strings");
        auto asset = std::make_shared<PhotoAsset>();
        asset->localIdentifier = id;
        asset->path = !file.empty() && file[0] == '/' ? file : base + "/" + file;
        asset->mediaType = type == "video"   ? PhotoMediaType::Video
                           : type == "image" ? PhotoMediaType::Image
                                             : PhotoMediaType::Unknown;
        if (a.contains("creationDate")) {
            asset->creationDate = parseISODate(date);
            if (!asset->creationDate)
                return refuse(
                    jsonMemberMismatch(where, "creationDate", "a date YYYY-MM-DDTHH:MM:SSZ", a["creationDate"]));
        }
        assets.push_back(asset);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_assets = std::move(assets);
    return true;
}

void PhotoLibrary::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_assets.clear();
    m_albums.clear();
}

std::vector<std::shared_ptr<PhotoAsset>> PhotoLibrary::fetchAssetsWithLocalIdentifiers(
    const std::vector<std::string>& ids) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::shared_ptr<PhotoAsset>> found;
    for (const std::string& id : ids)
        for (const auto& a : m_assets)
            if (a->localIdentifier == id) {
                found.push_back(a);
                break;
            }
    return found;
}

int PhotoLibrary::requestImageDataForAsset(const std::shared_ptr<PhotoAsset>& asset, const ImageRequestOptions& options,
                                           ImageDataHandler handler) {
    if (!asset) throw PhotoLibraryError("requestImageDataForAsset: the asset is nil");
    std::lock_guard<std::mutex> lock(m_mutex);
    const int request = m_nextRequest++;
    enqueue([asset, options, handler = std::move(handler)] {
        if (options.progressHandler)
            for (double p : {0.25, 0.5, 0.75, 1.0}) options.progressHandler(p);
        auto data = std::make_shared<std::vector<uint8_t>>();
        if (!readFile(asset->path, *data, nullptr)) data.reset();
        if (handler) handler(data);
    });
    return request;
}

int PhotoLibrary::requestAVAssetForVideo(const std::shared_ptr<PhotoAsset>& asset, const VideoRequestOptions& options,
                                         VideoHandler handler) {
    if (!asset) throw PhotoLibraryError("requestAVAssetForVideo: the asset is nil");
    std::lock_guard<std::mutex> lock(m_mutex);
    const int request = m_nextRequest++;
    enqueue([asset, options, handler = std::move(handler)] {
        if (options.progressHandler)
            for (double p : {0.25, 0.5, 0.75, 1.0}) options.progressHandler(p);
        std::shared_ptr<Asset> movie;
        if (asset->mediaType == PhotoMediaType::Video) movie = Asset::create(asset->path, true);
        if (handler) handler(movie);
    });
    return request;
}

void PhotoLibrary::addAssetToAlbum(const std::string& title, const std::shared_ptr<PhotoAsset>& asset,
                                   std::function<void(bool)> completion) {
    enqueue([this, title, asset, completion = std::move(completion)] {
        bool done = false;
        if (asset && !title.empty()) {
            std::lock_guard<std::mutex> inner(m_mutex);
            auto album = std::find_if(m_albums.begin(), m_albums.end(), [&](const auto& a) { return a.first == title; });
            if (album == m_albums.end()) album = m_albums.insert(m_albums.end(), {title, {}});
            album->second.push_back(asset->localIdentifier);
            done = true;
        }
        if (completion) completion(done);
    });
}

std::vector<std::string> PhotoLibrary::albumAssets(const std::string& title) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& a : m_albums)
        if (a.first == title) return a.second;
    return {};
}

void PhotoLibrary::waitForRequests() { m_requests.sync([] {}); }

}  // namespace platform
