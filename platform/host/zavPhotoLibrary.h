#pragma once
// The photo library stand-in: assets by local identifier from a JSON manifest
// ({"assets": [{"id": ..., "file": ..., "mediaType": "image"|"video",
// "creationDate": a date, see parseISODate}]}, files relative to the manifest),
// with image-data requests answered on a worker thread with progress steps.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dispatch/zavSerialQueue.h"

namespace platform {

enum class PhotoMediaType { Unknown = 0, Image = 1, Video = 2 };

class Asset;

struct PhotoAsset {
    std::string localIdentifier;
    std::string path;                    // the file behind the asset
    PhotoMediaType mediaType = PhotoMediaType::Unknown;
    std::optional<double> creationDate;  // seconds since 1970 (UTC)
};

struct ImageRequestOptions {
    int deliveryMode = 0;  // 1: high quality
    int resizeMode = 0;    // 2: exact
    bool networkAccessAllowed = false;
    bool synchronous = false;
    // Called with progress from 0 to 1 on the worker thread.
    std::function<void(double progress)> progressHandler;
};

struct VideoRequestOptions {
    int deliveryMode = 0;  // 1: high quality
    bool networkAccessAllowed = false;
    // Called with progress from 0 to 1 on the worker thread.
    std::function<void(double progress)> progressHandler;
};

// Raised by a request made with no asset, as the platform's library does.
class PhotoLibraryError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class PhotoLibrary {
public:
    // Receives the file's bytes (null when it could not be read).
    using ImageDataHandler = std::function<void(std::shared_ptr<const std::vector<uint8_t>> data)>;

    static PhotoLibrary& shared();
    ~PhotoLibrary();

    // Replaces the assets with those of a manifest; false with a reason when it is unreadable.
    bool loadManifest(const std::string& manifestPath, std::string* error);
    void clear();
    // The files of every asset, as the manifest named them.
    std::vector<std::string> assetFiles() const;

    // The assets with these identifiers, in the order asked, skipping unknown ones.
    std::vector<std::shared_ptr<PhotoAsset>> fetchAssetsWithLocalIdentifiers(const std::vector<std::string>& ids) const;

    // Answers on a worker thread: progress steps when a progress handler is set, then the
    // data. Throws PhotoLibraryError for a null asset. Returns a request number.
    int requestImageDataForAsset(const std::shared_ptr<PhotoAsset>& asset, const ImageRequestOptions& options,
                                 ImageDataHandler handler);
    // Receives the movie of a video asset (null for an asset that is not a video).
    using VideoHandler = std::function<void(std::shared_ptr<Asset> asset)>;
    // Answers on a worker thread like image-data requests, with the movie of the asset's
    // file. Throws PhotoLibraryError for a null asset. Returns a request number.
    int requestAVAssetForVideo(const std::shared_ptr<PhotoAsset>& asset, const VideoRequestOptions& options,
                               VideoHandler handler);
    // Album changes, performed on the library's worker: adds the asset to the first album
    // with this title, or to a new album of that title; the completion (may be empty)
    // gets whether the change was made.
    void addAssetToAlbum(const std::string& title, const std::shared_ptr<PhotoAsset>& asset,
                         std::function<void(bool)> completion);
    // The identifiers of the assets in the first album with this title.
    std::vector<std::string> albumAssets(const std::string& title) const;

    // Waits until every request made so far has answered.
    void waitForRequests();
    // The queue that answers requests and makes album changes, one at a time and in order.
    SerialQueue& requestQueue() { return m_requests; }

private:
    PhotoLibrary() = default;
    // Queues a job on the request queue (which reports an exception a job throws).
    void enqueue(std::function<void()> job);

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<PhotoAsset>> m_assets;
    std::vector<std::pair<std::string, std::vector<std::string>>> m_albums;  // title, asset identifiers
    int m_nextRequest = 1;

    SerialQueue m_requests{"photo library"};
};

// How a manifest writes a date: "2021-06-07T08:09:10Z", with a fraction of a second
// ("2021-06-07T08:09:10.250Z") and an offset from UTC ("2021-06-07T10:09:10+02:00")
// where wanted; without a zone the time is UTC.
extern const char* const kISODateFormat;  // "YYYY-MM-DDTHH:MM:SS[.fff][Z|+HH:MM]"

// Parses a date written as above into seconds since 1970 (UTC). None for text of
// another form (why left empty) and for a date or time that does not exist, such as
// February 30th, 24:00 or a 60th second (why says what is wrong).
std::optional<double> parseISODate(const std::string& text, std::string* why);
std::optional<double> parseISODate(const std::string& text);

}  // namespace platform
