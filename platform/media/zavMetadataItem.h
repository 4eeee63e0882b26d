#pragma once
// Metadata items: a common key and a string value, stored in MPEG-4 files as
// the container's tags. Keys and their tags:
//   "title" -> title, "artist" -> artist, "comment" -> comment, "date" -> date,
//   "creationDate" -> creation_time, "location" -> location (ISO 6709 text),
//   "software" -> software (read also from encoder, when there is no software tag),
//   "make" -> com.apple.quicktime.make, "model" -> com.apple.quicktime.model (the camera's
//   maker and model, as phones write them; read also from make, model,
//   com.android.manufacturer and com.android.model), and a phone's own QuickTime keys
//   under their names: com.apple.quicktime.creationdate (the date with its time zone),
//   com.apple.quicktime.location.ISO6709 (the place with its altitude, as the phone
//   wrote it) and com.apple.quicktime.software.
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
// The key of a name a user gives a tag by: a key, or a tag it is written or read as
// (case-insensitive); empty for a name of neither.
std::string metadataKeyForName(const std::string& name);
// The tags the keys are written as ("title, artist, ..."), for messages.
std::string writtenMetadataTags();
// Whether two keys tell the same (the date, the place, the software: a phone's QuickTime
// key and the common one), so that an item given for one replaces the other's.
bool metadataKeysAgree(const std::string& a, const std::string& b);

}  // namespace platform
