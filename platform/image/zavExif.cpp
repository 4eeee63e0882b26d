// EXIF metadata through exiv2: the orientation of a JPEG, the tags of a file as dictionaries, and JPEG data
// with tags written into it.

#include "platform/image/zavExif.h"
#include "platform/image/zavExivImage.h"

#include <exception>
#include <memory>
#include <utility>

// exiv2 0.27 hands out std::auto_ptr, deprecated in C++20.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace platform {

const char* const kExifDictionaryExif = "{Exif}";
const char* const kExifDictionaryTIFF = "{TIFF}";
const char* const kExifDictionaryGPS = "{GPS}";

namespace {

// exiv2 groups for the three dictionaries. TIFF tags live in Image, EXIF ones in Photo.
const char* groupFor(const std::string& dictionary) {
    if (dictionary == kExifDictionaryExif) return "Photo";
    if (dictionary == kExifDictionaryTIFF) return "Image";
    if (dictionary == kExifDictionaryGPS) return "GPSInfo";
    return nullptr;
}

const char* dictionaryFor(const std::string& group) {
    if (group == "Photo") return kExifDictionaryExif;
    if (group == "Image") return kExifDictionaryTIFF;
    if (group == "GPSInfo") return kExifDictionaryGPS;
    return nullptr;
}

}  // namespace

int readExifOrientation(const uint8_t* data, size_t size) {
    if (!data || size == 0) return 1;
    try {
        // The EXIF block alone: the rest of the file's metadata may be damaged without
        // its orientation being so.
        Exiv2::ExifData exif;
        if (!decodeExifBlock(exifBlock(data, size), exif).readable) return 1;
        auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it == exif.end() || it->count() == 0) return 1;
        const long value = it->toLong();
        return value >= 1 && value <= 8 ? int(value) : 1;
    } catch (const std::exception&) {
        return 1;
    }
}

bool readExif(const uint8_t* data, size_t size, ExifDictionary& out, std::string* error) {
    out.clear();
    try {
        auto image = openExivImage(data, size);
        if (!image) {
            if (error) *error = "unreadable image data";
            return false;
        }
        image->readMetadata();
        for (const Exiv2::Exifdatum& d : image->exifData()) {
            const char* dictionary = dictionaryFor(d.groupName());
            if (!dictionary) continue;
            out[dictionary][d.tagName()] = d.toString();
        }
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

bool writeExif(const std::vector<uint8_t>& jpeg, const ExifDictionary& tags, bool dropOrientation,
               std::vector<uint8_t>& out, std::string* error) {
    try {
        auto image = openExivImage(jpeg.data(), jpeg.size());
        if (!image || image->mimeType() != "image/jpeg") {
            if (error) *error = "not JPEG data";
            return false;
        }
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        for (const auto& [dictionary, entries] : tags) {
            const char* group = groupFor(dictionary);
            if (!group) continue;
            for (const auto& [name, value] : entries) {
                const std::string key = std::string("Exif.") + group + "." + name;
                try {
                    exif[key] = value;
                } catch (const std::exception&) {
                    // Unknown tag names are skipped, the others still written.
                }
            }
        }
        if (dropOrientation) {
            auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
            if (it != exif.end()) exif.erase(it);
        }
        image->writeMetadata();
        return readWrittenExivImage(*image, out, error);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

bool replaceJPEGExif(const std::vector<uint8_t>& jpeg, const ExifDictionary& tags, std::vector<uint8_t>& out,
                     std::string* error) {
    try {
        auto image = openExivImage(jpeg.data(), jpeg.size());
        if (!image || image->mimeType() != "image/jpeg") {
            if (error) *error = "not JPEG data";
            return false;
        }
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        std::string orientation;
        auto own = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (own != exif.end() && own->count() > 0) orientation = own->toString();
        exif.clear();
        for (const auto& [dictionary, entries] : tags) {
            const char* group = groupFor(dictionary);
            if (!group) continue;
            for (const auto& [name, value] : entries) {
                // Where the other directories are is exiv2's to write.
                if (name == "Orientation" || name == "ExifTag" || name == "GPSTag" || name == "InteroperabilityTag")
                    continue;
                try {
                    exif[std::string("Exif.") + group + "." + name] = value;
                } catch (const std::exception&) {
                    // Unknown tag names are skipped, the others still written.
                }
            }
        }
        if (!orientation.empty()) exif["Exif.Image.Orientation"] = orientation;
        const std::pair<const char*, int> sizes[] = {{"Exif.Photo.PixelXDimension", image->pixelWidth()},
                                                     {"Exif.Photo.PixelYDimension", image->pixelHeight()}};
        for (const auto& [key, size] : sizes) {
            auto it = exif.findKey(Exiv2::ExifKey(key));
            if (it != exif.end()) it->setValue(std::to_string(size));
        }
        // The XMP goes back as it was read, not as exiv2 would write it anew.
        image->writeXmpFromPacket(true);
        image->writeMetadata();
        return readWrittenExivImage(*image, out, error);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace platform

#pragma GCC diagnostic pop
