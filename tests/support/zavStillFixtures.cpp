// Still test pictures: colour profiles made with Little CMS, JPEGs made with libjpeg.

#include "tests/support/zavStillFixtures.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/image/zavExivImage.h"

// exiv2 0.27 hands out std::auto_ptr, deprecated in C++20.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "platform/files/zavFileOps.h"
#include "platform/image/zavImageIO.h"
#include "platform/files/zavOutputFiles.h"

namespace zavtest {

namespace {

std::vector<uint8_t> saved(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    std::vector<uint8_t> out;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        out.resize(size);
        // A failed second save empties the vector, so the check below throws.
        if (!cmsSaveProfileToMem(profile, out.data(), &size)) out.clear();
    }
    if (profile) cmsCloseProfile(profile);
    if (out.empty()) throw std::runtime_error("a test profile could not be made");
    return out;
}

// CMYK (16-bit ink amounts) to Lab (16-bit, version 2's encoding) for the CMYK profile's table: the
// plain conversion, pulled towards a mid grey so that its colours are duller.
cmsInt32Number sampleCMYK(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    const auto toLab = static_cast<cmsHTRANSFORM>(cargo);
    double ink[4];
    // Ink amounts scaled from 0..65535 to 0..1.
    for (int i = 0; i < 4; ++i) ink[i] = in[i] / 65535.0;
    double rgb[3];
    // A subtractive mix per channel, squeezed into 0.08..0.92 rather than 0..1: no ink gives 0.92,
    // full black gives 0.08, and half cyan with no black gives red 0.08 + 0.84 × 0.5 = 0.50.
    for (int i = 0; i < 3; ++i) rgb[i] = 0.08 + 0.84 * (1 - ink[i]) * (1 - ink[3]);
    // Serialises a finished profile to bytes and takes charge of the handle: it is closed on every
    // path, a null one included, and an empty result raises runtime_error, so callers get either
    // real bytes or an exception. The first save, with no buffer, only asks for the size.
    cmsCIELab lab;
    // The cargo transform takes doubles and gives a cmsCIELab, matching the TYPE_RGB_DBL to
    // TYPE_Lab_DBL transform built in cmykTestProfile.
    cmsDoTransform(toLab, rgb, &lab, 1);
    cmsFloat2LabEncodedV2(out, &lab);
    // A nonzero return lets Little CMS go on sampling the remaining nodes.
    return 1;
}

}  // namespace

std::vector<uint8_t> cmykTestProfile() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // sRGB to Lab transform, passed as cargo to sampleCMYK so each grid node's RGB becomes Lab.
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    // An empty profile whose header is filled in by hand: an output-class CMYK device with Lab as
    // its connection space.
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    // Version 2: its 16-bit table type takes a lone grid (version 4's needs curves around it).
    cmsSetProfileVersion(profile, 2.1);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsSetHeaderRenderingIntent(profile, INTENT_PERCEPTUAL);
    cmsPipeline* table = cmsPipelineAlloc(nullptr, 4, 3);
    // Five points on each of the four ink axes, so the table holds 5^4 = 625 nodes of three Lab
    // values each; Little CMS interpolates between them.
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 5, 4, 3, nullptr);
    cmsStageSampleCLut16bit(grid, sampleCMYK, toLab, 0);
    cmsPipelineInsertStage(table, cmsAT_END, grid);
    // Only AToB0 is written, the device-to-Lab direction.
    cmsWriteTag(profile, cmsSigAToB0Tag, table);
    cmsPipelineFree(table);
    // Deleted only after sampling, since every node's callback used it.
    cmsDeleteTransform(toLab);
    return saved(profile);
}

std::vector<uint8_t> greyTestProfile(double gamma) {
    // One power curve for the grey channel with a D50 white point.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return saved(profile);
}

std::vector<uint8_t> adobeRGBLikeProfile() {
    cmsCIExyY white;
    // 6504 kelvin gives a daylight white point near D65.
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    // The same curve serves all three channels and is freed once, after cmsCreateRGBProfile has
    // used it.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return saved(profile);
}

// Converts one 8-bit CMYK pixel through the given profile to sRGB with perceptual intent; a
// profile that cannot be opened leaves the transform null, which throws.
std::array<int, 3> cmykToSRGB(const std::vector<uint8_t>& profile, const std::array<uint8_t, 4>& cmyk) {
    cmsHPROFILE from = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(from);
    cmsCloseProfile(srgb);
    if (!t) throw std::runtime_error("the test profile cannot be used");
    uint8_t rgb[3];
    cmsDoTransform(t, cmyk.data(), rgb, 1);
    cmsDeleteTransform(t);
    return {rgb[0], rgb[1], rgb[2]};
}

namespace {

// A JPEG of rows of `components` bytes a pixel in `space`, written as `stored` at `quality`,
// with the APP1 segments given and `profile` as its ICC profile when not empty.
std::vector<uint8_t> writeJPEG(const uint8_t* pixels, int width, int height, int components, J_COLOR_SPACE space,
                               J_COLOR_SPACE stored, bool adobeMarker, int quality,
                               const std::vector<uint8_t>& profile,
                               const std::vector<std::vector<uint8_t>>& app1 = {}) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // libjpeg's standard error manager ends the process on a fatal error rather than returning, so
    // no step below checks a result.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output buffer and updates buffer and size as it grows; both are
    // final only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // jpeg_set_defaults reads in_color_space, so the input fields must be set first;
    // jpeg_set_colorspace then picks the stored space, such as RGBA input stored as YCbCr or CMYK
    // stored as YCCK.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, stored);
    cinfo.write_Adobe_marker = adobeMarker ? TRUE : FALSE;
    // TRUE forces baseline quantisation tables.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // Markers must come after jpeg_start_compress and before the first scanline; the APP1 segments
    // go first, then the ICC profile, which libjpeg splits over APP2 markers as needed.
    for (const auto& segment : app1) jpeg_write_marker(&cinfo, JPEG_APP0 + 1, segment.data(), unsigned(segment.size()));
    if (!profile.empty()) jpeg_write_icc_profile(&cinfo, profile.data(), unsigned(profile.size()));
    while (cinfo.next_scanline < cinfo.image_height) {
        // Byte offset of the row: scanline × width × components, computed in size_t.
        JSAMPROW row = const_cast<uint8_t*>(pixels) + size_t(cinfo.next_scanline) * size_t(width) * components;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The buffer is copied into the vector before std::free releases it.
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

}  // namespace

std::vector<uint8_t> rgbaJPEG(const platform::RGBAImage& image, int quality, const std::vector<uint8_t>& profile) {
    // RGBA input whose alpha is dropped, stored as YCbCr without an Adobe marker.
    return writeJPEG(image.pixels.data(), image.width, image.height, 4, JCS_EXT_RGBA, JCS_YCbCr, false, quality,
                     profile);
}

std::vector<uint8_t> cmykJPEG(const std::vector<uint8_t>& cmyk, int width, int height, CMYKStorage storage,
                              const std::vector<uint8_t>& profile) {
    // Works on a copy so the caller's pixels stay as passed.
    std::vector<uint8_t> stored = cmyk;
    // Any storage but Plain is written the Adobe way: each ink value inverted (0 becomes 255, 255
    // becomes 0) and flagged by the Adobe marker; YCCK also converts the inverted values to YCC.
    if (storage != CMYKStorage::Plain)
        for (uint8_t& v : stored) v = uint8_t(255 - v);
    return writeJPEG(stored.data(), width, height, 4, JCS_CMYK, storage == CMYKStorage::YCCK ? JCS_YCCK : JCS_CMYK,
                     storage != CMYKStorage::Plain, 100, profile);
}

std::vector<uint8_t> greyJPEG(const std::vector<uint8_t>& levels, int width, int height,
                              const std::vector<uint8_t>& profile) {
    // One byte a pixel, stored as greyscale at quality 100.
    return writeJPEG(levels.data(), width, height, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, false, 100, profile);
}

// Reads the ICC profile exiv2 finds in a file on disk; an unreadable file, a format exiv2 cannot
// open or a file without a profile all give an empty vector.
std::vector<uint8_t> embeddedProfile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!platform::readFile(path, bytes, nullptr)) return {};
    auto image = platform::openExivImage(bytes.data(), bytes.size());
    if (!image) return {};
    image->readMetadata();
    if (!image->iccProfileDefined()) return {};
    const Exiv2::DataBuf* icc = image->iccProfile();
    return std::vector<uint8_t>(icc->pData_, icc->pData_ + icc->size_);
}

// Metadata is read before returning, so callers can query it at once; release() hands the object
// from exiv2's auto_ptr to a unique_ptr.
std::unique_ptr<Exiv2::Image> openPictureFile(const std::string& path) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
#pragma GCC diagnostic pop
    image->readMetadata();
    return std::unique_ptr<Exiv2::Image>(image.release());
}

std::string profileSpace(const std::vector<uint8_t>& profile) {
    // Bytes 16..19 of an ICC header hold the data colour space signature, such as "CMYK" or
    // "GRAY"; shorter input gives an empty string.
    return profile.size() >= 20 ? std::string(profile.begin() + 16, profile.begin() + 20) : std::string();
}

const char* const kXmpSignature = "http://ns.adobe.com/xap/1.0/";
const char* const kExtendedXmpSignature = "http://ns.adobe.com/xmp/extension/";

namespace {

std::vector<uint8_t> withSignature(const char* signature, const std::string& body) {
    // The signature is copied with its terminating NUL (strlen + 1), then the body follows.
    std::vector<uint8_t> payload(signature, signature + std::strlen(signature) + 1);
    payload.insert(payload.end(), body.begin(), body.end());
    return payload;
}

void appendBE32(std::vector<uint8_t>& out, uint32_t v) {
    // Most significant byte first: 65000 gives 00 00 FD E8.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

}  // namespace

// Builds a JPEG whose XMP is split: a main packet naming the GUID in xmpNote:HasExtendedXMP, and
// an extension packet of over 100000 bytes, too big for one APP1 segment, cut into parts.
std::vector<uint8_t> jpegWithExtendedXmp(const platform::RGBAImage& image) {
    const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
    const std::string main =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmpNote:HasExtendedXMP=\"" + guid + "\">"
        "<dc:creator><rdf:Seq><rdf:li>A. Photographer</rdf:li></rdf:Seq></dc:creator>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>";
    std::string extension =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:GImage=\"http://ns.google.com/photos/1.0/image/\" GImage:Data=\"";
    // Filler letters from (i × 7) mod 26, so the packet is long but stays plain text.
    for (int i = 0; i < 100000; ++i) extension += char('A' + i * 7 % 26);
    extension += "\"/></rdf:RDF></x:xmpmeta>";
    // Each extension segment: GUID, full length, offset, then its part of the packet.
    constexpr size_t kPart = 65000;
    std::vector<std::vector<uint8_t>> segments = {withSignature(kXmpSignature, main)};
    // For an extension a little over 100000 bytes, parts start at 0 and 65000; a full segment
    // holds 35 signature bytes, 32 GUID bytes, 8 bytes of length and offset and 65000 bytes of
    // packet, 65075 in all, within a JPEG segment's limit.
    for (size_t at = 0; at < extension.size(); at += kPart) {
        std::vector<uint8_t> head(guid.begin(), guid.end());
        // The full extension length is the same in every segment; the offset says where this part
        // belongs.
        appendBE32(head, uint32_t(extension.size()));
        appendBE32(head, uint32_t(at));
        std::vector<uint8_t> segment = withSignature(kExtendedXmpSignature, std::string(head.begin(), head.end()));
        const std::string part = extension.substr(at, kPart);
        segment.insert(segment.end(), part.begin(), part.end());
        segments.push_back(std::move(segment));
    }
    // No ICC profile; the main XMP segment goes first, then the extension parts in order.
    return writeJPEG(image.pixels.data(), image.width, image.height, 4, JCS_EXT_RGBA, JCS_YCbCr, false, 90, {},
                     segments);
}

// Walks marker segments from just after SOI and returns each APP1 payload starting with the
// signature and its NUL, signature included; the walk stops at start-of-scan, at a byte other than
// 0xFF, or at a length below 2 or past the end.
std::vector<std::vector<uint8_t>> app1Payloads(const std::vector<uint8_t>& jpeg, const std::string& signature) {
    std::vector<std::vector<uint8_t>> out;
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
        // Big-endian length counting its own two bytes but not the marker: length 10 carries 8
        // payload bytes, and the next marker is 12 bytes on.
        const size_t length = (size_t(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
        if (length < 2 || pos + 2 + length > jpeg.size()) break;
        const uint8_t* payload = &jpeg[pos + 4];
        const size_t n = length - 2;
        // n > signature.size() keeps the NUL that memcmp compares inside the payload.
        if (jpeg[pos + 1] == 0xE1 && n > signature.size() &&
            std::memcmp(payload, signature.c_str(), signature.size() + 1) == 0)
            out.emplace_back(payload, payload + n);
        pos += 2 + length;
    }
    return out;
}

// Encodes a 64×64 opaque gradient at quality 90 and keeps only the first 60 per cent of the bytes,
// so the trailing end-of-image marker is gone.
std::vector<uint8_t> jpegCutShort() {
    platform::RGBAImage image;
    image.width = image.height = 64;
    image.pixels.resize(64 * 64 * 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = &image.pixels[(size_t(y) * 64 + x) * 4];
            // Red rises with x, blue with y, green is x × y wrapped to a byte.
            p[0] = uint8_t(x * 4), p[1] = uint8_t((x * y) & 255), p[2] = uint8_t(y * 4), p[3] = 255;
        }
    std::vector<uint8_t> jpeg = rgbaJPEG(image, 90);
    jpeg.resize(jpeg.size() * 6 / 10);
    return jpeg;
}

// The CRC-32 that PNG chunks carry, computed a bit at a time with the reflected polynomial,
// starting from all ones and inverted at the end.
uint32_t pngCrc(const uint8_t* data, size_t size) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

namespace {

// What a camera says of itself and its picture: its make, the orientation and stored size, the
// date and a GPS latitude.
void setCameraTags(Exiv2::ExifData& exif, const char* make, int orientation, int width, int height, const char* date) {
    // operator[] adds each key when absent and replaces its value when present.
    exif["Exif.Image.Orientation"] = uint16_t(orientation);
    exif["Exif.Image.Make"] = make;
    exif["Exif.Photo.PixelXDimension"] = uint32_t(width);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(height);
    exif["Exif.Photo.DateTimeOriginal"] = date;
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    // Degrees, minutes and seconds as rationals.
    exif["Exif.GPSInfo.GPSLatitude"] = "52/1 30/1 0/1";
}

}  // namespace

// Adds camera-style metadata to an existing file in place: Exif tags, an XMP creator, an optional
// ICC profile and an 8×8 JPEG thumbnail. Returns false if the thumbnail cannot be encoded or the
// file cannot be read, opened or written back.
bool writeCameraMetadata(const std::string& path, int orientation, int width, int height,
                         const std::vector<uint8_t>& profile) {
    platform::RGBAImage small;
    small.width = small.height = 8;
    // Every byte is 200, alpha included.
    small.pixels.assign(8 * 8 * 4, 200);
    std::vector<uint8_t> thumbnail;
    if (!platform::encodeJPEG(small, 0.9, thumbnail, nullptr)) return false;
    std::vector<uint8_t> bytes;
    if (!platform::readFile(path, bytes, nullptr)) return false;
    auto image = platform::openExivImage(bytes.data(), bytes.size());
    if (!image) return false;
    // Existing metadata is read first so the new tags join it.
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    setCameraTags(exif, "ZavCam", orientation, width, height, "2026:12:14 10:00:00");
    image->xmpData()["Xmp.dc.creator"] = "A. Photographer";
    if (!profile.empty()) {
        Exiv2::DataBuf icc(profile.data(), long(profile.size()));
        image->setIccProfile(icc, false);
    }
    // The thumbnail goes into the same Exif data as the tags, so it must precede writeMetadata.
    Exiv2::ExifThumb(exif).setJpegThumbnail(thumbnail.data(), long(thumbnail.size()));
    image->writeMetadata();
    std::string error;
    // The written image is copied back into bytes, and the file is replaced only if that
    // succeeded; the error text is not returned.
    return platform::readWrittenExivImage(*image, bytes, &error) && platform::writeFileAtomically(path, bytes, &error);
}

std::vector<uint8_t> jpegSegment(uint8_t marker, const std::vector<uint8_t>& payload) {
    // 0xFF, the marker, then a big-endian length that counts itself: 10 payload bytes give 00 0C.
    std::vector<uint8_t> s{0xFF, marker, uint8_t((payload.size() + 2) >> 8), uint8_t((payload.size() + 2) & 255)};
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

std::vector<uint8_t> signedPayload(const char* signature, size_t signatureBytes, const std::vector<uint8_t>& body) {
    // The caller gives the signature's byte count so embedded or trailing NULs are kept, as in the
    // six bytes of "Exif\0\0".
    std::vector<uint8_t> payload(signature, signature + signatureBytes);
    payload.insert(payload.end(), body.begin(), body.end());
    return payload;
}

// Inserts ready-made segments after SOI, or after a leading APP0 segment if there is one, so that
// segment stays first.
std::vector<uint8_t> withJPEGSegments(const std::vector<uint8_t>& jpeg, const std::vector<std::vector<uint8_t>>& segments) {
    size_t at = 2;
    // APP0's marker sits at bytes 2..3 and its length at 4..5, so it ends at 4 + length; a length
    // of 16 gives 20.
    if (jpeg.size() > 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) at = 4 + ((size_t(jpeg[4]) << 8) | jpeg[5]);
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + long(at));
    for (const std::vector<uint8_t>& s : segments) out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), jpeg.begin() + long(at), jpeg.end());
    return out;
}

std::vector<uint8_t> exifSegment(const std::vector<uint8_t>& tiff) {
    // Exif APP1: six signature bytes, then a TIFF structure such as canonExif returns.
    return jpegSegment(0xE1, signedPayload("Exif\0\0", 6, tiff));
}

std::vector<uint8_t> xmpSegment(const std::string& packet) {
    return jpegSegment(0xE1, signedPayload(kXmpSignature, std::strlen(kXmpSignature) + 1,
                                           std::vector<uint8_t>(packet.begin(), packet.end())));
}

std::vector<uint8_t> photoshopResource(uint16_t type, const std::vector<uint8_t>& data) {
    // "8BIM", big-endian type, an empty name (a zero length byte plus a pad byte), a 4-byte data
    // size, the data, then padding to an even length: 5 data bytes give 8 + 4 + 5 = 17, padded to
    // 18.
    std::vector<uint8_t> r{'8', 'B', 'I', 'M', uint8_t(type >> 8), uint8_t(type & 255), 0, 0};
    appendBE32(r, uint32_t(data.size()));
    r.insert(r.end(), data.begin(), data.end());
    if (r.size() & 1) r.push_back(0);
    return r;
}

std::vector<uint8_t> iptcSegment(const std::vector<uint8_t>& datasets, const std::vector<uint8_t>& after) {
    // The datasets as resource 0x0404, then any further resources from `after`, behind the 14-byte
    // "Photoshop 3.0" signature with its NUL.
    std::vector<uint8_t> resources = photoshopResource(0x0404, datasets);
    resources.insert(resources.end(), after.begin(), after.end());
    return jpegSegment(0xED, signedPayload("Photoshop 3.0", 14, resources));
}

// Splits a profile over count APP2 segments, each numbered from 1 with the total; skip names a
// 1-based part to leave out, and 0 or an out-of-range value leaves none out. count must be
// positive.
std::vector<std::vector<uint8_t>> iccSegments(const std::vector<uint8_t>& profile, int count, int skip) {
    std::vector<std::vector<uint8_t>> out;
    // Rounded-up share: 1000 bytes in 3 parts gives 334, so parts cover 0..334, 334..668 and
    // 668..1000.
    const size_t part = (profile.size() + size_t(count) - 1) / size_t(count);
    for (int i = 0; i < count; ++i) {
        if (i + 1 == skip) continue;
        std::vector<uint8_t> body{uint8_t(i + 1), uint8_t(count)};
        // Both ends are clamped, so when count exceeds the profile size the last parts are empty.
        const size_t begin = std::min(profile.size(), part * size_t(i)), end = std::min(profile.size(), begin + part);
        body.insert(body.end(), profile.begin() + long(begin), profile.begin() + long(end));
        out.push_back(jpegSegment(0xE2, signedPayload("ICC_PROFILE", 12, body)));
    }
    return out;
}

std::vector<uint8_t> pngChunk(const char* type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> chunk;
    appendBE32(chunk, uint32_t(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The CRC covers type and data but not the length, hence the offset of 4.
    appendBE32(chunk, pngCrc(chunk.data() + 4, chunk.size() - 4));
    return chunk;
}

std::vector<uint8_t> withPNGChunks(const std::vector<uint8_t>& png, const std::vector<std::vector<uint8_t>>& chunks) {
    // The first chunk ends after 8 signature bytes plus 12 bytes of length, type and CRC plus the
    // data length read from bytes 8..11; a 13-byte IHDR gives 33.
    const size_t at = 8 + 12 + ((size_t(png[8]) << 24) | (size_t(png[9]) << 16) | (size_t(png[10]) << 8) | png[11]);
    std::vector<uint8_t> out(png.begin(), png.begin() + long(at));
    for (const std::vector<uint8_t>& c : chunks) out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), png.begin() + long(at), png.end());
    return out;
}

std::vector<uint8_t> canonExif(int orientation, int width, int height) {
    platform::routeExivMessages();
    Exiv2::ExifData exif;
    // Camera tags as in writeCameraMetadata, plus model and Canon maker-note tags, built without
    // any file.
    setCameraTags(exif, "Canon", orientation, width, height, "2020:01:02 03:04:05");
    exif["Exif.Image.Model"] = "Canon EOS Test";
    exif["Exif.Canon.FirmwareVersion"] = "Firmware Version 1.8.1";
    exif["Exif.Canon.OwnerName"] = "A. Photographer";
    Exiv2::UShortValue settings;
    std::string values;
    // "0 1 2 … 24": each entry holds its own index.
    for (int i = 0; i < 25; ++i) values += (i ? " " : "") + std::to_string(i);
    settings.read(values);
    exif.add(Exiv2::ExifKey("Exif.Canon.CameraSettings"), &settings);
    Exiv2::Blob blob;
    // Encoded as little-endian TIFF bytes, ready for exifSegment.
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return std::vector<uint8_t>(blob.begin(), blob.end());
}

// Checks the tags canonExif writes. Macro and LensType come from the CameraSettings array, where
// each entry equals its index, so they read 1 and 22. The reference is non-const because
// operator[] adds absent keys.
void expectCanonExif(Exiv2::ExifData& exif) {
    EXPECT_EQ(exif["Exif.Image.Make"].toString(), "Canon");
    EXPECT_EQ(exif["Exif.Image.Model"].toString(), "Canon EOS Test");
    EXPECT_EQ(exif["Exif.Photo.DateTimeOriginal"].toString(), "2020:01:02 03:04:05");
    EXPECT_EQ(exif["Exif.GPSInfo.GPSLatitude"].toString(), "52/1 30/1 0/1");
    EXPECT_EQ(exif["Exif.Canon.FirmwareVersion"].toString(), "Firmware Version 1.8.1");
    EXPECT_EQ(exif["Exif.Canon.OwnerName"].toString(), "A. Photographer");
    EXPECT_EQ(exif["Exif.CanonCs.Macro"].toLong(), 1);
    EXPECT_EQ(exif["Exif.CanonCs.LensType"].toLong(), 22);
}

}  // namespace zavtest
