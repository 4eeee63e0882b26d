// The photo library stand-in: assets by local identifier from a JSON manifest ({"assets": [{"id": ...,
// "file": ..., "mediaType": "image"|"video", "creationDate": "YYYY-MM-DDTHH:MM:SS[.fff][Z|+HH:MM]"}]}, files
// relative to the manifest), with image-data requests answered on a worker thread with progress steps.

#include "platform/host/zavPhotoLibrary.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/media/zavAsset.h"
#include "platform/files/zavFileOps.h"
#include "platform/json/zavJsonFields.h"
#include "platform/json/zavJsonLimits.h"

namespace platform {

// The form a creationDate must take, quoted in the message that refuses one of another form;
// parseISODate reads exactly this shape.
const char* const kISODateFormat = "YYYY-MM-DDTHH:MM:SS[.fff][Z|+HH:MM]";

// One library for the whole process, built on the first call; a function-local static is
// initialised once even when several threads call first.
PhotoLibrary& PhotoLibrary::shared() {
    static PhotoLibrary library;
    return library;
}

// The request queue finishes what is queued and joins its thread as it goes.
PhotoLibrary::~PhotoLibrary() = default;

// Image, video and album jobs all go onto this one request queue, and waitForRequests later queues
// an empty synchronous job onto it.
void PhotoLibrary::enqueue(std::function<void()> job) { m_requests.async(std::move(job)); }

namespace {

// 2024 and 2000 are leap years; 1900 is not, being divisible by 100 but not by 400.
bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m is 1-based and must lie in 1..12, because days[m - 1] has no bounds check; parseISODate checks
// the month before calling. daysInMonth(2024, 2) is 29, daysInMonth(2023, 2) is 28.
int daysInMonth(int y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

// Reads exactly n digits at text[pos], moving pos past them.
bool digits(const std::string& text, size_t& pos, size_t n, int& out) {
    // Too few characters left refuses before any read past the end; pos moves only on success.
    // "2024-01" at pos 0 with n 4 gives 2024 and pos 4.
    if (pos + n > text.size()) return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    pos += n;
    return true;
}

// One separator character; at the end of the text it refuses instead of reading past it.
bool literal(const std::string& text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

// Zero-padded for messages: twoDigits(7) is "07".
std::string twoDigits(int n) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%02d", n);
    return buf;
}

// fourDigits(999) is "0999", so a refused year prints in the form the manifest uses.
std::string fourDigits(int n) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%04d", n);
    return buf;
}

}  // namespace

// Seconds since the Unix epoch in UTC, fraction kept. A refusal leaves why empty when the text has
// another shape and non-empty when the shape is right but a field is out of range; loadManifest
// builds different messages from that difference.
std::optional<double> parseISODate(const std::string& text, std::string* why) {
    auto refuse = [&](const std::string& reason) -> std::optional<double> {
        if (why) *why = reason;
        return std::nullopt;
    };
    const std::string notADate;  // text of another form: no reason beyond that
    size_t pos = 0;
    // Fixed widths, so years run only from 0000 to 9999 and "24-1-1T..." is not a date.
    int y, mo, d, h, mi, s;
    if (!digits(text, pos, 4, y) || !literal(text, pos, '-') || !digits(text, pos, 2, mo) || !literal(text, pos, '-') ||
        !digits(text, pos, 2, d) || !literal(text, pos, 'T') || !digits(text, pos, 2, h) || !literal(text, pos, ':') ||
        !digits(text, pos, 2, mi) || !literal(text, pos, ':') || !digits(text, pos, 2, s))
        return refuse(notADate);
    // A fraction of a second, as JavaScript's toISOString writes (".000").
    double fraction = 0.0;
    // Any number of fraction digits is taken: ".5" and ".500" both give 0.5. A dot with no digit
    // after it is refused.
    if (pos < text.size() && text[pos] == '.') {
        const size_t start = ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        if (pos == start) return refuse(notADate);
        fraction = std::strtod(("0." + text.substr(start, pos - start)).c_str(), nullptr);
    }
    // The zone: "Z", an offset from UTC ("+02:00", "-05:30"), or none (UTC).
    int offsetSeconds = 0;
    if (pos < text.size() && text[pos] == 'Z') {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        // The sign is read before pos moves on; "-05:30" gives -(5 * 3600 + 30 * 60) = -19800
        // seconds.
        const int sign = text[pos++] == '-' ? -1 : 1;
        int oh, om;
        if (!digits(text, pos, 2, oh) || !literal(text, pos, ':') || !digits(text, pos, 2, om)) return refuse(notADate);
        // pos is now just past "+HH:MM", so substr(pos - 6) is the whole offset with its sign,
        // e.g. "+24:00".
        if (oh > 23 || om > 59) return refuse("the offset from UTC " + text.substr(pos - 6) + " is not a time of day");
        offsetSeconds = sign * (oh * 3600 + om * 60);
    }
    // Anything after the zone, such as a second zone or a space, refuses the whole text.
    if (pos != text.size()) return refuse(notADate);
    // Every field within its range: no date rolls over into the next.
    if (mo < 1 || mo > 12) return refuse("there is no month " + twoDigits(mo));
    // "2023-02-29" is refused as "2023-02 has no day 29"; 2024-02-29 passes.
    if (d < 1 || d > daysInMonth(y, mo))
        return refuse(fourDigits(y) + "-" + twoDigits(mo) + " has no day " + twoDigits(d));
    // A leap second (":60") is refused as well.
    if (h > 23 || mi > 59 || s > 59)
        return refuse(twoDigits(h) + ":" + twoDigits(mi) + ":" + twoDigits(s) + " is not a time of day");
    // timegm reads the fields as UTC, unlike mktime, which would apply the local zone; the offset
    // is then taken off. "2024-01-01T02:00:00+02:00" gives the UTC value of 02:00 minus 7200,
    // which is midnight UTC.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<double>(timegm(&tm)) - offsetSeconds + fraction;
}

std::optional<double> parseISODate(const std::string& text) { return parseISODate(text, nullptr); }

// The new list is built in full and swapped in only when every entry passes, so a refused manifest
// leaves the earlier assets in place; albums are not touched.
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
    // "lib/m.json" gives the base "lib" and "m.json" gives "."; relative asset files are joined to
    // this base.
    const size_t slash = manifestPath.rfind('/');
    const std::string base = slash == std::string::npos ? "." : manifestPath.substr(0, slash);
    std::vector<std::shared_ptr<PhotoAsset>> assets;
    size_t index = 0;
    for (const auto& a : manifest["assets"]) {
        const std::string where = "assets[" + std::to_string(index++) + "]: ";
        if (!a.is_object()) return refuse(where + "an asset must be an object");
        // mediaType is "image" when absent. A missing id or file gets past these typed reads,
        // which is why the presence check follows.
        std::string id, file, type = "image", date;
        if (!readJsonMember(a, "id", where, id, &why) || !readJsonMember(a, "file", where, file, &why) ||
            !readJsonMember(a, "mediaType", where, type, &why) || !readJsonMember(a, "creationDate", where, date, &why))
            return refuse(why);
        if (!a.contains("id") || !a.contains("file"))
            return refuse(where + "every asset needs \"id\" and \"file\" strings");
        if (type != "image" && type != "video")
            return refuse(where + "asset \"" + cutForMessage(id, 80) + "\": \"mediaType\" must be \"image\" or \"video\", got " +
                          cutForMessage(a["mediaType"].dump(), 80));
        auto asset = std::make_shared<PhotoAsset>();
        asset->localIdentifier = id;
        // A file starting with '/' is kept as given; any other is taken relative to the manifest's
        // folder.
        asset->path = !file.empty() && file[0] == '/' ? file : base + "/" + file;
        asset->mediaType = type == "video" ? PhotoMediaType::Video : PhotoMediaType::Image;
        // An empty reason means the text has another shape (a type-mismatch message naming the
        // expected form); a non-empty one means the shape is right but the date cannot exist.
        if (a.contains("creationDate")) {
            std::string impossible;
            asset->creationDate = parseISODate(date, &impossible);
            const std::string named = where + "asset \"" + cutForMessage(id, 80) + "\": ";
            if (!asset->creationDate && impossible.empty())
                return refuse(jsonMemberMismatch(named, "creationDate", std::string("a date ") + kISODateFormat,
                                                 a["creationDate"]));
            if (!asset->creationDate)
                return refuse(named + "\"creationDate\" " + cutForMessage(a["creationDate"].dump(), 80) +
                              " is no real date: " + impossible);
        }
        assets.push_back(asset);
    }
    // The mutex is held only for the swap, not while the file is read and parsed.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_assets = std::move(assets);
    return true;
}

// Paths in manifest order, copied under the lock so callers never hold it.
std::vector<std::string> PhotoLibrary::assetFiles() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> files;
    for (const auto& asset : m_assets) files.push_back(asset->path);
    return files;
}

void PhotoLibrary::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_assets.clear();
    m_albums.clear();
}

// The result follows the order of ids, not the manifest. Unknown ids are skipped, so the result
// can be shorter; an id given twice yields its asset twice; when the manifest repeats an
// identifier, its first asset wins.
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

// A null asset throws before any number is taken. The number comes from a counter read and bumped
// under the mutex; the handler runs later on the request queue.
int PhotoLibrary::requestImageDataForAsset(const std::shared_ptr<PhotoAsset>& asset, const ImageRequestOptions& options,
                                           ImageDataHandler handler) {
    if (!asset) throw PhotoLibraryError("requestImageDataForAsset: the asset is nil");
    std::lock_guard<std::mutex> lock(m_mutex);
    const int request = m_nextRequest++;
    // All four progress steps, ending at 1.0, are reported before the file is read, so 1.0 comes
    // before the data.
    enqueue([asset, options, handler = std::move(handler)] {
        if (options.progressHandler)
            for (double p : {0.25, 0.5, 0.75, 1.0}) options.progressHandler(p);
        auto data = std::make_shared<std::vector<uint8_t>>();
        // A failed read hands over a null pointer, not an empty buffer, so an empty file and a
        // missing one can be told apart.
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
        // An image asset gives the handler a null movie.
        if (asset->mediaType == PhotoMediaType::Video) movie = Asset::create(asset->path, true);
        if (handler) handler(movie);
    });
    return request;
}

void PhotoLibrary::addAssetToAlbum(const std::string& title, const std::shared_ptr<PhotoAsset>& asset,
                                   std::function<void(bool)> completion) {
    // The job captures this; the destructor lets the queue finish its jobs first.
    enqueue([this, title, asset, completion = std::move(completion)] {
        bool done = false;
        // A null asset or an empty title stores nothing and completes with false. An album is
        // created by its first add, albums are found by a linear search in creation order, and
        // adding the same asset twice lists its id twice.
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

// An unknown title gives an empty list, the same as an album with no assets.
std::vector<std::string> PhotoLibrary::albumAssets(const std::string& title) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& a : m_albums)
        if (a.first == title) return a.second;
    return {};
}

// The empty job is run synchronously on the request queue.
void PhotoLibrary::waitForRequests() { m_requests.sync([] {}); }

}  // namespace platform
