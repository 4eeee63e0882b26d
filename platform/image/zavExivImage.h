#pragma once
// Small pieces shared by the code that reads and writes metadata through exiv2:
// images over bytes, exiv2's own messages sent to our log, the EXIF of a JPEG or
// PNG decoded on its own, and XMP packets read, said of a new picture and written.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Exiv2 {
class Image;
class ExifData;
class XmpData;
}  // namespace Exiv2

namespace platform {

// An exiv2 image over a copy of the bytes; null unless they are a still picture
// (JPEG, PNG, GIF or TIFF).
// Throws what exiv2 throws.
std::unique_ptr<Exiv2::Image> openExivImage(const uint8_t* data, size_t size);

// The bytes of an in-memory exiv2 image after writeMetadata. False (with the
// reason) when they cannot all be read back.
bool readWrittenExivImage(Exiv2::Image& image, std::vector<uint8_t>& out, std::string* error);

// exiv2 says what it finds wrong in a file on its own ("Error: XMP Toolkit error
// 201", "Warning: ..."): from the first call on, its messages go to our log as
// lines "exiv2: Error: TEXT", never straight to standard error. Every function
// here calls it; code that calls exiv2 by other roads calls it first.
void routeExivMessages();

// Collects the errors exiv2 reports on this thread while it lives (they still go
// to the log as well): what went wrong in a block that was read all the same.
class ExivErrors {
public:
    ExivErrors();
    ~ExivErrors();
    ExivErrors(const ExivErrors&) = delete;
    ExivErrors& operator=(const ExivErrors&) = delete;
    // The first error's text ("" for none), without exiv2's full stop.
    std::string first() const;

private:
    std::vector<std::string> m_errors;
    std::vector<std::string>* m_outer;
};

// The EXIF block of JPEG or PNG data, as TIFF data: a JPEG's first APP1 segment
// that starts "Exif\0\0", a PNG's eXIf chunk (whose CRC holds). Empty when there
// is none or the data is of another kind.
std::vector<uint8_t> exifBlock(const uint8_t* data, size_t size);

// What decoding an EXIF block gives: whether it had tags to read, why none
// could be read (the block is unreadable), or what was wrong in a block read in
// part. A block that holds no tags and says nothing wrong is neither readable
// nor unreadable: there is nothing in it.
struct DecodedExif {
    bool readable = false;
    std::string unreadable;  // why nothing could be read ("" when nothing was wrong)
    std::string damage;      // the first error exiv2 reported, for a block read in part
    bool bigEndian = false;  // the byte order the block was written in
};
// Decodes TIFF data (see exifBlock) into `exif`, whatever is wrong with it.
DecodedExif decodeExifBlock(const std::vector<uint8_t>& tiff, Exiv2::ExifData& exif);

// A library's message as the end of one of our sentences: "This does not look like a TIFF
// image." becomes "this does not look like a TIFF image"; "XMP Toolkit error 201" stays.
std::string messageAsClause(std::string text);

// Decodes an XMP packet (what a JPEG's XMP segment or a PNG's XMP text chunk holds; what
// comes before its first element is no XMP and is passed over) into `xmp`. "" when it was
// read (a packet of nothing but white space reads as none), otherwise why it could not be,
// as a clause ("it holds no XML", "XMP Toolkit error 201: ...").
std::string decodeXmpPacket(std::string packet, Exiv2::XmpData& xmp);

// The XMP of a picture made upright from the pixels it described, width x height: its
// orientation 1 and that size where it gives them (tiff:Orientation, exif:PixelXDimension
// and PixelYDimension, tiff:ImageWidth and ImageLength), and nothing of a gain map (the
// HDR gain-map fields and the container directory that names the gain map's image), which
// such a picture does not carry.
void describeUprightXmp(Exiv2::XmpData& xmp, int width, int height);

// The packet of `xmp` in at most maxBytes: with its packet wrapper and padding when they
// fit, else without them (nothing else told apart); false with why when it is larger still.
bool encodeXmpPacket(const Exiv2::XmpData& xmp, size_t maxBytes, std::string& packet, std::string* why);

}  // namespace platform
