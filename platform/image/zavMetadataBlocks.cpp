// Where the metadata of JPEG and PNG data lies: JPEG header segments and PNG chunks, and the ICC profiles
// they carry put together.

#include "platform/image/zavMetadataBlocks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace platform {

// The EXIF signature ends in two zero bytes, so its users match and write it with sizeof (6
// bytes); the other signatures are matched with strlen + 1, which takes in their own terminating
// NUL.
const char kExifSignature[6] = {'E', 'x', 'i', 'f', 0, 0};
const char* const kXmpSignature = "http://ns.adobe.com/xap/1.0/";
const char* const kExtendedXmpSignature = "http://ns.adobe.com/xmp/extension/";
const char* const kIptcSignature = "Photoshop 3.0";
const char* const kIccSignature = "ICC_PROFILE";

namespace {

// Reads four bytes as a big-endian number; callers must have checked that four bytes are there.
uint32_t blockBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The CRC over the bytes given, which for a PNG chunk are its type and data (not its length
// field), in zlib's CRC-32.
uint32_t chunkCrc(const uint8_t* data, size_t size) {
    return uint32_t(::crc32(::crc32(0, nullptr, 0), data, uInt(size)));
}

// The most an inflated iCCP profile may take (a JPEG carries at most about as much).
constexpr size_t kMaxProfileBytes = size_t(16) << 20;

}  // namespace

// Walks the marker segments that follow the start of image and stops at the scan, the end of
// image, or the first bytes that do not read as a segment, without saying why. Each segment runs
// from its 0xFF to past its length field's count: FF E1 00 10 at byte 2 gives offset 2 and end 2 +
// 2 + 16 = 20.
std::vector<JPEGSegment> jpegHeaderSegments(const uint8_t* jpeg, size_t size) {
    std::vector<JPEGSegment> segments;
    if (sniffImageType(jpeg, size) != ImageFileType::JPEG) return segments;
    size_t pos = 2;  // after the start of image
    // Four bytes are needed to read a marker and its length; a byte other than 0xFF where a marker
    // should be ends the walk.
    while (pos + 4 <= size && jpeg[pos] == 0xFF) {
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
        // The length counts its own two bytes, so below 2 it is damaged; size - pos - 2 cannot
        // wrap because pos + 4 <= size.
        if (length < 2 || length > size - pos - 2) break;
        JPEGSegment s;
        s.offset = pos;
        s.end = pos + 2 + length;
        s.marker = marker;
        segments.push_back(s);
        pos = s.end;
    }
    return segments;
}

bool jpegSegmentIs(const uint8_t* jpeg, const JPEGSegment& s, uint8_t marker, const char* signature,
                   size_t signatureBytes) {
    return s.marker == marker && s.payloadSize() >= signatureBytes &&
           std::memcmp(jpeg + s.payload(), signature, signatureBytes) == 0;
}

namespace {

// The payload of a JPEG's frame header (precision, height, width, components, ...); null when it has none.
const uint8_t* jpegFrame(const uint8_t* jpeg, size_t size) {
    // Only the first start-of-frame segment is used.
    for (const JPEGSegment& s : jpegHeaderSegments(jpeg, size)) {
        // Start of frame: C0 to CF but for DHT (C4), JPG (C8) and DAC (CC).
        const bool frame = s.marker >= 0xC0 && s.marker <= 0xCF && s.marker != 0xC4 && s.marker != 0xC8 &&
                           s.marker != 0xCC;
        // Six bytes are needed for the component count at index 5, after precision (0), height
        // (1-2) and width (3-4).
        if (frame && s.payloadSize() >= 6) return jpeg + s.payload();
    }
    return nullptr;
}

}  // namespace

// Returns 0 when the data has no frame header.
int jpegComponents(const uint8_t* jpeg, size_t size) {
    const uint8_t* frame = jpegFrame(jpeg, size);
    return frame ? frame[5] : 0;
}

// Frame bytes 01 E0 02 80 at indexes 1-4 give height 480 and width 640; with no frame the outputs
// are left untouched.
bool jpegFrameSize(const uint8_t* jpeg, size_t size, int* width, int* height) {
    const uint8_t* frame = jpegFrame(jpeg, size);
    if (!frame) return false;
    if (height) *height = (int(frame[1]) << 8) | frame[2];
    if (width) *width = (int(frame[3]) << 8) | frame[4];
    return true;
}

// Returns empty when the signature and body do not fit one segment. The length field counts the
// payload and itself: a 6-byte signature and a 100-byte body give 106, written as 00 6C (108).
std::vector<uint8_t> jpegSegmentBytes(uint8_t marker, const char* signature, size_t signatureBytes,
                                      const uint8_t* body, size_t bodyBytes) {
    const size_t payload = signatureBytes + bodyBytes;
    if (payload > kMaxJPEGSegmentPayload) return {};
    std::vector<uint8_t> s{0xFF, marker, uint8_t((payload + 2) >> 8), uint8_t((payload + 2) & 0xFF)};
    s.reserve(payload + 4);
    s.insert(s.end(), signature, signature + signatureBytes);
    if (bodyBytes) s.insert(s.end(), body, body + bodyBytes);
    return s;
}

// Parts are put together by their numbers, not by the order of their segments. Data without ICC
// segments gives true and an empty profile.
bool jpegICCProfile(const uint8_t* jpeg, size_t size, std::vector<uint8_t>& profile, std::string* why) {
    profile.clear();
    // Each part: the signature with its NUL, its number from 1, the count, then its bytes.
    const size_t head = std::strlen(kIccSignature) + 1 + 2;
    // A zero end marks a part not yet seen; a real part never ends at 0, because segments begin
    // after byte 2.
    std::vector<std::pair<size_t, size_t>> parts;  // [begin, end) of each part's bytes, by number - 1
    int count = 0;
    for (const JPEGSegment& s : jpegHeaderSegments(jpeg, size)) {
        if (!jpegSegmentIs(jpeg, s, 0xE2, kIccSignature, std::strlen(kIccSignature) + 1)) continue;
        if (s.payloadSize() < head) {
            if (why) *why = "one of its parts is too short to say its number";
            return false;
        }
        const int number = jpeg[s.payload() + head - 2], total = jpeg[s.payload() + head - 1];
        // The first part seen fixes the count; every later part must repeat it.
        if (count == 0) {
            if (total == 0) {
                if (why) *why = "its parts say they are 0";
                return false;
            }
            count = total;
            parts.assign(size_t(count), {0, 0});
        }
        if (total != count) {
            if (why) *why = "its parts disagree on their count (" + std::to_string(count) + " and " +
                            std::to_string(total) + ")";
            return false;
        }
        if (number < 1 || number > count) {
            if (why) *why = "a part is numbered " + std::to_string(number) + " of " + std::to_string(count);
            return false;
        }
        if (parts[size_t(number - 1)].second != 0) {
            if (why) *why = "its part " + std::to_string(number) + " of " + std::to_string(count) + " is there twice";
            return false;
        }
        parts[size_t(number - 1)] = {s.payload() + head, s.end};
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].second == 0) {
            if (why) *why = "its part " + std::to_string(i + 1) + " of " + std::to_string(count) + " is missing";
            return false;
        }
    }
    // The parts are joined in number order, so parts 2, 1 in the file still give part 1's bytes
    // first.
    for (const auto& [begin, end] : parts) profile.insert(profile.end(), jpeg + begin, jpeg + end);
    return true;
}

// The chunks after the 8-byte signature. The walk stops after IEND or before a chunk that runs
// past the data; a wrong CRC is recorded in crcOk and does not stop it.
std::vector<PNGChunk> pngChunks(const uint8_t* png, size_t size) {
    std::vector<PNGChunk> chunks;
    if (sniffImageType(png, size) != ImageFileType::PNG) return chunks;
    size_t pos = 8;  // after the signature
    // Each chunk takes at least 12 bytes: length, type and CRC.
    while (pos + 12 <= size) {
        PNGChunk c;
        c.offset = pos;
        c.length = blockBE32(png + pos);
        c.type.assign(reinterpret_cast<const char*>(png + pos + 4), 4);
        // The length is checked before the CRC is read, because the CRC lies past the data.
        if (c.length > size - pos - 12) break;
        c.crcOk = chunkCrc(png + pos + 4, size_t(c.length) + 4) == blockBE32(png + pos + 8 + c.length);
        chunks.push_back(c);
        if (c.type == "IEND") break;
        pos = c.end();
    }
    return chunks;
}

// The colour type is byte 9 of the IHDR data, after width (4), height (4) and bit depth (1). The
// result is -1 unless IHDR comes first with at least 13 bytes.
int pngColourType(const uint8_t* png, size_t size) {
    const std::vector<PNGChunk> chunks = pngChunks(png, size);
    if (chunks.empty() || chunks.front().type != "IHDR" || chunks.front().length < 13) return -1;
    return png[chunks.front().data() + 9];
}

// The first eXIf chunk whose CRC holds; damaged ones are passed over.
std::vector<uint8_t> pngExifChunk(const uint8_t* png, size_t size) {
    for (const PNGChunk& c : pngChunks(png, size))
        if (c.type == "eXIf" && c.crcOk) return std::vector<uint8_t>(png + c.data(), png + c.data() + c.length);
    return {};
}

// Only the first iCCP chunk is read. A PNG without one gives true with an empty profile.
bool pngICCProfile(const uint8_t* png, size_t size, std::vector<uint8_t>& profile, std::string* why) {
    profile.clear();
    auto fail = [&](const std::string& reason) {
        if (why) *why = reason;
        profile.clear();
        return false;
    };
    for (const PNGChunk& c : pngChunks(png, size)) {
        if (c.type != "iCCP") continue;
        if (!c.crcOk) return fail("its iCCP chunk is damaged (its CRC does not hold)");
        // A name of 1 to 79 bytes and its NUL, the compression method (0: zlib), the compressed profile.
        const uint8_t* data = png + c.data();
        // The search stops at 80 bytes, room for a name of at most 79 bytes and its NUL.
        const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, std::min<size_t>(c.length, 80)));
        // The name, its NUL and the method byte must fit in the chunk. Compressed data of zero
        // bytes passes here but inflates as Damaged.
        if (!nul || nul == data || size_t(nul - data) + 2 > c.length) return fail("its iCCP chunk has no name");
        if (nul[1] != 0) return fail("its iCCP chunk is compressed by an unknown method");
        switch (inflateZlib(nul + 2, c.length - size_t(nul + 2 - data), kMaxProfileBytes, profile)) {
            case Inflated::Whole: break;
            case Inflated::TooLarge: return fail("its profile inflates to more than 16 MB");
            case Inflated::Damaged: return fail("its iCCP chunk's compressed data is damaged or cut short");
        }
        return true;
    }
    return true;
}

// Inflates through a 64 KB buffer, failing as TooLarge as soon as the output passes maxBytes. The
// result is Whole only when the stream reaches its end; otherwise the output is cleared.
Inflated inflateZlib(const uint8_t* data, size_t size, size_t maxBytes, std::vector<uint8_t>& out) {
    out.clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return Inflated::Damaged;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    std::vector<uint8_t> buffer(1 << 16);
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = buffer.data();
        z.avail_out = uInt(buffer.size());
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
        if (out.size() > maxBytes) {
            inflateEnd(&z);
            out.clear();
            return Inflated::TooLarge;
        }
        // No progress with input left: the data ended before the stream did.
        if (status == Z_BUF_ERROR || (status == Z_OK && z.avail_in == 0 && z.avail_out != 0)) break;
    }
    inflateEnd(&z);
    if (status == Z_STREAM_END) return Inflated::Whole;
    out.clear();
    return Inflated::Damaged;
}

// JPEG is a start-of-image marker followed by the 0xFF of the next marker; GIF is either of its
// two version signatures.
ImageFileType sniffImageType(const uint8_t* data, size_t size) {
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return ImageFileType::PNG;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageFileType::JPEG;
    if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
        return ImageFileType::GIF;
    return ImageFileType::Unknown;
}

}  // namespace platform
