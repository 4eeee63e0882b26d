// Metadata items: a common key and a string value, stored in MPEG-4 files as the container's tags.

#include "platform/media/zavMetadataItem.h"

#include <strings.h>

namespace platform {

// Common keys that callers put in MetadataItem::key; the table below maps each to the tag it is
// written as.
const char* const kMetadataKeyTitle = "title";
const char* const kMetadataKeyArtist = "artist";
const char* const kMetadataKeyComment = "comment";
const char* const kMetadataKeyDate = "date";
const char* const kMetadataKeyCreationDate = "creationDate";
const char* const kMetadataKeyLocation = "location";
const char* const kMetadataKeySoftware = "software";
const char* const kMetadataKeyMake = "make";
const char* const kMetadataKeyModel = "model";

namespace {

// Phone keys whose key and tag are the same string, so an item read under one of these names is
// written back under that name.
const char* const kQuickTimeCreationDate = "com.apple.quicktime.creationdate";
const char* const kQuickTimeLocation = "com.apple.quicktime.location.ISO6709";
const char* const kQuickTimeSoftware = "com.apple.quicktime.software";

struct KeyTag {
    const char* key;
    const char* tag;
    bool written = true;  // else a tag only read as the key
};

// Lookups return the first match, and each key's written entry comes before its read-only ones, so
// containerTagForMetadataKey("make") gives "com.apple.quicktime.make", not "make".
const KeyTag kTable[] = {
    {kMetadataKeyTitle, "title"},
    {kMetadataKeyArtist, "artist"},
    {kMetadataKeyComment, "comment"},
    {kMetadataKeyDate, "date"},
    {kMetadataKeyCreationDate, "creation_time"},
    {kMetadataKeyLocation, "location"},
    {kMetadataKeySoftware, "software"},
    {kMetadataKeyMake, "com.apple.quicktime.make"},
    {kMetadataKeyModel, "com.apple.quicktime.model"},
    // A phone's own keys, kept as it wrote them.
    {kQuickTimeCreationDate, kQuickTimeCreationDate},
    {kQuickTimeLocation, kQuickTimeLocation},
    {kQuickTimeSoftware, kQuickTimeSoftware},
    // Read only: the tags other writers name the same with.
    {kMetadataKeySoftware, "encoder", false},
    {kMetadataKeyMake, "make", false},
    {kMetadataKeyMake, "com.android.manufacturer", false},
    {kMetadataKeyModel, "model", false},
    {kMetadataKeyModel, "com.android.model", false},
};

// A phone's QuickTime key and the common key that tells the same.
const KeyTag kAgreeing[] = {
    {kQuickTimeCreationDate, kMetadataKeyCreationDate},
    {kQuickTimeLocation, kMetadataKeyLocation},
    {kQuickTimeSoftware, kMetadataKeySoftware},
};

}  // namespace

std::string containerTagForMetadataKey(const std::string& key) {
    for (const auto& e : kTable)
        if (key == e.key) return e.tag;
    return {};
}

std::string metadataKeyForContainerTag(const std::string& tag) {
    for (const auto& e : kTable)
        if (strcasecmp(tag.c_str(), e.tag) == 0) return e.key;
    return {};
}

const MetadataItem* findMetadataItem(const std::vector<MetadataItem>& items, const std::string& key) {
    // Linear scan; the returned pointer points into items and stays usable only while that vector
    // is not resized or destroyed.
    for (const auto& item : items)
        if (item.key == key) return &item;
    return nullptr;
}

std::string metadataKeyForName(const std::string& name) {
    for (const auto& e : kTable)
        if (e.written && name == e.key) return name;
    return metadataKeyForContainerTag(name);
}

std::string writtenMetadataTags() {
    std::string tags;
    for (const auto& e : kTable)
        if (e.written) tags += (tags.empty() ? "" : ", ") + std::string(e.tag);
    return tags;
}

bool metadataKeysAgree(const std::string& a, const std::string& b) {
    if (a == b) return true;
    // kAgreeing reuses KeyTag with tag holding the common key; both orders are tested, so the
    // result is symmetric, e.g. ("location", the phone's location key) is true.
    for (const auto& e : kAgreeing)
        if ((a == e.key && b == e.tag) || (a == e.tag && b == e.key)) return true;
    return false;
}

}  // namespace platform
