#pragma once
// Metadata items: a common key and a string value, stored in MPEG-4 files as
// the container's tags. Keys and their tags:
//   "title" -> title, "artist" -> artist, "comment" -> comment, "date" -> date,
//   "creationDate" -> creation_time, "location" -> location (ISO 6709 text),
//   "software" -> software (read also from encoder, when there is no software tag),
//   "make" -> com.apple.quicktime.make, "model" -> com.apple.quicktime.model (the camera's
//   maker and model, as phones write them; read also from make, model,
//   com.android.manufacturer and com.android.model), and location is read also from
//   com.apple.quicktime.location.ISO6709.
// The file keeps the tags under their own names (QuickTime metadata keys), so
// that every one of them comes back as written.
// Items with other keys are skipped when writing, with a log line.

#include <string>
#include <vector>

#include "platform/media/zavMediaTime.h"

namespace platform {

extern const char* const kMetadataKeyTitle;         // "title"
extern const char* const kMetadataKeyArtist;        // "artist"
extern const char* const kMetadataKeyComment;       // "comment"
extern const char* const kMetadataKeyDate;          // "date"
extern const char* const kMetadataKeyCreationDate;  // "creationDate"
extern const char* const kMetadataKeyLocation;      // "location"
extern const char* const kMetadataKeySoftware;      // "software"
extern const char* const kMetadataKeyMake;          // "make"
extern const char* const kMetadataKeyModel;         // "model"

struct MetadataItem {
    std::string key;
    std::string value;
};

inline bool operator==(const MetadataItem& a, const MetadataItem& b) { return a.key == b.key && a.value == b.value; }

// A chapter of a movie: where it starts and ends on the movie's timeline, and its title.
struct Chapter {
    MediaTime start;
    MediaTime end;
    std::string title;
};

// The container tag for a key; empty for keys that have none.
std::string containerTagForMetadataKey(const std::string& key);
// The key for a container tag (case-insensitive); empty for tags without one.
std::string metadataKeyForContainerTag(const std::string& tag);
// The first item with the key, or null.
const MetadataItem* findMetadataItem(const std::vector<MetadataItem>& items, const std::string& key);

}  // namespace platform
