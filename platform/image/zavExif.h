#pragma once
// EXIF metadata through exiv2: the orientation of a JPEG or PNG, the tags of a file as
// dictionaries, and JPEG data with tags written into it.
//
// Dictionaries are keyed like the platform's image properties: "{Exif}",
// "{TIFF}" and "{GPS}", each a map from a tag name (exiv2's name in that group,
// e.g. "DateTimeOriginal", "Make", "GPSLatitude") to its value as text.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {

using ExifDictionary = std::map<std::string, std::map<std::string, std::string>>;

extern const char* const kExifDictionaryExif;  // "{Exif}"
extern const char* const kExifDictionaryTIFF;  // "{TIFF}"
extern const char* const kExifDictionaryGPS;   // "{GPS}"

// The EXIF orientation (1..8) of JPEG data or of PNG data (its eXIf chunk); 1 when
// there is none or it cannot be read.
int readExifOrientation(const uint8_t* data, size_t size);

// All tags of the three groups; false (with the reason) when the data cannot be read.
bool readExif(const uint8_t* data, size_t size, ExifDictionary& out, std::string* error);

// A copy of the JPEG data with the given tags set (other tags kept); when
// dropOrientation is set the orientation tag is removed. False on failure.
bool writeExif(const std::vector<uint8_t>& jpeg, const ExifDictionary& tags, bool dropOrientation,
               std::vector<uint8_t>& out, std::string* error);

// A copy of the JPEG data whose EXIF is the given tags instead of its own, and nothing
// else changed: its coded pixels, colour profile, XMP packet (byte for byte), comment
// and other segments stay as they are. Its own orientation is kept (its pixels are
// stored that way; an orientation among the tags is not taken), as is its size in the
// pixel-dimension tags. False, with the reason, when the data is no JPEG or the result
// cannot be written.
bool replaceJPEGExif(const std::vector<uint8_t>& jpeg, const ExifDictionary& tags, std::vector<uint8_t>& out,
                     std::string* error);

}  // namespace platform
