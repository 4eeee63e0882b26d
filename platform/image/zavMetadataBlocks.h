#pragma once
// Where the metadata of JPEG and PNG data lies, found by markers and chunks
// without reading what the blocks say: a JPEG's header segments, its frame's
// colour components and the ICC profile spread over its APP2 segments; a PNG's
// chunks, its colour type, its eXIf chunk and the profile of its iCCP chunk.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A picture's kind by its signature.
enum class ImageFileType { Unknown, PNG, JPEG, GIF };
ImageFileType sniffImageType(const uint8_t* data, size_t size);

// A marker segment of a JPEG's header: [offset, end), marker and length included.
struct JPEGSegment {
    size_t offset = 0, end = 0;
    uint8_t marker = 0;
    size_t payload() const { return offset + 4; }
    size_t payloadSize() const { return end - offset - 4; }
};

// The marker segments of a JPEG's header, up to its first scan (or the first
// segment that runs past the data).
std::vector<JPEGSegment> jpegHeaderSegments(const uint8_t* jpeg, size_t size);
// Whether the segment has this marker and its payload starts with `signature`
// (`signatureBytes` of it, a NUL included where the format has one).
bool jpegSegmentIs(const uint8_t* jpeg, const JPEGSegment& segment, uint8_t marker, const char* signature,
                   size_t signatureBytes);
// The number of colour components of a JPEG's frame (1 grey, 3 YCbCr or RGB,
// 4 CMYK or YCCK); 0 when its header has no frame.
int jpegComponents(const uint8_t* jpeg, size_t size);
// The size of a JPEG's frame, as its pixels are stored; false when its header has no frame.
bool jpegFrameSize(const uint8_t* jpeg, size_t size, int* width, int* height);
// A JPEG marker segment: the marker, its length, the signature (`signatureBytes` of
// it) and the body. Empty when they are more than a segment holds (65533 bytes).
std::vector<uint8_t> jpegSegmentBytes(uint8_t marker, const char* signature, size_t signatureBytes,
                                      const uint8_t* body, size_t bodyBytes);
// The most a segment's signature and body may take together.
constexpr size_t kMaxJPEGSegmentPayload = 65533;

// The signatures of a JPEG's metadata segments, their NUL included.
extern const char kExifSignature[6];          // APP1 "Exif\0\0"
extern const char* const kXmpSignature;       // APP1 "http://ns.adobe.com/xap/1.0/"
extern const char* const kExtendedXmpSignature;  // APP1 "http://ns.adobe.com/xmp/extension/"
extern const char* const kIptcSignature;      // APP13 "Photoshop 3.0"
extern const char* const kIccSignature;       // APP2 "ICC_PROFILE"

// The ICC profile of a JPEG, its parts (APP2 segments "ICC_PROFILE", each with
// its number and the count) joined in order. True with an empty profile when
// there is none; false with the reason when the parts do not make a whole one
// (one missing or given twice, numbers that disagree).
bool jpegICCProfile(const uint8_t* jpeg, size_t size, std::vector<uint8_t>& profile, std::string* why);

// A chunk of PNG data: [offset, end) with its length, type and CRC.
struct PNGChunk {
    size_t offset = 0;
    uint32_t length = 0;
    std::string type;
    bool crcOk = false;
    size_t data() const { return offset + 8; }
    size_t end() const { return offset + 12 + length; }
};
// The chunks of PNG data up to IEND or the first that runs past its end.
std::vector<PNGChunk> pngChunks(const uint8_t* png, size_t size);
// The colour type of a PNG's IHDR (0 grey, 2 RGB, 3 palette, 4 grey and alpha,
// 6 RGBA); -1 when it has none.
int pngColourType(const uint8_t* png, size_t size);
// The data of a PNG's eXIf chunk (TIFF data); empty when it has none or its CRC
// does not hold.
std::vector<uint8_t> pngExifChunk(const uint8_t* png, size_t size);
// The ICC profile of a PNG's iCCP chunk, inflated. True with an empty profile
// when there is none; false with the reason when the chunk is damaged (its CRC,
// its compressed data, a profile inflating to more than 16 MB).
bool pngICCProfile(const uint8_t* png, size_t size, std::vector<uint8_t>& profile, std::string* why);

// zlib data inflated: Whole when it inflates to its end in at most maxBytes, else what went wrong.
enum class Inflated { Whole, Damaged, TooLarge };
Inflated inflateZlib(const uint8_t* data, size_t size, size_t maxBytes, std::vector<uint8_t>& out);

}  // namespace platform
