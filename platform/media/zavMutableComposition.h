#pragma once
// Compositions: tracks made of segments of other assets' tracks, laid on one
// timeline. Inserting shifts the later media of the track; removing closes the
// gap; scaling a range stretches or squeezes its segments (audio is then
// resampled by the export: pitch follows speed). An export session renders a
// composition into a file.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/zavAsset.h"
#include "platform/media/zavMediaError.h"
#include "platform/media/zavMediaTime.h"

namespace platform {

// A piece of a composition track: the source range of a track (none: an empty
// range) shown over the target range. When the durations differ the media plays
// at the speed source duration / target duration.
struct CompositionTrackSegment {
    std::shared_ptr<AssetTrack> sourceTrack;
    MediaTimeRange source;
    MediaTimeRange target;

    bool isEmpty() const { return !sourceTrack; }
};

class CompositionTrack {
public:
    int trackID() const { return m_trackID; }
    MediaType mediaType() const { return m_mediaType; }

    // Inserts the range of the track (of the same media type) at the time; the
    // media at and after it moves later by the range's duration. A time past the
    // end leaves an empty segment before the new one. False with an error for a
    // wrong media type, a range outside the track or invalid times.
    bool insertTimeRange(const MediaTimeRange& range, const std::shared_ptr<AssetTrack>& track, MediaTime at,
                         ErrorPtr* error = nullptr);
    // Removes the range; later media moves earlier.
    void removeTimeRange(const MediaTimeRange& range);
    // The media in the range now lasts the new duration; later media moves.
    // Non-numeric or non-positive durations are ignored.
    void scaleTimeRange(const MediaTimeRange& range, MediaTime duration);

    std::vector<CompositionTrackSegment> segments() const;
    // Start 0, the end of the last segment.
    MediaTimeRange timeRange() const;

    void setPreferredTransform(const AffineTransform& transform);
    AffineTransform preferredTransform() const;
    // Video: the timecode of its first frame and the frames a second it counts (a
    // source's timecode track, where its times still hold); empty for none.
    void setTimecode(const std::string& timecode, double frameRate);
    std::string timecode() const;
    double timecodeRate() const;
    // The natural size of the first non-empty segment's source.
    Size naturalSize() const;

private:
    friend class MutableComposition;
    CompositionTrack() = default;
    int m_trackID = 0;
    MediaType m_mediaType = MediaType::Video;
    mutable std::mutex m_mutex;
    std::vector<CompositionTrackSegment> m_segments;
    AffineTransform m_transform;
    std::string m_timecode;
    double m_timecodeRate = 0.0;
};

class MutableComposition {
public:
    static std::shared_ptr<MutableComposition> create();

    // A new empty track; preferredTrackID 0 (invalid) picks the next free id.
    std::shared_ptr<CompositionTrack> addMutableTrack(MediaType type, int preferredTrackID = 0);
    void removeTrack(const std::shared_ptr<CompositionTrack>& track);
    std::vector<std::shared_ptr<CompositionTrack>> tracks() const;
    std::vector<std::shared_ptr<CompositionTrack>> tracksWithMediaType(MediaType type) const;
    // The end of the longest track.
    MediaTime duration() const;
    // The first video track's natural size.
    Size naturalSize() const;

private:
    MutableComposition() = default;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<CompositionTrack>> m_tracks;
    int m_nextTrackID = 1;
};

}  // namespace platform
