// What a new MPEG-4 movie made from an asset keeps of its tracks besides the picture, and the words that name a
// track.

#include "platform/media/zavKeptTracks.h"

#include <algorithm>

namespace platform {

namespace {

// The last of a track's format descriptions stands for its codec in every test below; null when
// the track lists none.
std::shared_ptr<const FormatDescription> lastTrackDescription(const AssetTrack& track) {
    const auto descriptions = track.formatDescriptions();
    return descriptions.empty() ? nullptr : descriptions.back();
}

// Only a track of the Other media type counts, and only when that last description has the codec
// tag "tmcd"; a text track with the same tag is not a timecode.
bool isTimecode(const AssetTrack& track) {
    const auto description = lastTrackDescription(track);
    return track.mediaType() == MediaType::Other && description && description->codecTag() == "tmcd";
}

}  // namespace

std::vector<std::shared_ptr<AssetTrack>> keptSoundTracks(Asset& asset) {
    std::vector<std::shared_ptr<AssetTrack>> tracks = asset.tracksWithMediaType(MediaType::Audio);
    // The first track marked default is chosen; rotating [begin, main, main + 1) moves it to the
    // front and shifts the tracks before it one place back in their order, so [A, B, C*, D]
    // becomes [C, A, B, D]. With no default track, the file's order stands.
    const auto main = std::find_if(tracks.begin(), tracks.end(), [](const auto& t) { return t->isDefault(); });
    if (main != tracks.end()) std::rotate(tracks.begin(), main, main + 1);
    return tracks;
}

std::vector<std::shared_ptr<AssetTrack>> otherTracks(Asset& asset) {
    std::vector<std::shared_ptr<AssetTrack>> tracks;
    for (auto& t : asset.tracks())
        if (t->mediaType() != MediaType::Video && t->mediaType() != MediaType::Audio) tracks.push_back(t);
    return tracks;
}

// A timecode track is held only when it reports a non-empty timecode; any other track is held only
// when it is Text and its description says the MPEG-4 muxer takes it, so timed data always gives
// false.
bool isOtherTrackHeldByMPEG4(const AssetTrack& track) {
    if (isTimecode(track)) return !track.timecode().empty();
    const auto description = lastTrackDescription(track);
    return track.mediaType() == MediaType::Text && description && description->isHeldByMPEG4();
}

std::vector<std::shared_ptr<AssetTrack>> keptSubtitleTracks(Asset& asset) {
    std::vector<std::shared_ptr<AssetTrack>> tracks;
    for (auto& t : asset.tracksWithMediaType(MediaType::Text))
        if (isOtherTrackHeldByMPEG4(*t)) tracks.push_back(t);
    return tracks;
}

// The first timecode track that reports a timecode wins; one with an empty timecode is skipped,
// and a later track may be returned instead.
std::shared_ptr<AssetTrack> keptTimecodeTrack(Asset& asset) {
    for (auto& t : asset.tracksWithMediaType(MediaType::Other))
        if (isTimecode(*t) && isOtherTrackHeldByMPEG4(*t)) return t;
    return nullptr;
}

// Every given item is kept, duplicates included. An asset item is appended, in the asset's order,
// only when no given key agrees with its key.
std::vector<MetadataItem> keptMetadata(Asset& asset, const std::vector<MetadataItem>& given) {
    std::vector<MetadataItem> items = given;
    for (const auto& item : asset.metadata()) {
        const bool replaced = std::any_of(given.begin(), given.end(), [&](const MetadataItem& g) {
            return metadataKeysAgree(g.key, item.key);
        });
        if (!replaced) items.push_back(item);
    }
    return items;
}

TrackLabels labelsOf(const AssetTrack& track) { return TrackLabels{track.language(), track.title()}; }

// Other splits into "timecode" or "data" by the same test that keptTimecodeTrack uses.
std::string trackName(const AssetTrack& track) {
    const char* kind = "data";
    switch (track.mediaType()) {
        case MediaType::Video: kind = "video"; break;
        case MediaType::Audio: kind = "audio"; break;
        case MediaType::Text: kind = "subtitle"; break;
        case MediaType::Other: kind = isTimecode(track) ? "timecode" : "data"; break;
    }
    return std::string("the ") + kind + " track " + std::to_string(track.trackID());
}

std::string trackDescription(const AssetTrack& track) {
    auto asset = track.asset();
    auto description = lastTrackDescription(track);
    std::string codec = description ? description->codecName() : std::string();
    // When the codec has no useful name (empty, "none" or "bin_data"), the description's tag
    // replaces it if there is one. With neither, "unknown" is written. A track with no asset is
    // named as of "the source".
    if (description && (codec.empty() || codec == "none" || codec == "bin_data") && !description->codecTag().empty())
        codec = description->codecTag();
    return trackName(track) + " of " + (asset ? asset->path() : std::string("the source")) + " (" +
           (codec.empty() ? std::string("unknown") : codec) + ")";
}

}  // namespace platform
