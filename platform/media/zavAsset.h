#pragma once
// Assets: a movie or sound file probed with libavformat, and its tracks.
//
// Values are loaded by key, asynchronously: loadValuesAsynchronously starts a
// load on the process's worker pool (loads may nest: a handler may start and wait
// for another load) and calls the handler there once every key asked for is loaded
// or failed; statusOfValue tells each key's status and the error of a failed
// one. Keys of an asset: "tracks", "duration", "metadata", "playable",
// "readable", "naturalSize", "preferredTransform"; of a track additionally
// "timeRange", "nominalFrameRate", "estimatedDataRate", "formatDescriptions".
// Unknown keys fail.
//
// The accessors return the loaded values; called before a load they probe the
// file on the calling thread (so they are always safe, and cheap once loaded).
// An unreadable file gives no tracks, an invalid duration and empty metadata.
//
// Times: a track's time range starts at 0: the first presentation time of the
// file is the origin of the asset's timeline, and every track's range ends where
// its last sample ends on that timeline.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/image/zavBitmapContext.h"
#include "platform/media/zavFormatDescription.h"
#include "platform/media/zavMediaError.h"
#include "platform/media/zavMediaTime.h"
#include "platform/media/zavMetadataItem.h"
#include "platform/image/zavPlatformImage.h"

namespace platform {

enum class KeyValueStatus { Unknown = 0, Loading = 1, Loaded = 2, Failed = 3, Cancelled = 4 };

class Asset;

class AssetTrack : public std::enable_shared_from_this<AssetTrack> {
public:
    // The asset (null when it is gone).
    std::shared_ptr<Asset> asset() const { return m_asset.lock(); }
    // The track's number: its place among the file's streams, counted from 1 (ffprobe's
    // order; a container's own ids may repeat one, cover art has none).
    int trackID() const { return m_trackID; }
    // The libavformat stream index in the file.
    int streamIndex() const { return m_streamIndex; }
    MediaType mediaType() const { return m_mediaType; }

    // Video: the coded size in pixels (before the preferred transform); (0, 0) for audio.
    Size naturalSize() const { return m_naturalSize; }
    // Video and timecode: frames per second (average); 0 when unknown and for audio.
    float nominalFrameRate() const { return m_frameRate; }
    // Bits per second (the stream's bit rate, else bytes x 8 / duration).
    float estimatedDataRate() const { return m_dataRate; }
    // The display matrix as an affine transform (a, b, c, d from the matrix;
    // translation places the turned picture at the origin); identity when none.
    AffineTransform preferredTransform() const { return m_transform; }
    // From the asset's origin (0) to the end of the track's last sample: a track that
    // starts after the origin (sound that starts late) has its lead in its range, so
    // that the range holds every one of its samples.
    MediaTimeRange timeRange() const { return m_timeRange; }
    // The track's time scale (the stream's time base denominator).
    int32_t naturalTimeScale() const { return m_timeScale; }
    // Whether the file marks it as the one of its kind to play (of sound tracks, the main one).
    bool isDefault() const { return m_isDefault; }
    // A video track that holds one still picture shown beside the movie (cover art), not
    // a picture that plays: it is never a movie's main picture.
    bool isAttachedPicture() const { return m_isAttachedPicture; }
    // The track's language (ISO 639-2, "eng"); empty when the file states none ("und").
    const std::string& language() const { return m_language; }
    // The track's name as the file gives it (its title, else its handler's name); empty when none.
    const std::string& title() const { return m_title; }
    // Video: whether its decoding starts before its first frame shown, with frames that are
    // decoded but never shown (a clip trimmed between key frames, by an edit list).
    bool hasHiddenLeadIn() const { return m_hasHiddenLeadIn; }
    // The text track that holds the movie's chapter titles (Asset::chapters), not a track of its own.
    bool holdsChapters() const { return m_holdsChapters; }
    // A timecode track: the timecode of its first frame ("01:02:03:04"), counted at its
    // nominalFrameRate; empty for other tracks.
    const std::string& timecode() const { return m_timecode; }
    std::vector<std::shared_ptr<const FormatDescription>> formatDescriptions() const { return m_descriptions; }
    // Number of frames (video) or packets counted by the container, 0 when unknown.
    int64_t sampleCount() const { return m_sampleCount; }
    // Where the track's own media stops in a file cut short (see Asset::dataEndTime): the
    // time of its first sample missing from the file; invalid when none is missing.
    MediaTime dataEndTime() const { return m_dataEnd; }

    void loadValuesAsynchronously(const std::vector<std::string>& keys, std::function<void()> handler);
    KeyValueStatus statusOfValue(const std::string& key, ErrorPtr* error = nullptr) const;

private:
    friend class Asset;
    AssetTrack() = default;
    std::weak_ptr<Asset> m_asset;
    int m_trackID = 0;
    int m_streamIndex = -1;
    MediaType m_mediaType = MediaType::Other;
    Size m_naturalSize;
    float m_frameRate = 0.0f;
    float m_dataRate = 0.0f;
    AffineTransform m_transform;
    MediaTimeRange m_timeRange = MediaTimeRange::zero();
    int32_t m_timeScale = 0;
    bool m_isDefault = false;
    bool m_isAttachedPicture = false;
    bool m_holdsChapters = false;
    bool m_hasHiddenLeadIn = false;
    std::string m_language;
    std::string m_title;
    std::string m_timecode;
    int64_t m_sampleCount = 0;
    MediaTime m_dataEnd = MediaTime::invalid();
    std::vector<std::shared_ptr<const FormatDescription>> m_descriptions;
};

class Asset : public std::enable_shared_from_this<Asset> {
public:
    // An asset over the file; never null (a missing or unreadable file shows in
    // the statuses of its keys). preferPreciseDurationAndTiming is accepted for
    // the callers' sake: durations are always those the container states.
    static std::shared_ptr<Asset> create(const std::string& path, bool preferPreciseDurationAndTiming = false);

    const std::string& path() const { return m_path; }

    void loadValuesAsynchronously(const std::vector<std::string>& keys, std::function<void()> handler);
    KeyValueStatus statusOfValue(const std::string& key, ErrorPtr* error = nullptr) const;

    // Every track, in the file's order.
    std::vector<std::shared_ptr<AssetTrack>> tracks();
    // The tracks of the type in the file's order; but video: the tracks that play, the main
    // one first (mainVideoTrack), then the others in the file's order. Cover art (an
    // attached picture) is in tracks() only.
    std::vector<std::shared_ptr<AssetTrack>> tracksWithMediaType(MediaType type);
    // The movie's main picture: of the video tracks that play, the one marked the default
    // that has the most pixels, else the one with the most pixels; the first of equals (as
    // FFmpeg's own tool chooses, but never cover art). Null when the file has none.
    std::shared_ptr<AssetTrack> mainVideoTrack();
    // The movie's chapters, in order of their start (empty when it has none).
    std::vector<Chapter> chapters();
    // The container's duration; invalid when the file cannot be read.
    MediaTime duration();
    // The first video track's natural size with its transform applied (absolute values).
    Size naturalSize();
    AffineTransform preferredTransform();
    // Container tags mapped to metadata items (see zavMetadataItem.h).
    std::vector<MetadataItem> metadata();
    bool isReadable();
    // Why the file could not be read, or null.
    ErrorPtr loadError();
    // Where the file's media stops when it holds less than its index lists (a
    // file cut short, by a copy or a download that did not finish): the asset
    // time of the first sample missing from it. Invalid when nothing is missing.
    MediaTime dataEndTime();

    // Waits for and returns the probe result (probing on the calling thread when nobody has yet).
    void ensureLoaded();

private:
    friend class AssetTrack;
    explicit Asset(std::string path) : m_path(std::move(path)) {}
    void probe();
    KeyValueStatus statusOfKey(const std::string& key, bool trackKey, ErrorPtr* error) const;
    void startLoad(std::vector<std::string> keys, std::function<void()> handler, std::shared_ptr<void> keepAlive);

    std::string m_path;
    mutable std::mutex m_mutex;
    bool m_loaded = false;
    bool m_loading = false;
    ErrorPtr m_error;
    std::vector<std::shared_ptr<AssetTrack>> m_tracks;
    MediaTime m_duration;
    MediaTime m_dataEnd;
    std::vector<MetadataItem> m_metadata;
    std::vector<Chapter> m_chapters;
    std::shared_ptr<std::mutex> m_probeMutex = std::make_shared<std::mutex>();
};

}  // namespace platform
