// Carrying a picture's metadata over to a JPEG made from its pixels, block by block: from a JPEG the EXIF
// tags (orientation set to 1 and pixel dimensions to the new picture's, since the pixels were turned upright),
// the XMP packet with its extension, the Photoshop resources with the IPTC and the ICC profile; from a PNG its
// EXIF and profile. A block that cannot be read is left out with a note. Each block is written as a segment of
// our own, placed after the JPEG's JFIF segment.

#include "platform/image/zavJPEGMetadata.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "platform/image/zavExivImage.h"
#include "platform/image/zavMetadataBlocks.h"
#include "platform/image/zavPNGMetadata.h"

// exiv2 0.27 hands out std::auto_ptr, deprecated in C++20.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace platform {

using Bytes = std::vector<uint8_t>;

struct PictureMetadata::Blocks {
    Exiv2::ExifData exif;
    bool exifBigEndian = false;
    Exiv2::XmpData xmp;
    Bytes extendedXmp;  // the extension's segments, whole and in order
    Bytes photoshop;    // the Photoshop resources kept, IPTC among them
    Bytes icc;
    // What was left out of each block and why, by the block's bit: EXIF, XMP, IPTC, profile.
    std::string notes[4];
};

namespace {

void addClause(std::string& note, const std::string& text) {
    if (!text.empty()) note += (note.empty() ? "" : "; ") + text;
}

size_t blockIndex(unsigned block) {
    switch (block) {
        case kExifMetadata: return 0;
        case kXmpMetadata: return 1;
        case kIptcMetadata: return 2;
        default: return 3;
    }
}

// --- Reading ------------------------------------------------------------------------------------------------

void keepExif(const Bytes& tiff, PictureMetadata::Blocks& m) {
    if (tiff.empty()) return;
    const DecodedExif decoded = decodeExifBlock(tiff, m.exif);
    m.exifBigEndian = decoded.bigEndian;
    std::string& note = m.notes[blockIndex(kExifMetadata)];
    if (!decoded.readable) {
        m.exif.clear();
        if (!decoded.unreadable.empty()) note = "the EXIF was not kept: " + messageAsClause(decoded.unreadable);
        return;
    }
    if (!decoded.damage.empty())
        note = "the EXIF is damaged, what could be read of it was kept: " + messageAsClause(decoded.damage);
}

void keepXmp(const std::string& packet, PictureMetadata::Blocks& m) {
    const std::string why = decodeXmpPacket(packet, m.xmp);
    if (!why.empty()) m.notes[blockIndex(kXmpMetadata)] = "the XMP was not kept: " + why;
}

uint32_t readBE(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// A Photoshop image resource: "8BIM", its type, a name (a Pascal string padded to an even
// size), the size of its data and the data (padded to an even size). [begin, end) is the
// whole resource, [data, data + size) its data.
struct PhotoshopResource {
    uint16_t type = 0;
    size_t begin = 0, end = 0, data = 0, size = 0;
};

// The resources of joined APP13 data. False, with why, when they do not read to the end
// (zero bytes after the last one are padding).
bool photoshopResources(const Bytes& d, std::vector<PhotoshopResource>& out, std::string* why) {
    size_t at = 0;
    while (at < d.size()) {
        if (d.size() - at < 12 || std::memcmp(&d[at], "8BIM", 4) != 0) {
            for (size_t i = at; i < d.size(); ++i)
                if (d[i] != 0) {
                    *why = "a resource at byte " + std::to_string(at) + " is not one";
                    return false;
                }
            return true;
        }
        PhotoshopResource r;
        r.begin = at;
        r.type = uint16_t(readBE(&d[at + 4], 2));
        const size_t name = (size_t(d[at + 6]) + 2) & ~size_t(1);  // its length byte and its text, padded
        if (d.size() - at - 6 < name + 4) {
            *why = "resource " + std::to_string(r.type) + " is cut short";
            return false;
        }
        r.data = at + 6 + name + 4;
        r.size = readBE(&d[r.data - 4], 4);
        if (r.size > d.size() - r.data) {
            *why = "resource " + std::to_string(r.type) + " claims " + std::to_string(r.size) + " bytes, more than follow it";
            return false;
        }
        r.end = std::min(d.size(), r.data + r.size + (r.size & 1));
        out.push_back(r);
        at = r.end;
    }
    return true;
}

// Why IPTC datasets are damaged ("" when they are sound): each is a tag marker (0x1C), its
// record and number, and its size (two bytes, or with the top bit set the count of the bytes
// that give it) before its data; zero bytes after the last one are padding.
std::string iptcDamage(const uint8_t* p, size_t n) {
    size_t at = 0;
    while (at < n) {
        if (p[at] != 0x1C) {
            for (size_t i = at; i < n; ++i)
                if (p[i] != 0) return "byte " + std::to_string(at) + " begins no dataset";
            return "";
        }
        if (n - at < 5) return "a dataset is cut short";
        size_t size = readBE(p + at + 3, 2), head = 5;
        if (size & 0x8000) {
            const size_t count = size & 0x7FFF;
            if (count == 0 || count > 4 || n - at - 5 < count) return "a dataset's size is damaged";
            size = readBE(p + at + 5, int(count));
            head += count;
        }
        if (size > n - at - head)
            return "a dataset claims " + std::to_string(size) + " bytes, more than follow it";
        at += head + size;
    }
    return "";
}

// The Photoshop resources of a JPEG's APP13 segments, kept as they are but for a thumbnail
// (of the old pixels); with damaged IPTC datasets, those and their digest are left out.
void keepPhotoshop(const Bytes& resources, PictureMetadata::Blocks& m) {
    if (resources.empty()) return;
    std::string& note = m.notes[blockIndex(kIptcMetadata)];
    std::vector<PhotoshopResource> list;
    std::string why;
    if (!photoshopResources(resources, list, &why)) {
        note = "the IPTC was not kept: its Photoshop resources are damaged (" + why + ")";
        return;
    }
    constexpr uint16_t kIptc = 0x0404, kIptcDigest = 0x0425, kThumbnail = 0x040C, kOldThumbnail = 0x0409;
    std::string damage;
    for (const PhotoshopResource& r : list)
        if (r.type == kIptc && damage.empty()) damage = iptcDamage(&resources[r.data], r.size);
    if (!damage.empty()) note = "the IPTC was not kept: its datasets are damaged (" + damage + ")";
    for (const PhotoshopResource& r : list) {
        if (r.type == kThumbnail || r.type == kOldThumbnail) continue;
        if (!damage.empty() && (r.type == kIptc || r.type == kIptcDigest)) continue;
        m.photoshop.insert(m.photoshop.end(), resources.begin() + long(r.begin), resources.begin() + long(r.end));
        if ((r.end - r.begin) & 1) m.photoshop.push_back(0);  // the padding a last resource went without
    }
}

void readJPEGSource(const Bytes& jpeg, PictureMetadata::Blocks& m) {
    const uint8_t* data = jpeg.data();
    std::string xmpPacket;
    bool haveXmp = false;
    Bytes resources;
    const size_t xmpHead = std::strlen(kXmpSignature) + 1, iptcHead = std::strlen(kIptcSignature) + 1;
    for (const JPEGSegment& s : jpegHeaderSegments(data, jpeg.size())) {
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
    keepPhotoshop(resources, m);
    m.icc = readColourProfile(data, jpeg.size(), &m.notes[blockIndex(kColourProfileMetadata)]);
}

void readPNGSource(const Bytes& png, PictureMetadata::Blocks& m) {
    keepExif(pngExifChunk(png.data(), png.size()), m);
    m.icc = readColourProfile(png.data(), png.size(), &m.notes[blockIndex(kColourProfileMetadata)]);
}

// Where a directory is, which the EXIF's writer works out anew.
bool linksDirectories(const Exiv2::Exifdatum& d) {
    return d.groupName() == "MakerNote" || d.key() == "Exif.Image.ExifTag" || d.key() == "Exif.Image.GPSTag" ||
           d.key() == "Exif.Photo.InteroperabilityTag";
}

// --- Writing ------------------------------------------------------------------------------------------------

void setIfPresent(Exiv2::ExifData& exif, const char* key, long value) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it != exif.end()) it->setValue(std::to_string(value));
}

// The EXIF as an APP1 segment, written in the byte order it was read in; empty, with why,
// when it cannot be written.
Bytes exifSegment(Exiv2::ExifData& exif, bool bigEndian, std::string& why) {
    if (exif.empty()) return {};
    ExivErrors errors;
    Bytes segment;
    try {
        Exiv2::Blob tiff;
        Exiv2::ExifParser::encode(tiff, bigEndian ? Exiv2::bigEndian : Exiv2::littleEndian, exif);
        segment = jpegSegmentBytes(0xE1, kExifSignature, sizeof kExifSignature, tiff.data(), tiff.size());
        if (segment.empty())
            why = "at " + std::to_string(tiff.size()) + " bytes it is more than a JPEG segment holds";
    } catch (const std::exception& e) {
        why = messageAsClause(e.what());
    }
    if (why.empty() && segment.empty()) why = errors.first().empty() ? "exiv2 cannot write it" : errors.first();
    return segment;
}

// The XMP as an APP1 segment followed by the extension's segments (their GUID, named in
// the main packet, is the digest of what they hold, which is kept as it was).
Bytes xmpSegments(const Exiv2::XmpData& xmp, const Bytes& extension, std::string& note) {
    if (xmp.empty()) return {};
    const size_t head = std::strlen(kXmpSignature) + 1;
    std::string packet, why;
    if (!encodeXmpPacket(xmp, kMaxJPEGSegmentPayload - head, packet, &why)) {
        addClause(note, "the XMP was not kept: " + why);
        return {};
    }
    Bytes out = jpegSegmentBytes(0xE1, kXmpSignature, head, reinterpret_cast<const uint8_t*>(packet.data()),
                                 packet.size());
    out.insert(out.end(), extension.begin(), extension.end());
    return out;
}

// The profile in APP2 segments, each with its number and the count.
Bytes iccSegments(const Bytes& profile, std::string& note) {
    if (profile.empty()) return {};
    const size_t head = std::strlen(kIccSignature) + 1;
    const size_t part = kMaxJPEGSegmentPayload - head - 2;
    const size_t count = (profile.size() + part - 1) / part;
    if (count > 255) {
        addClause(note, "the colour profile was not kept: at " + std::to_string(profile.size()) +
                            " bytes it is more than a JPEG holds");
        return {};
    }
    Bytes out;
    for (size_t i = 0; i < count; ++i) {
        const size_t begin = i * part, bytes = std::min(part, profile.size() - begin);
        char signature[32];
        std::memcpy(signature, kIccSignature, head);
        signature[head] = char(i + 1);
        signature[head + 1] = char(count);
        const Bytes s = jpegSegmentBytes(0xE2, signature, head + 2, profile.data() + begin, bytes);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// The Photoshop resources in APP13 segments, split where a segment is full.
Bytes photoshopSegments(const Bytes& resources) {
    const size_t head = std::strlen(kIptcSignature) + 1, part = kMaxJPEGSegmentPayload - head;
    Bytes out;
    for (size_t begin = 0; begin < resources.size(); begin += part) {
        const Bytes s = jpegSegmentBytes(0xED, kIptcSignature, head, resources.data() + begin,
                                         std::min(part, resources.size() - begin));
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// Whether the segment holds a block of these kinds, which new segments replace.
bool holdsBlock(const uint8_t* jpeg, const JPEGSegment& s, unsigned blocks) {
    return ((blocks & kExifMetadata) && jpegSegmentIs(jpeg, s, 0xE1, kExifSignature, sizeof kExifSignature)) ||
           ((blocks & kXmpMetadata) && (jpegSegmentIs(jpeg, s, 0xE1, kXmpSignature, std::strlen(kXmpSignature) + 1) ||
                                        jpegSegmentIs(jpeg, s, 0xE1, kExtendedXmpSignature,
                                                      std::strlen(kExtendedXmpSignature) + 1))) ||
           ((blocks & kIptcMetadata) && jpegSegmentIs(jpeg, s, 0xED, kIptcSignature, std::strlen(kIptcSignature) + 1)) ||
           ((blocks & kColourProfileMetadata) &&
            jpegSegmentIs(jpeg, s, 0xE2, kIccSignature, std::strlen(kIccSignature) + 1));
}

// `jpeg` without its segments of the kinds in `replaced`, `segments` in their place: where the
// first of them was, else after the JFIF segment that opens it (or its start of image).
Bytes spliceSegments(const Bytes& jpeg, unsigned replaced, const Bytes& segments) {
    const std::vector<JPEGSegment> header = jpegHeaderSegments(jpeg.data(), jpeg.size());
    size_t at = 2;
    if (!header.empty() && header.front().offset == 2 && header.front().marker == 0xE0) at = header.front().end;
    for (const JPEGSegment& s : header)
        if (holdsBlock(jpeg.data(), s, replaced)) {
            at = s.offset;
            break;
        }
    Bytes out;
    out.reserve(jpeg.size() + segments.size());
    out.insert(out.end(), jpeg.begin(), jpeg.begin() + long(at));
    out.insert(out.end(), segments.begin(), segments.end());
    size_t from = at;
    for (const JPEGSegment& s : header) {
        if (s.offset < at || !holdsBlock(jpeg.data(), s, replaced)) continue;
        out.insert(out.end(), jpeg.begin() + long(from), jpeg.begin() + long(s.offset));
        from = s.end;
    }
    out.insert(out.end(), jpeg.begin() + long(from), jpeg.end());
    return out;
}

}  // namespace

// --- PictureMetadata --------------------------------------------------------------------------------------------

PictureMetadata::PictureMetadata() : m_blocks(std::make_unique<Blocks>()) {}
PictureMetadata::~PictureMetadata() = default;
PictureMetadata::PictureMetadata(const PictureMetadata& other) : m_blocks(std::make_unique<Blocks>(*other.m_blocks)) {}
PictureMetadata& PictureMetadata::operator=(const PictureMetadata& other) {
    if (this != &other) *m_blocks = *other.m_blocks;
    return *this;
}

PictureMetadata PictureMetadata::read(const Bytes& source) {
    routeExivMessages();
    PictureMetadata metadata;
    switch (sniffImageType(source.data(), source.size())) {
        case ImageFileType::JPEG: readJPEGSource(source, *metadata.m_blocks); break;
        case ImageFileType::PNG: readPNGSource(source, *metadata.m_blocks); break;
        default: break;
    }
    return metadata;
}

std::string PictureMetadata::note(unsigned blocks) const {
    std::string note;
    for (unsigned block : {kExifMetadata, kXmpMetadata, kIptcMetadata, kColourProfileMetadata})
        if (blocks & block) addClause(note, m_blocks->notes[blockIndex(block)]);
    return note;
}

bool PictureMetadata::hasExif() const { return !m_blocks->exif.empty(); }

bool PictureMetadata::exifBesidesOrientation() const {
    for (const Exiv2::Exifdatum& d : m_blocks->exif)
        if (d.key() != "Exif.Image.Orientation" && !linksDirectories(d)) return true;
    return false;
}

bool PictureMetadata::setExifText(const std::string& key, const std::string& value) {
    routeExivMessages();
    try {
        m_blocks->exif[key] = value;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

const Bytes& PictureMetadata::colourProfile() const { return m_blocks->icc; }

// --- Writing ------------------------------------------------------------------------------------------------------

bool writeJPEGMetadata(const PictureMetadata& metadata, unsigned blocks, const Bytes& jpeg, int width, int height,
                       Bytes& out, std::string* error, std::string* note) {
    if (note) note->clear();
    if (sniffImageType(jpeg.data(), jpeg.size()) != ImageFileType::JPEG) {
        if (error) *error = "not JPEG data";
        return false;
    }
    const PictureMetadata::Blocks& m = metadata.blocks();
    std::string said = metadata.note(blocks);
    Bytes segments;
    auto add = [&segments](const Bytes& s) { segments.insert(segments.end(), s.begin(), s.end()); };
    try {
        if ((blocks & kExifMetadata) && !m.exif.empty()) {
            // Said of the new picture: upright, its size, no thumbnail (it shows the picture as it was).
            Exiv2::ExifData exif = m.exif;
            auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
            if (orientation != exif.end()) orientation->setValue("1");
            setIfPresent(exif, "Exif.Photo.PixelXDimension", width);
            setIfPresent(exif, "Exif.Photo.PixelYDimension", height);
            setIfPresent(exif, "Exif.Image.ImageWidth", width);
            setIfPresent(exif, "Exif.Image.ImageLength", height);
            Exiv2::ExifThumb(exif).erase();
            std::string why;
            add(exifSegment(exif, m.exifBigEndian, why));
            if (!why.empty()) addClause(said, "the EXIF was not kept: " + why);
        }
        if ((blocks & kXmpMetadata) && !m.xmp.empty()) {
            Exiv2::XmpData xmp = m.xmp;
            describeUprightXmp(xmp, width, height);
            add(xmpSegments(xmp, m.extendedXmp, said));
        }
        if (blocks & kColourProfileMetadata) add(iccSegments(m.icc, said));
        if (blocks & kIptcMetadata) add(photoshopSegments(m.photoshop));
    } catch (const std::exception& e) {
        // A size or orientation that cannot be set: what would say the old one is not written.
        segments.clear();
        addClause(said, "the metadata was not kept: " + messageAsClause(e.what()));
    }
    out = spliceSegments(jpeg, blocks, segments);
    if (note) *note = said;
    return true;
}

bool copyJPEGMetadata(const Bytes& source, const Bytes& jpeg, int width, int height, Bytes& out, std::string* error,
                      std::string* note) {
    return writeJPEGMetadata(PictureMetadata::read(source), kAllMetadata, jpeg, width, height, out, error, note);
}

bool replaceJPEGExif(const PictureMetadata& metadata, const Bytes& jpeg, Bytes& out, std::string* error,
                     std::string* note) {
    if (note) note->clear();
    int width = 0, height = 0;
    if (sniffImageType(jpeg.data(), jpeg.size()) != ImageFileType::JPEG ||
        !jpegFrameSize(jpeg.data(), jpeg.size(), &width, &height)) {
        if (error) *error = "not JPEG data";
        return false;
    }
    std::string why;
    Bytes segment;
    try {
        Exiv2::ExifData exif = metadata.blocks().exif;
        auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (orientation != exif.end()) exif.erase(orientation);
        // The destination's own orientation: its pixels are stored so.
        Exiv2::ExifData own;
        decodeExifBlock(exifBlock(jpeg.data(), jpeg.size()), own);
        auto ownOrientation = own.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (ownOrientation != own.end() && ownOrientation->count() > 0)
            exif["Exif.Image.Orientation"] = uint16_t(ownOrientation->toLong());
        setIfPresent(exif, "Exif.Photo.PixelXDimension", width);
        setIfPresent(exif, "Exif.Photo.PixelYDimension", height);
        Exiv2::ExifThumb(exif).erase();
        segment = exifSegment(exif, metadata.blocks().exifBigEndian, why);
    } catch (const std::exception& e) {
        why = messageAsClause(e.what());
    }
    if (segment.empty()) {
        if (error) *error = why.empty() ? "there is no EXIF to write" : why;
        return false;
    }
    out = spliceSegments(jpeg, kExifMetadata, segment);
    if (note) *note = metadata.note(kExifMetadata);
    return true;
}

}  // namespace platform

#pragma GCC diagnostic pop
