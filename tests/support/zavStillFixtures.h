#pragma once
// Still test pictures and what they carry: small ICC profiles made with Little
// CMS (a press-like CMYK one, grey ones, an Adobe-RGB-like one), CMYK and grey
// JPEGs carrying them, what the profiles themselves make of CMYK, the profile a
// picture file carries (whatever its colour space), JPEGs whose XMP goes on past
// 64 KB in extension segments, JPEGs cut short, camera metadata (a maker note too),
// and metadata segments and chunks written byte by byte.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/image/zavImageIO.h"

namespace Exiv2 {
class Image;
class ExifData;
}

namespace zavtest {

// A CMYK output profile (about 4 KB) whose colours are duller than the plain
// conversion's: its pure red comes out about (234, 0, 0), not (255, 0, 0).
std::vector<uint8_t> cmykTestProfile();
// A grey profile with the given gamma (1.0: linear light).
std::vector<uint8_t> greyTestProfile(double gamma);
// An RGB profile with Adobe RGB's primaries, D65 white and a 2.2 gamma.
std::vector<uint8_t> adobeRGBLikeProfile();

// sRGB of one CMYK pixel (0 = no ink, 255 = full ink) through `profile`, as the
// profile converts it (perceptual).
std::array<int, 3> cmykToSRGB(const std::vector<uint8_t>& profile, const std::array<uint8_t, 4>& cmyk);

// How a CMYK JPEG stores its inks.
enum class CMYKStorage {
    Plain,          // CMYK, 0 = no ink, no Adobe marker
    AdobeInverted,  // CMYK with an Adobe marker, stored inverted (0 = full ink), as Photoshop writes
    YCCK,           // YCCK with an Adobe marker, inverted
};

// A JPEG (quality 100) of width x height CMYK pixels (4 bytes each, 0 = no ink),
// carrying `profile` when it is not empty.
std::vector<uint8_t> cmykJPEG(const std::vector<uint8_t>& cmyk, int width, int height, CMYKStorage storage,
                              const std::vector<uint8_t>& profile);
// A JPEG of an RGBA picture (alpha dropped) at a quality (1 to 100), carrying
// `profile` when not empty.
std::vector<uint8_t> rgbaJPEG(const platform::RGBAImage& image, int quality, const std::vector<uint8_t>& profile = {});
// A grey JPEG (quality 100) of width x height levels, carrying `profile` when not empty.
std::vector<uint8_t> greyJPEG(const std::vector<uint8_t>& levels, int width, int height,
                              const std::vector<uint8_t>& profile);

// The ICC profile a JPEG or PNG file carries, whatever its colour space (empty: none).
std::vector<uint8_t> embeddedProfile(const std::string& path);
// A picture file opened with exiv2, its metadata read (exiv2's exceptions go through).
std::unique_ptr<Exiv2::Image> openPictureFile(const std::string& path);
// The colour space signature of a profile ("RGB ", "GRAY", "CMYK", ...).
std::string profileSpace(const std::vector<uint8_t>& profile);

// A JPEG (quality 90) of `image` whose XMP goes on past 64 KB: a main packet naming
// the extension, and an extension of about 100 KB in two APP1 segments.
std::vector<uint8_t> jpegWithExtendedXmp(const platform::RGBAImage& image);
// The bytes of a 64 x 64 JPEG cut short after some of its rows.
std::vector<uint8_t> jpegCutShort();
// The CRC-32 that PNG chunks carry.
uint32_t pngCrc(const uint8_t* data, size_t size);
// Writes into the JPEG file at path what a camera would: EXIF (the orientation, Make
// "ZavCam", the pixel sizes given, DateTimeOriginal "2026:12:14 10:00:00", GPS latitude
// 52/1 30/1 0/1 N), a thumbnail, XMP (dc:creator "A. Photographer") and `profile` as its
// ICC profile when not empty. False when the file cannot be read or written.
bool writeCameraMetadata(const std::string& path, int orientation, int width, int height,
                         const std::vector<uint8_t>& profile);
// The payloads of a JPEG's APP1 segments that start with `signature` (and its NUL).
std::vector<std::vector<uint8_t>> app1Payloads(const std::vector<uint8_t>& jpeg, const std::string& signature);
extern const char* const kXmpSignature;           // "http://ns.adobe.com/xap/1.0/"
extern const char* const kExtendedXmpSignature;   // "http://ns.adobe.com/xmp/extension/"

// A JPEG marker segment: its marker, length and payload.
std::vector<uint8_t> jpegSegment(uint8_t marker, const std::vector<uint8_t>& payload);
// A segment's payload: `signatureBytes` of the signature (its NUL included where it has
// one), then the body.
std::vector<uint8_t> signedPayload(const char* signature, size_t signatureBytes, const std::vector<uint8_t>& body);
// `jpeg` with the segments put after its JFIF segment.
std::vector<uint8_t> withJPEGSegments(const std::vector<uint8_t>& jpeg, const std::vector<std::vector<uint8_t>>& segments);
// The APP1 segment of EXIF (TIFF data), and of an XMP packet.
std::vector<uint8_t> exifSegment(const std::vector<uint8_t>& tiff);
std::vector<uint8_t> xmpSegment(const std::string& packet);
// An APP13 segment of Photoshop resources: the IPTC resource holding these datasets, then
// the bytes of the resources `after` (whole resources, see photoshopResource).
std::vector<uint8_t> iptcSegment(const std::vector<uint8_t>& datasets, const std::vector<uint8_t>& after = {});
// A Photoshop resource ("8BIM", its type, an empty name, its data padded to an even size).
std::vector<uint8_t> photoshopResource(uint16_t type, const std::vector<uint8_t>& data);
// The profile in `count` APP2 parts, the one numbered `skip` left out (0: none).
std::vector<std::vector<uint8_t>> iccSegments(const std::vector<uint8_t>& profile, int count, int skip = 0);
// A PNG chunk of this type and data, its CRC computed; and `png` with chunks put after its IHDR.
std::vector<uint8_t> pngChunk(const char* type, const std::vector<uint8_t>& data);
std::vector<uint8_t> withPNGChunks(const std::vector<uint8_t>& png, const std::vector<std::vector<uint8_t>>& chunks);
// TIFF data of a camera's EXIF with a Canon maker note: Make "Canon", Model "Canon EOS
// Test", the orientation and pixel sizes given, DateTimeOriginal "2020:01:02 03:04:05",
// a GPS latitude, and in the maker note FirmwareVersion "Firmware Version 1.8.1",
// OwnerName "A. Photographer" and 25 CameraSettings (0 to 24).
std::vector<uint8_t> canonExif(int orientation, int width, int height);
// Checks that `exif` holds the tags canonExif wrote but the orientation and sizes, its
// maker note's among them (each camera setting where it was).
void expectCanonExif(Exiv2::ExifData& exif);

}  // namespace zavtest
