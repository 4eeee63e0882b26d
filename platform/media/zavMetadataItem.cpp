// Metadata items: a common key and a string value, stored in MPEG-4 files as the container's tags.

#include "platform/media/zavMetadataItem.h"

#include <strings.h>

namespace platform {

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

struct KeyTag {
    const char* key;
    const char* tag;
};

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
    // Read only: the tags other writers name the same with.
    {kMetadataKeySoftware, "encoder"},
    {kMetadataKeyMake, "make"},
    {kMetadataKeyMake, "com.android.manufacturer"},
    {kMetadataKeyModel, "model"},
    {kMetadataKeyModel, "com.android.model"},
    {kMetadataKeyLocation, "com.apple.quicktime.location.ISO6709"},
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
    for (const auto& item : items)
        if (item.key == key) return &item;
    return nullptr;
}

}  // namespace platform
