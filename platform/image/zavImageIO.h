#pragma once
// Still pictures in and out: PNG (libpng) and JPEG (libjpeg-turbo) to and from
// 8-bit RGBA, rows packed, row 0 at the top. Errors are returned as text,
// never by exiting; sizes are checked before anything is allocated.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/zavMetadataBlocks.h"

namespace platform {

struct RGBAImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4 bytes
    // Set by the decoders when the data was corrupt or ended early but a
    // picture was still produced (the rest filled in); empty for a clean read.
    std::string warning;
    // Set when the file holds more than the picture read from it (an animated
    // PNG's later frames); empty otherwise.
    std::string notice;
};

// Largest picture accepted from a file: each side and the pixel count.
constexpr size_t kMaxImageSide = 32768;
constexpr size_t kMaxImagePixels = size_t(1) << 28;

// True when width x height RGBA fits the caps; the byte count goes to bytes.
bool imageSizeAllowed(size_t width, size_t height, size_t* bytes = nullptr);

// The decoding budget: the most bytes a picture read from a file may take
// decoded (8-bit RGBA), a setting, 256 MB (64 megapixels) unless set. The PNG
// and JPEG decoders refuse a picture over it from its header, before any of
// its pixels is decoded or any memory is committed for them.
size_t maxDecodedImageBytes();
void setMaxDecodedImageBytes(size_t bytes);
// Whether a width x height picture fits the decoding budget (and the caps
// above); when not, false with a one-line reason that names the format, the
// size, what it would take and the budget (or the cap).
bool decodedSizeWithinBudget(const char* format, size_t width, size_t height, std::string* error);
// The same for a picture about to be made (named by `what`), in the same words.
bool pictureSizeWithinBudget(const std::string& what, size_t width, size_t height, std::string* error);

// ImageFileType and sniffImageType: in zavMetadataBlocks.h.
// The picture format of the data by its signature ("JPEG", "PNG", "GIF", and
// formats recognised but not read: "WebP", "TIFF", "BMP", "HEIC", "HEIF",
// "AVIF"); "" when unknown.
std::string imageFormatName(const uint8_t* data, size_t size);
// What decoding reads, as the refusals of other formats say it.
constexpr const char* kFormatsRead = "stills are read from JPEG and PNG, animations from GIF";
// By the path's extension (case-insensitive): .png, .jpg/.jpeg, .gif.
ImageFileType imageTypeForPath(const std::string& path);
// The format of a still written under this name, as the programs that write a picture of
// a view or a result take it: PNG for ".png", JPEG for ".jpg" and ".jpeg" (any case);
// Unknown, with "the path must end in .png, .jpg or .jpeg", for any other name.
ImageFileType outputPictureType(const std::string& path, std::string* why);

bool decodePNG(const uint8_t* data, size_t size, RGBAImage& out, std::string* error);
bool decodeJPEG(const uint8_t* data, size_t size, RGBAImage& out, std::string* error);
// Decodes PNG or JPEG by content; other data is refused with its format named.
bool decodeImage(const uint8_t* data, size_t size, RGBAImage& out, std::string* error);
// What decodeImage puts in RGBAImage::notice for this data ("" for nothing).
std::string decodingNotice(const uint8_t* data, size_t size);
bool decodeImageFile(const std::string& path, RGBAImage& out, std::string* error);

bool encodePNG(const RGBAImage& image, std::vector<uint8_t>& out, std::string* error);
// quality 0..1 as the platform gives it (mapped to libjpeg's 0..100); alpha is dropped.
bool encodeJPEG(const RGBAImage& image, double quality, std::vector<uint8_t>& out, std::string* error);

}  // namespace platform
