// Carrying a JPEG's metadata over to a JPEG made from its pixels: the EXIF tags (orientation set to 1 and
// pixel dimensions to the new picture's, since the pixels were turned upright), the XMP packet and the ICC
// colour profile; and a picture's colour profile read from its file and written into a JPEG made from it.

#include "zavJPEGMetadata.h"
#include "zavExivImage.h"

#include <exception>
#include <memory>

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

}  // namespace

bool copyJPEGMetadata(const std::vector<uint8_t>& source, const std::vector<uint8_t>& jpeg, int width, int height,
                      std::vector<uint8_t>& out, std::string* error, std::string* note) {
    if (note) note->clear();
    try {
        auto from = openJPEG(source);
        auto to = openJPEG(jpeg);
        if (!from || !to) {
            if (error) *error = "not JPEG data";
            return false;
        }
        from->readMetadata();
        Exiv2::ExifData exif = from->exifData();
        const bool hasIcc = from->iccProfileDefined();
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
        return readWrittenExivImage(*to, out, error);
    } catch (const std::exception& e) {
        if (error) *error = std::string("metadata: ") + e.what();
        return false;
    }
}

std::vector<uint8_t> readColourProfile(const uint8_t* data, size_t size) {
    try {
        auto image = openExivImage(data, size);
        if (!image) return {};
        image->readMetadata();
        if (!image->iccProfileDefined()) return {};
        const Exiv2::DataBuf* profile = image->iccProfile();
        if (!profile || !profile->pData_ || profile->size_ <= 0) return {};
        return std::vector<uint8_t>(profile->pData_, profile->pData_ + profile->size_);
    } catch (const std::exception&) {
        return {};
    }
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
