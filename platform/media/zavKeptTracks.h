#pragma once
// What a new MPEG-4 movie made from an asset keeps of its tracks besides the picture:
// its sound tracks, in the order they are kept (the main one first), and the tracks that
// are neither picture nor sound (subtitles, timecodes, timed data) that an MPEG-4 file
// holds as they are; with the words that name a track to the user.

#include <memory>
#include <string>
#include <vector>

#include "platform/media/zavAsset.h"
#include "platform/media/zavAssetWriter.h"

namespace platform {

// The asset's sound tracks in the order a new movie has them: the default one (the
// first so marked) first, then the others in the file's order.
std::vector<std::shared_ptr<AssetTrack>> keptSoundTracks(Asset& asset);

// The asset's tracks that are neither video nor audio, in the file's order.
std::vector<std::shared_ptr<AssetTrack>> otherTracks(Asset& asset);

// Whether an MPEG-4 file holds such a track: subtitles the MPEG-4 muxer takes (mov_text,
// DVD subtitles), copied as they are, and a timecode (written as the picture's). Not
// other timed data (a camera's GPS or sensor track, say).
bool isOtherTrackHeldByMPEG4(const AssetTrack& track);

// The asset's subtitle tracks that an MPEG-4 file holds, in the file's order.
std::vector<std::shared_ptr<AssetTrack>> keptSubtitleTracks(Asset& asset);

// The asset's first timecode track, or null.
std::shared_ptr<AssetTrack> keptTimecodeTrack(Asset& asset);

// The container tags a new movie made from the asset has: the given ones, and the
// asset's (its date, place, title, camera...) of the keys not given (nor agreeing with
// one given: a date given replaces a phone's own date key too).
std::vector<MetadataItem> keptMetadata(Asset& asset, const std::vector<MetadataItem>& given = {});

// The track's language and name, for the track a new movie makes of it.
TrackLabels labelsOf(const AssetTrack& track);

// "the subtitle track 4" (its kind and track ID: video, audio, subtitle, timecode or data).
std::string trackName(const AssetTrack& track);
// "the subtitle track 4 of PATH (mov_text)": its name, its file and its codec (or, for
// data the codecs do not name, the file's code for it: "tmcd", "gpmd").
std::string trackDescription(const AssetTrack& track);

}  // namespace platform
