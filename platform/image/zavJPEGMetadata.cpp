// Carrying a picture's metadata over to a JPEG made from its pixels: from a JPEG the EXIF tags (orientation set
// to 1 and pixel dimensions to the new picture's, since the pixels were turned upright), the XMP packet with its
// extension and the ICC colour profile, from a PNG its profile; and the colour profile of a picture's pixels.

#include "zavJPEGMetadata.h"

#include <cstring>
#include <exception>
#include <memory>

#include "zavColourProfile.h"
#include "zavExivImage.h"
#include "zavImageIO.h"
#include "zavPNGMetadata.h"

// exiv2 0.27 hands out std::auto_ptr, deprecated in C++20.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace platform {

namespace {

std::unique_ptr<Exiv2::Image> openJPEG(const std::vector<uint8_t>& data) {
    auto image = openExivImage(data.data(), data.size());
    if (!image || image->mimeType() != "image/jpeg") return nullptr;
    return image;
}

void setIfPresent(Exiv2::ExifData& exif, const char* key, long value) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it != exif.end()) it->setValue(std::to_string(value));
}

// Writes the metadata set on `to`; a colour profile that exiv2 will not write (not a
// valid ICC profile) is left out, the rest written all the same, and said in note.
void writeMetadataDroppingABadProfile(Exiv2::Image& to, bool hasIcc, std::string* note) {
    try {
        to.writeMetadata();
    } catch (const std::exception& e) {
        if (!hasIcc) throw;
        if (note) *note = std::string("the colour profile was not kept: ") + e.what();
        to.clearIccProfile();
        to.writeMetadata();
    }
}

// The marker segments of a JPEG's header, up to its first scan: [offset, end) of each,
// marker and length included.
struct Segment {
    size_t offset, end;
    uint8_t marker;
};

std::vector<Segment> headerSegments(const std::vector<uint8_t>& jpeg) {
    std::vector<Segment> segments;
    size_t pos = 2;  // after the start of image
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const uint8_t marker = jpeg[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;  // the scan, or the end
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            pos += 2;
            continue;
        }
        const size_t length = (size_t(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
        if (length < 2 || length > jpeg.size() - pos - 2) break;
        segments.push_back({pos, pos + 2 + length, marker});
        pos += 2 + length;
    }
    return segments;
}

bool isXmpSegment(const std::vector<uint8_t>& jpeg, const Segment& s, const char* signature) {
    const size_t n = std::strlen(signature) + 1;  // with its NUL
    return s.marker == 0xE1 && s.end - s.offset >= 4 + n && std::memcmp(&jpeg[s.offset + 4], signature, n) == 0;
}

const char* const kXmpSignature = "http://ns.adobe.com/xap/1.0/";
const char* const kExtendedXmpSignature = "http://ns.adobe.com/xmp/extension/";

// exiv2 reads and writes the main XMP packet only: the extension segments of `source`,
// whole and in order, go after the main packet of `jpeg` (their GUID, named in the
// main packet, is the digest of what they hold, which is kept as it was). A JPEG
// without a main packet gets none.
void copyExtendedXmp(const std::vector<uint8_t>& source, std::vector<uint8_t>& jpeg) {
    std::vector<uint8_t> extension;
    for (const Segment& s : headerSegments(source))
        if (isXmpSegment(source, s, kExtendedXmpSignature))
            extension.insert(extension.end(), source.begin() + long(s.offset), source.begin() + long(s.end));
    if (extension.empty()) return;
    for (const Segment& s : headerSegments(jpeg))
        if (isXmpSegment(jpeg, s, kXmpSignature)) {
            jpeg.insert(jpeg.begin() + long(s.end), extension.begin(), extension.end());
            return;
        }
}

// A PNG's colour profile (the only metadata taken from one) written into the JPEG; one
// that cannot be read is left out and said in note.
bool copyPNGProfile(const std::vector<uint8_t>& png, const std::vector<uint8_t>& jpeg, std::vector<uint8_t>& out,
                    std::string* error, std::string* note) {
    std::vector<uint8_t> profile;
    std::string why;
    if (!readColourProfile(png.data(), png.size(), profile, &why)) {
        if (note) *note = "the colour profile was not kept: " + why;
        out = jpeg;
        return true;
    }
    return writeJPEGColourProfile(jpeg, profile, out, error, note);
}

}  // namespace

bool copyJPEGMetadata(const std::vector<uint8_t>& source, const std::vector<uint8_t>& jpeg, int width, int height,
                      std::vector<uint8_t>& out, std::string* error, std::string* note) {
    if (note) note->clear();
    switch (sniffImageType(source.data(), source.size())) {
        case ImageFileType::JPEG: break;
        case ImageFileType::PNG: return copyPNGProfile(source, jpeg, out, error, note);
        default: out = jpeg; return true;
    }
    try {
        auto from = openJPEG(source);
        auto to = openJPEG(jpeg);
        if (!from || !to) {
            if (error) *error = "not JPEG data";
            return false;
        }
        from->readMetadata();
        Exiv2::ExifData exif = from->exifData();
        // Only a profile of RGB pixels: a CMYK or grey picture's pixels came out as sRGB.
        const bool hasIcc = from->iccProfileDefined() && from->iccProfile()->size_ > 0 &&
                            profileMayDescribeRGB(from->iccProfile()->pData_, size_t(from->iccProfile()->size_));
        if (exif.empty() && from->xmpPacket().empty() && from->xmpData().empty() && !hasIcc) {
            out = jpeg;
            return true;
        }
        if (!exif.empty()) {
            auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
            if (orientation != exif.end()) orientation->setValue("1");
            setIfPresent(exif, "Exif.Photo.PixelXDimension", width);
            setIfPresent(exif, "Exif.Photo.PixelYDimension", height);
            setIfPresent(exif, "Exif.Image.ImageWidth", width);
            setIfPresent(exif, "Exif.Image.ImageLength", height);
            // The thumbnail shows the picture as it was, not as it is now.
            Exiv2::ExifThumb(exif).erase();
        }
        to->setExifData(exif);
        Exiv2::XmpData xmp = from->xmpData();
        if (!xmp.empty()) {
            // The XMP copy of the orientation follows the EXIF one.
            auto orientation = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
            if (orientation != xmp.end()) orientation->setValue("1");
            to->setXmpData(xmp);
        } else if (!from->xmpPacket().empty()) {
            to->setXmpPacket(from->xmpPacket());
        }
        if (hasIcc) to->setIccProfile(*from->iccProfile(), false);
        writeMetadataDroppingABadProfile(*to, hasIcc, note);
        if (!readWrittenExivImage(*to, out, error)) return false;
        copyExtendedXmp(source, out);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = std::string("metadata: ") + e.what();
        return false;
    }
}

bool readColourProfile(const uint8_t* data, size_t size, std::vector<uint8_t>& profile, std::string* error) {
    profile.clear();
    const ImageFileType type = sniffImageType(data, size);
    if (type != ImageFileType::JPEG && type != ImageFileType::PNG) return true;
    if (type == ImageFileType::PNG && pngPixelsTurnedToSRGB(data, size)) return true;
    try {
        auto image = openExivImage(data, size);
        if (!image) return true;
        image->readMetadata();
        if (!image->iccProfileDefined()) return true;
        const Exiv2::DataBuf* icc = image->iccProfile();
        if (!icc || !icc->pData_ || icc->size_ <= 0) return true;
        if (!profileMayDescribeRGB(icc->pData_, size_t(icc->size_))) return true;
        profile.assign(icc->pData_, icc->pData_ + icc->size_);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = std::string("metadata: ") + e.what();
        return false;
    }
}

std::vector<uint8_t> readColourProfile(const uint8_t* data, size_t size) {
    std::vector<uint8_t> profile;
    readColourProfile(data, size, profile, nullptr);
    return profile;
}

bool writeJPEGColourProfile(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& profile,
                            std::vector<uint8_t>& out, std::string* error, std::string* note) {
    if (note) note->clear();
    if (profile.empty()) {
        out = jpeg;
        return true;
    }
    try {
        auto to = openJPEG(jpeg);
        if (!to) {
            if (error) *error = "not JPEG data";
            return false;
        }
        to->readMetadata();
        Exiv2::DataBuf icc(profile.data(), long(profile.size()));
        to->setIccProfile(icc, false);
        writeMetadataDroppingABadProfile(*to, true, note);
        return readWrittenExivImage(*to, out, error);
    } catch (const std::exception& e) {
        if (error) *error = std::string("metadata: ") + e.what();
        return false;
    }
}

}  // namespace platform

#pragma GCC diagnostic pop
