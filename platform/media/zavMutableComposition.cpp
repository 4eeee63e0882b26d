// Compositions: tracks made of segments of other assets' tracks, laid on one timeline.

#include "platform/media/zavMutableComposition.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// The source time at target time t inside the segment.
MediaTime sourceAt(const CompositionTrackSegment& s, const MediaTime& t) {
    // The durations are compared first so an unscaled segment maps by plain addition; otherwise
    // the offset is scaled by source/target. Example: source 0–4 s over target 10–12 s maps t = 11
    // s to 2 s.
    const MediaTime offset = t - s.target.start;
    if (s.source.duration == s.target.duration) return s.source.start + offset;
    const double ratio = s.source.duration.seconds() / s.target.duration.seconds();
    return s.source.start + multiplyByFloat64(offset, ratio);
}

// Splits the segment that strictly contains t into two at t.
void splitAt(std::vector<CompositionTrackSegment>& segs, const MediaTime& t) {
    // Segments are kept in target order and back to back; a t on a boundary or outside every
    // segment leaves the list unchanged, so callers can split without checking first.
    for (size_t i = 0; i < segs.size(); ++i) {
        CompositionTrackSegment& s = segs[i];
        if (!(s.target.start < t && t < s.target.end())) continue;
        // The tail keeps the same sourceTrack; a filler segment has source equal to target, so its
        // cut lands at t itself.
        CompositionTrackSegment tail = s;
        const MediaTime cut = sourceAt(s, t);
        tail.target = MediaTimeRange::fromStartToEnd(t, s.target.end());
        tail.source = MediaTimeRange::fromStartToEnd(cut, s.source.end());
        s.target = MediaTimeRange::fromStartToEnd(s.target.start, t);
        s.source = MediaTimeRange::fromStartToEnd(s.source.start, cut);
        // The tail goes right after its head so target order holds.
        segs.insert(segs.begin() + long(i) + 1, tail);
        return;
    }
}

MediaTime trackEnd(const std::vector<CompositionTrackSegment>& segs) {
    return segs.empty() ? MediaTime::zero() : segs.back().target.end();
}

void insertSegment(std::vector<CompositionTrackSegment>& segs, CompositionTrackSegment seg) {
    const MediaTime at = seg.target.start;
    const MediaTime end = trackEnd(segs);
    // A start past the end gets a trackless filler segment so the timeline stays contiguous;
    // otherwise the split puts a segment boundary exactly at at.
    if (at > end) {
        CompositionTrackSegment gap;
        gap.target = MediaTimeRange::fromStartToEnd(end, at);
        gap.source = gap.target;
        segs.push_back(gap);
    } else {
        splitAt(segs, at);
    }
    const MediaTime shift = seg.target.duration;
    size_t pos = segs.size();
    // Every segment starting at or after at moves later by the new duration, and the first such
    // index is where the new segment goes; with none, it is appended. Example: [0,5) [5,10) plus 3
    // s at 5 gives [0,5) [5,8) [8,13).
    for (size_t i = 0; i < segs.size(); ++i) {
        if (segs[i].target.start >= at) {
            if (pos == segs.size()) pos = i;
            segs[i].target.start = segs[i].target.start + shift;
        }
    }
    segs.insert(segs.begin() + long(pos), std::move(seg));
}

}  // namespace

bool CompositionTrack::insertTimeRange(const MediaTimeRange& range, const std::shared_ptr<AssetTrack>& track,
                                       MediaTime at, ErrorPtr* error) {
    // refuse writes the error only when the caller passed somewhere to put it, and always returns
    // false.
    auto refuse = [&](const std::string& message) {
        if (error) *error = makeMediaError(kMediaErrorInvalidArgument, message);
        return false;
    };
    if (!track) return refuse("no track to insert");
    if (track->mediaType() != m_mediaType) return refuse("the track's media type does not match");
    if (!range.isValid() || !range.duration.isNumeric() || range.duration.value <= 0)
        return refuse("invalid time range " + range.description());
    if (!at.isNumeric() || at < MediaTime::zero()) return refuse("invalid insertion time " + at.description());
    const MediaTimeRange whole = track->timeRange();
    // A little slack for durations rounded by the container.
    const MediaTime slack = MediaTime::make(1, 100);
    // The range's end may overrun the track's by up to MediaTime::make(1, 100); its start may not
    // precede the track's start.
    if (range.start < whole.start || range.end() > whole.end() + slack)
        return refuse("the range " + range.description() + " lies outside the track");
    CompositionTrackSegment seg;
    seg.sourceTrack = track;
    seg.source = range;
    // The target gets the source's duration, so inserted media plays at normal speed until
    // scaleTimeRange changes that.
    seg.target = MediaTimeRange{at, range.duration};
    // Validation runs before the lock; only the segment list is guarded.
    std::lock_guard<std::mutex> lock(m_mutex);
    insertSegment(m_segments, std::move(seg));
    return true;
}

void CompositionTrack::removeTimeRange(const MediaTimeRange& range) {
    if (!range.isValid() || !range.duration.isNumeric() || range.duration.value <= 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Splitting at both ends leaves each segment wholly inside or wholly outside the range.
    // Example: [0,10) minus [2,5) splits into [0,2) [2,5) [5,10), drops [2,5) and keeps [0,2)
    // [2,7).
    splitAt(m_segments, range.start);
    splitAt(m_segments, range.end());
    std::vector<CompositionTrackSegment> kept;
    for (auto& s : m_segments) {
        if (s.target.start >= range.start && s.target.end() <= range.end()) continue;
        if (s.target.start >= range.end()) s.target.start = s.target.start - range.duration;
        kept.push_back(s);
    }
    m_segments = std::move(kept);
}

void CompositionTrack::scaleTimeRange(const MediaTimeRange& range, MediaTime duration) {
    if (!range.isValid() || !range.duration.isNumeric() || range.duration.value <= 0) return;
    if (!duration.isNumeric() || duration.value <= 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    splitAt(m_segments, range.start);
    splitAt(m_segments, range.end());
    // Example: range [2,6) scaled to 8 s gives factor 2 and shift 4; segments [2,4) and [4,6)
    // become [2,6) and [6,10), and a segment starting at 6 moves to 10. Source ranges stay as they
    // were, so the playback speed changes.
    const double factor = duration.seconds() / range.duration.seconds();
    const MediaTime shift = duration - range.duration;
    MediaTime cursor = range.start;
    for (auto& s : m_segments) {
        if (s.target.start >= range.start && s.target.end() <= range.end()) {
            // Keep the track's own timescale where it can hold the new length.
            MediaTime d = multiplyByFloat64(s.target.duration, factor);
            // A segment that fills the whole range alone takes duration exactly, avoiding the
            // rounding of the float product.
            if (s.target.duration == range.duration) d = duration;
            s.target = MediaTimeRange{cursor, d};
            cursor = cursor + d;
        } else if (s.target.start >= range.end()) {
            s.target.start = s.target.start + shift;
        }
    }
}

std::vector<CompositionTrackSegment> CompositionTrack::segments() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy, so callers read it without holding the track's mutex.
    return m_segments;
}

MediaTimeRange CompositionTrack::timeRange() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return MediaTimeRange{MediaTime::zero(), trackEnd(m_segments)};
}

void CompositionTrack::setPreferredTransform(const AffineTransform& transform) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_transform = transform;
}

AffineTransform CompositionTrack::preferredTransform() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transform;
}

void CompositionTrack::setTimecode(const std::string& timecode, double frameRate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timecode = timecode;
    m_timecodeRate = frameRate;
}

std::string CompositionTrack::timecode() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timecode;
}

double CompositionTrack::timecodeRate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timecodeRate;
}

Size CompositionTrack::naturalSize() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Empty segments are skipped; with no sourced segment the size is Size{}.
    for (const auto& s : m_segments)
        if (s.sourceTrack) return s.sourceTrack->naturalSize();
    return Size{};
}

std::shared_ptr<MutableComposition> MutableComposition::create() {
    return std::shared_ptr<MutableComposition>(new MutableComposition());
}

std::shared_ptr<CompositionTrack> MutableComposition::addMutableTrack(MediaType type, int preferredTrackID) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int id = preferredTrackID;
    auto taken = [&](int candidate) {
        return std::any_of(m_tracks.begin(), m_tracks.end(),
                           [&](const std::shared_ptr<CompositionTrack>& t) { return t->trackID() == candidate; });
    };
    // The preferred id is used only when positive and free; otherwise the counter advances past
    // ids in use. Example: tracks 1 and 2 exist and preferredTrackID is 2, so the new track gets 3
    // and the counter is left at 4.
    if (id <= 0 || taken(id)) {
        while (taken(m_nextTrackID)) ++m_nextTrackID;
        id = m_nextTrackID++;
    }
    std::shared_ptr<CompositionTrack> track(new CompositionTrack());
    track->m_trackID = id;
    track->m_mediaType = type;
    m_tracks.push_back(track);
    return track;
}

void MutableComposition::removeTrack(const std::shared_ptr<CompositionTrack>& track) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Matches by pointer identity and removes every copy; the track object lives on as long as
    // callers still hold it.
    m_tracks.erase(std::remove(m_tracks.begin(), m_tracks.end(), track), m_tracks.end());
}

std::vector<std::shared_ptr<CompositionTrack>> MutableComposition::tracks() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tracks;
}

std::vector<std::shared_ptr<CompositionTrack>> MutableComposition::tracksWithMediaType(MediaType type) const {
    std::vector<std::shared_ptr<CompositionTrack>> out;
    // Filters a snapshot from tracks(), so the composition's mutex is not held while each track is
    // queried.
    for (auto& t : tracks())
        if (t->mediaType() == type) out.push_back(t);
    return out;
}

MediaTime MutableComposition::duration() const {
    MediaTime d = MediaTime::zero();
    // Each track locks its own mutex in timeRange; a composition with no tracks has duration zero.
    for (auto& t : tracks()) d = maximum(d, t->timeRange().end());
    return d;
}

Size MutableComposition::naturalSize() const {
    // Only the first video track is asked, so if it has no sourced segments the result is Size{}
    // even when a later video track has some.
    for (auto& t : tracksWithMediaType(MediaType::Video)) return t->naturalSize();
    return Size{};
}

}  // namespace platform
