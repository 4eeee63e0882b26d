// Carrying a picture's metadata over to a JPEG made from its pixels, block by block: from a JPEG the EXIF
// tags (orientation set to 1 and pixel dimensions to the new picture's, since the pixels were turned upright),
// the XMP packet with its extension, the IPTC datasets and the ICC profile; from a PNG its EXIF and profile.
// A block that cannot be read is left out with a note. And the colour profile of a picture's pixels.

#include "platform/image/zavJPEGMetadata.h"

#include <cctype>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include "platform/image/zavColourProfile.h"
#include "platform/image/zavExivImage.h"
#include "platform/image/zavImageIO.h"
#include "platform/image/zavMetadataBlocks.h"
#include "platform/image/zavPNGMetadata.h"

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

void addClause(std::string& note, const std::string& text) { note += (note.empty() ? "" : "; ") + text; }

// A library's message as the end of one of our sentences: "This does not look like a TIFF
// image" becomes "this does not look like a TIFF image"; "XMP Toolkit error 201" stays.
std::string asClause(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1])))
        text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

const char* const kProfileNotKept = "the colour profile was not kept: ";

// What is kept of a source's metadata for a JPEG made from its pixels, and what was not.
struct KeptMetadata {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
    std::vector<uint8_t> icc;
    std::vector<uint8_t> extendedXmp;  // the extension's segments, whole and in order
    std::string note;
};

void keepExif(const std::vector<uint8_t>& tiff, KeptMetadata& m) {
    if (tiff.empty()) return;
    const DecodedExif decoded = decodeExifBlock(tiff, m.exif);
    if (!decoded.readable) {
        m.exif.clear();
        if (!decoded.unreadable.empty()) addClause(m.note, "the EXIF was not kept: " + asClause(decoded.unreadable));
        return;
    }
    if (!decoded.damage.empty())
        addClause(m.note, "the EXIF is damaged, what could be read of it was kept: " + asClause(decoded.damage));
}

void keepXmp(std::string packet, KeptMetadata& m) {
    // Anything before the packet's first element is not XMP (exiv2 drops it on reading too).
    const size_t start = packet.find('<');
    if (start == std::string::npos) {
        if (packet.find_first_not_of(std::string(" \t\r\n\0", 5)) != std::string::npos)
            addClause(m.note, "the XMP was not kept: it holds no XML");
        return;
    }
    packet.erase(0, start);
    ExivErrors errors;
    int status = 0;
    std::string why;
    try {
        status = Exiv2::XmpParser::decode(m.xmp, packet);
    } catch (const std::exception& e) {
        status = -1;
        why = e.what();
    }
    if (status != 0) {
        m.xmp.clear();
        if (why.empty()) why = errors.first();
        addClause(m.note, "the XMP was not kept: " + (why.empty() ? std::string("exiv2 cannot read it") : asClause(why)));
    }
}

// The IPTC datasets in a JPEG's Photoshop resources (the APP13 segments' data joined).
void keepIptc(const std::vector<uint8_t>& resources, KeptMetadata& m) {
    if (resources.empty()) return;
    ExivErrors errors;
    std::string why;
    try {
        // Each IPTC resource in turn; their datasets are read as one.
        std::vector<uint8_t> datasets;
        const Exiv2::byte* at = resources.data();
        const Exiv2::byte* const end = resources.data() + resources.size();
        const Exiv2::byte* record = nullptr;
        uint32_t header = 0, bytes = 0;
        int found = 0;
        while (at < end && (found = Exiv2::Photoshop::locateIptcIrb(at, long(end - at), &record, &header, &bytes)) == 0) {
            if (header > size_t(end - record) || bytes > size_t(end - record) - header) break;
            datasets.insert(datasets.end(), record + header, record + header + bytes);
            at = record + header + bytes + (bytes & 1);
        }
        if (found < 0) why = "its Photoshop resources are damaged";
        else if (!datasets.empty() && Exiv2::IptcParser::decode(m.iptc, datasets.data(), uint32_t(datasets.size())) != 0)
            why = errors.first().empty() ? "its datasets are damaged" : errors.first();
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (!why.empty()) {
        m.iptc.clear();
        addClause(m.note, "the IPTC was not kept: " + asClause(why));
    }
}

void readJPEGSource(const std::vector<uint8_t>& jpeg, KeptMetadata& m) {
    const uint8_t* data = jpeg.data();
    std::string xmpPacket;
    bool haveXmp = false;
    std::vector<uint8_t> resources;
    const size_t iptcHead = std::strlen(kIptcSignature) + 1;
    for (const JPEGSegment& s : jpegHeaderSegments(data, jpeg.size())) {
        const size_t xmpHead = std::strlen(kXmpSignature) + 1;
        if (!haveXmp && jpegSegmentIs(data, s, 0xE1, kXmpSignature, xmpHead)) {
            haveXmp = true;
            xmpPacket.assign(reinterpret_cast<const char*>(data + s.payload() + xmpHead), s.payloadSize() - xmpHead);
        } else if (jpegSegmentIs(data, s, 0xE1, kExtendedXmpSignature, std::strlen(kExtendedXmpSignature) + 1)) {
            m.extendedXmp.insert(m.extendedXmp.end(), data + s.offset, data + s.end);
        } else if (jpegSegmentIs(data, s, 0xED, kIptcSignature, iptcHead)) {
            resources.insert(resources.end(), data + s.payload() + iptcHead, data + s.end);
        }
    }
    keepExif(exifBlock(data, jpeg.size()), m);
    if (haveXmp) keepXmp(xmpPacket, m);
    keepIptc(resources, m);
    m.icc = readColourProfile(data, jpeg.size(), &m.note);
}

void readPNGSource(const std::vector<uint8_t>& png, KeptMetadata& m) {
    keepExif(pngExifChunk(png.data(), png.size()), m);
    m.icc = readColourProfile(png.data(), png.size(), &m.note);
}

void setIfPresent(Exiv2::ExifData& exif, const char* key, long value) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it != exif.end()) it->setValue(std::to_string(value));
}

void setIfPresent(Exiv2::XmpData& xmp, const char* key, const std::string& value) {
    auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it != xmp.end()) it->setValue(value);
}

// The EXIF and XMP said of the new picture: upright (orientation 1), its size, no thumbnail.
void describeNewPicture(KeptMetadata& m, int width, int height) {
    if (!m.exif.empty()) {
        auto orientation = m.exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (orientation != m.exif.end()) orientation->setValue("1");
        setIfPresent(m.exif, "Exif.Photo.PixelXDimension", width);
        setIfPresent(m.exif, "Exif.Photo.PixelYDimension", height);
        setIfPresent(m.exif, "Exif.Image.ImageWidth", width);
        setIfPresent(m.exif, "Exif.Image.ImageLength", height);
        // The thumbnail shows the picture as it was, not as it is now.
        Exiv2::ExifThumb(m.exif).erase();
    }
    if (!m.xmp.empty()) {
        // The XMP copies of the orientation and the size follow the EXIF ones.
        setIfPresent(m.xmp, "Xmp.tiff.Orientation", "1");
        setIfPresent(m.xmp, "Xmp.exif.PixelXDimension", std::to_string(width));
        setIfPresent(m.xmp, "Xmp.exif.PixelYDimension", std::to_string(height));
        setIfPresent(m.xmp, "Xmp.tiff.ImageWidth", std::to_string(width));
        setIfPresent(m.xmp, "Xmp.tiff.ImageLength", std::to_string(height));
    }
}

// The blocks written, as bits.
constexpr unsigned kExifBlock = 1, kXmpBlock = 2, kIptcBlock = 4, kIccBlock = 8;

const char* blockName(unsigned block) {
    switch (block) {
        case kExifBlock: return "the EXIF";
        case kXmpBlock: return "the XMP";
        case kIptcBlock: return "the IPTC";
        default: return "the colour profile";
    }
}

// `jpeg` with the blocks of `m` named in `use` written into it. Throws what exiv2 throws.
void writeBlocks(const std::vector<uint8_t>& jpeg, const KeptMetadata& m, unsigned use, std::vector<uint8_t>& out) {
    auto to = openJPEG(jpeg);
    if (!to) throw std::runtime_error("not JPEG data");
    if (use & kExifBlock) to->setExifData(m.exif);
    if (use & kXmpBlock) to->setXmpData(m.xmp);
    if (use & kIptcBlock) to->setIptcData(m.iptc);
    if (use & kIccBlock) {
        Exiv2::DataBuf icc(m.icc.data(), long(m.icc.size()));
        to->setIccProfile(icc, false);
    }
    to->writeMetadata();
    std::string error;
    if (!readWrittenExivImage(*to, out, &error)) throw std::runtime_error(error);
}

// The extension segments go after the main packet of `jpeg` (their GUID, named in the
// main packet, is the digest of what they hold, which is kept as it was).
void insertExtendedXmp(const std::vector<uint8_t>& extension, std::vector<uint8_t>& jpeg) {
    if (extension.empty()) return;
    for (const JPEGSegment& s : jpegHeaderSegments(jpeg.data(), jpeg.size()))
        if (jpegSegmentIs(jpeg.data(), s, 0xE1, kXmpSignature, std::strlen(kXmpSignature) + 1)) {
            jpeg.insert(jpeg.begin() + long(s.end), extension.begin(), extension.end());
            return;
        }
}

}  // namespace

bool copyJPEGMetadata(const std::vector<uint8_t>& source, const std::vector<uint8_t>& jpeg, int width, int height,
                      std::vector<uint8_t>& out, std::string* error, std::string* note) {
    if (note) note->clear();
    KeptMetadata m;
    switch (sniffImageType(source.data(), source.size())) {
        case ImageFileType::JPEG: readJPEGSource(source, m); break;
        case ImageFileType::PNG: readPNGSource(source, m); break;
        default: out = jpeg; return true;
    }
    if (note) *note = m.note;
    unsigned use = (m.exif.empty() ? 0 : kExifBlock) | (m.xmp.empty() ? 0 : kXmpBlock) |
                   (m.iptc.empty() ? 0 : kIptcBlock) | (m.icc.empty() ? 0 : kIccBlock);
    if (sniffImageType(jpeg.data(), jpeg.size()) != ImageFileType::JPEG) {
        if (error) *error = "not JPEG data";
        return false;
    }
    if (use == 0) {
        out = jpeg;
        return true;
    }
    try {
        describeNewPicture(m, width, height);
    } catch (const std::exception& e) {
        // A size or orientation that cannot be set: what would say the old one is not written.
        if (use & (kExifBlock | kXmpBlock))
            addClause(m.note, "the EXIF and XMP were not kept: " + asClause(e.what()));
        use &= ~(kExifBlock | kXmpBlock);
        if (note) *note = m.note;
    }
    if (use == 0) {
        out = jpeg;
        return true;
    }
    // exiv2 may still refuse to write what it read: the block it refuses is left out.
    try {
        writeBlocks(jpeg, m, use, out);
    } catch (const std::exception& e) {
        const std::string why = asClause(e.what()).empty() ? "exiv2 cannot write it" : asClause(e.what());
        unsigned dropped = 0;
        for (unsigned block : {kIccBlock, kExifBlock, kXmpBlock, kIptcBlock}) {
            if (!(use & block)) continue;
            try {
                writeBlocks(jpeg, m, use & ~block, out);
                dropped = block;
                break;
            } catch (const std::exception&) {
            }
        }
        if (dropped) {
            use &= ~dropped;
            addClause(m.note, std::string(blockName(dropped)) + " was not kept: " + why);
        } else {
            use = 0;
            out = jpeg;
            addClause(m.note, "the metadata was not kept: " + why);
        }
        if (note) *note = m.note;
    }
    if (use & kXmpBlock) insertExtendedXmp(m.extendedXmp, out);
    return true;
}

bool writeJPEGColourProfile(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& profile,
                            std::vector<uint8_t>& out, std::string* error, std::string* note) {
    if (note) note->clear();
    std::string why;
    if (profile.empty()) {
        out = jpeg;
        return true;
    }
    if (!checkColourProfile(profile.data(), profile.size(), ProfileColourSpace::RGB, &why)) {
        if (note) *note = kProfileNotKept + why;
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
        try {
            to->writeMetadata();
        } catch (const std::exception& e) {
            // A profile that exiv2 will not write is left out, the rest written all the same.
            if (note) *note = kProfileNotKept + asClause(e.what());
            to->clearIccProfile();
            to->writeMetadata();
        }
        return readWrittenExivImage(*to, out, error);
    } catch (const std::exception& e) {
        if (error) *error = std::string("metadata: ") + e.what();
        return false;
    }
}

}  // namespace platform

#pragma GCC diagnostic pop
