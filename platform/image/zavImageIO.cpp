// Still pictures in and out: PNG (libpng) and JPEG (libjpeg-turbo) to and from 8-bit RGBA, rows packed, row 0
// at the top.

#include "platform/image/zavImageIO.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "platform/image/zavColourProfile.h"
#include "platform/files/zavFileOps.h"
#include "platform/image/zavMetadataBlocks.h"
#include "platform/image/zavPNGMetadata.h"

namespace platform {

namespace {

void setImageError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// libjpeg error manager that returns to the caller instead of exiting, and
// keeps the first warning (corrupt or missing data) instead of dropping it.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    std::string warning;   // the first warning's text
    bool dataEnded = false;  // the entropy-coded data ran out or broke off
    bool havePixels = false; // at least one row of the picture was delivered
};

void jpegErrorExit(j_common_ptr cinfo) {
    JpegError* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void jpegOutputMessage(j_common_ptr) {}  // nothing is printed

// Level -1 is a warning: the data is corrupt or incomplete. Higher levels are
// trace messages and are ignored.
void jpegEmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    JpegError* err = reinterpret_cast<JpegError*>(cinfo->err);
    const int code = cinfo->err->msg_code;
    // About the file's labels, not its pixels: an unknown JFIF revision or Adobe
    // transform code, a broken colour profile. The picture decodes as it is.
    if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM || code == JWRN_BOGUS_ICC) return;
    if (err->warning.empty()) {
        char text[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, text);
        err->warning = text;
    }
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE || code == JWRN_ARITH_BAD_CODE) {
        err->dataEnded = true;
        // Nothing of the picture decoded yet: what would follow is made up
        // from nothing (a tiny file claiming a huge size ends here).
        if (!err->havePixels) {
            std::snprintf(err->message, sizeof(err->message), "%s before any of the picture was decoded",
                          err->warning.c_str());
            std::longjmp(err->jump, 1);
        }
    }
}

inline uint8_t mul255(unsigned a, unsigned b) {
    return static_cast<uint8_t>((a * b + 127) / 255);
}

// CMYK (or YCCK, which libjpeg gives as CMYK) to opaque RGBA in place. Files
// written with an Adobe marker store the inks inverted (0 = full ink).
void cmykRowToRGBA(uint8_t* row, size_t width, bool adobeInverted) {
    for (size_t x = 0; x < width; ++x) {
        uint8_t* p = row + x * 4;
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        if (!adobeInverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        p[0] = mul255(c, k);
        p[1] = mul255(m, k);
        p[2] = mul255(y, k);
        p[3] = 255;
    }
}

}  // namespace

namespace {
std::atomic<size_t> g_maxDecodedImageBytes{size_t(256) << 20};
}  // namespace

size_t maxDecodedImageBytes() { return g_maxDecodedImageBytes.load(); }
void setMaxDecodedImageBytes(size_t bytes) { g_maxDecodedImageBytes.store(bytes); }

namespace {

// "WHAT WxH takes N bytes[ decoded], over the B bytes a picture may take here"; within the
// budget, past the fixed caps, "WHAT WxH is over the N pixels [a side] a picture may have here".
bool withinBudget(const std::string& what, const char* taking, size_t width, size_t height, std::string* error) {
    const size_t budget = maxDecodedImageBytes();
    const std::string size = what + " " + std::to_string(width) + "x" + std::to_string(height);
    // Sides come from 32-bit header fields: the product of two fits in 64 bits, times 4 too.
    const unsigned long long bytes = static_cast<unsigned long long>(width) * height * 4;
    if (bytes > budget) {
        setImageError(error, size + " takes " + std::to_string(bytes) + " bytes" + taking + ", over the " +
                            std::to_string(budget) + " bytes a picture may take here");
        return false;
    }
    if (imageSizeAllowed(width, height)) return true;
    if (width == 0 || height == 0)
        setImageError(error, size + " has no pixels");
    else if (width > kMaxImageSide || height > kMaxImageSide)
        setImageError(error, size + " is over the " + std::to_string(kMaxImageSide) + " pixels a side a picture may have here");
    else
        setImageError(error, size + " is over the " + std::to_string(kMaxImagePixels) + " pixels a picture may have here");
    return false;
}

}  // namespace

bool decodedSizeWithinBudget(const char* format, size_t width, size_t height, std::string* error) {
    return withinBudget(format, " decoded", width, height, error);
}

bool pictureSizeWithinBudget(const std::string& what, size_t width, size_t height, std::string* error) {
    return withinBudget(what, "", width, height, error);
}

bool imageSizeAllowed(size_t width, size_t height, size_t* bytes) {
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide) return false;
    if (width * height > kMaxImagePixels) return false;
    if (bytes) *bytes = width * height * 4;
    return true;
}

namespace {

bool bytesAt(const uint8_t* data, size_t size, size_t at, const char* text) {
    const size_t n = std::strlen(text);
    return size >= at + n && std::memcmp(data + at, text, n) == 0;
}

// HEIF and AVIF files are ISO media files: an ftyp box whose brands say which.
std::string isoMediaImageFormat(const uint8_t* data, size_t size) {
    if (!bytesAt(data, size, 4, "ftyp")) return "";
    const size_t box = (size_t(data[0]) << 24) | (size_t(data[1]) << 16) | (size_t(data[2]) << 8) | size_t(data[3]);
    const size_t end = box >= 16 ? std::min(size, box) : size;  // 0 and 1 say the size another way
    bool heic = false, heif = false;
    // The major brand at 8, then the minor version, then the compatible brands.
    for (size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {
        for (const char* brand : {"avif", "avis"})
            if (bytesAt(data, end, at, brand)) return "AVIF";
        for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx"})
            if (bytesAt(data, end, at, brand)) heic = true;
        for (const char* brand : {"mif1", "msf1"})
            if (bytesAt(data, end, at, brand)) heif = true;
    }
    return heic ? "HEIC" : heif ? "HEIF" : "";
}

}  // namespace

std::string imageFormatName(const uint8_t* data, size_t size) {
    if (!data) return "";
    switch (sniffImageType(data, size)) {
        case ImageFileType::PNG: return "PNG";
        case ImageFileType::JPEG: return "JPEG";
        case ImageFileType::GIF: return "GIF";
        case ImageFileType::Unknown: break;
    }
    if (bytesAt(data, size, 0, "RIFF") && bytesAt(data, size, 8, "WEBP")) return "WebP";
    if (size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0)) return "TIFF";
    if (bytesAt(data, size, 0, "BM") && size >= 26) return "BMP";
    return isoMediaImageFormat(data, size);
}

ImageFileType imageTypeForPath(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return ImageFileType::Unknown;
    const std::string ext = lower(path.substr(dot + 1));
    if (ext == "png") return ImageFileType::PNG;
    if (ext == "jpg" || ext == "jpeg") return ImageFileType::JPEG;
    if (ext == "gif") return ImageFileType::GIF;
    return ImageFileType::Unknown;
}

ImageFileType outputPictureType(const std::string& path, std::string* why) {
    const ImageFileType type = imageTypeForPath(path);
    if (type == ImageFileType::PNG || type == ImageFileType::JPEG) return type;
    if (why) *why = "the path must end in .png, .jpg or .jpeg";
    return ImageFileType::Unknown;
}

namespace {

// libpng also warns about colour labels and text chunks it could not use (a
// known-incorrect sRGB profile, a bad gamma value): the pixels are intact, so
// such a warning is not damage.
bool pngWarningIsAboutLabels(const char* message) {
    static const char* const kLabelChunks[] = {"iCCP", "sRGB", "cHRM", "gAMA", "tEXt", "zTXt", "iTXt",
                                               "pHYs", "tIME", "bKGD", "sBIT", "hIST", "sPLT", "eXIf"};
    for (const char* chunk : kLabelChunks)
        if (std::strncmp(message, chunk, 4) == 0) return true;
    return std::strstr(message, "profile") != nullptr;
}

}  // namespace

namespace {

// libpng allocates a chunk's claimed length before reading it: a chunk that claims
// more than the data holds (a 2 GB text chunk in an 82-byte file) is refused here.
bool pngChunksFitTheData(const uint8_t* data, size_t size, std::string* error) {
    if (!data || size < 8) return true;  // libpng says what is wrong
    size_t pos = 8;
    while (pos + 8 <= size) {
        const size_t length = (size_t(data[pos]) << 24) | (size_t(data[pos + 1]) << 16) |
                              (size_t(data[pos + 2]) << 8) | size_t(data[pos + 3]);
        const bool end = std::memcmp(data + pos + 4, "IEND", 4) == 0;
        if (length > size - pos - 8) {
            setImageError(error, "corrupt PNG: a chunk claims " + std::to_string(length) + " bytes, more than the " +
                                std::to_string(size) + "-byte file holds");
            return false;
        }
        if (end) break;
        pos += 8 + length + 4;  // length and type, data, CRC
    }
    return true;
}

// An APNG says so with an acTL chunk before its first IDAT.
bool pngIsAnimated(const uint8_t* data, size_t size) {
    size_t pos = 8;
    while (pos + 8 <= size) {
        const size_t length = (size_t(data[pos]) << 24) | (size_t(data[pos + 1]) << 16) |
                              (size_t(data[pos + 2]) << 8) | size_t(data[pos + 3]);
        const uint8_t* type = data + pos + 4;
        if (std::memcmp(type, "acTL", 4) == 0) return true;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0 || length > size - pos - 8) break;
        pos += 8 + length + 4;
    }
    return false;
}

}  // namespace

namespace {

// A grey PNG carrying a sound grey ICC profile has its pixels (decoded as RGBA, the grey
// level in each of R, G and B) turned into sRGB through it, as a grey JPEG's are. Not
// when the decoder has already turned them from the PNG's gamma into sRGB's.
void applyGreyPNGProfile(const uint8_t* data, size_t size, std::vector<uint8_t>& pixels, size_t width) {
    const int type = pngColourType(data, size);
    if ((type != 0 && type != 4) || pngPixelsTurnedToSRGB(data, size)) return;
    std::vector<uint8_t> profile;
    if (!pngICCProfile(data, size, profile, nullptr) || profile.empty() ||
        !checkColourProfile(profile.data(), profile.size(), ProfileColourSpace::Grey, nullptr))
        return;
    const auto converter = ColourConverter::fromGrey(profile.data(), profile.size(), nullptr);
    if (!converter || width == 0) return;
    for (size_t at = 0; at + width * 4 <= pixels.size(); at += width * 4) converter->convertRow(&pixels[at], width);
}

}  // namespace

bool decodePNG(const uint8_t* data, size_t size, RGBAImage& out, std::string* error) {
    if (!pngChunksFitTheData(data, size, error)) return false;
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        setImageError(error, std::string("not a readable PNG: ") + image.message);
        return false;
    }
    // Deflate packs at most about 1032 bytes into one, so a file shorter than its
    // rows' raw size over that cannot hold the picture it claims: refuse it
    // before committing memory for the pixels.
    if (size >= 29) {
        static const int channelsForType[7] = {1, 0, 3, 1, 2, 0, 4};
        const unsigned depth = data[24], type = data[25];
        const unsigned long long channels = type < 7 ? static_cast<unsigned long long>(channelsForType[type]) : 0;
        const unsigned long long rowRaw = 1 + (static_cast<unsigned long long>(image.width) * channels * depth + 7) / 8;
        if (channels && size < static_cast<unsigned long long>(image.height) * rowRaw / 1032) {
            png_image_free(&image);
            setImageError(error, "corrupt PNG: " + std::to_string(size) + " bytes cannot hold a " +
                                std::to_string(image.width) + "x" + std::to_string(image.height) + " picture");
            return false;
        }
    }
    if (!decodedSizeWithinBudget("PNG", image.width, image.height, error)) {
        png_image_free(&image);
        return false;
    }
    const size_t bytes = size_t(image.width) * image.height * 4;
    image.format = PNG_FORMAT_RGBA;
    // 16-bit samples without a gAMA or sRGB chunk are sRGB-coded, as for 8-bit ones
    // (libpng's simplified reader would take them as linear light otherwise).
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    std::vector<uint8_t> pixels;
    try {
        pixels.resize(bytes);
    } catch (const std::bad_alloc&) {
        png_image_free(&image);
        setImageError(error, "not enough memory to decode a " + std::to_string(image.width) + "x" +
                            std::to_string(image.height) + " PNG (" + std::to_string(bytes) + " bytes)");
        return false;
    }
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        setImageError(error, std::string("corrupt PNG: ") + image.message);
        png_image_free(&image);
        return false;
    }
    applyGreyPNGProfile(data, size, pixels, image.width);
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels = std::move(pixels);
    out.warning = (image.warning_or_error & PNG_IMAGE_WARNING) && !pngWarningIsAboutLabels(image.message)
                      ? std::string(image.message)
                      : std::string();
    out.notice = decodingNotice(data, size);
    return true;
}

bool decodeJPEG(const uint8_t* data, size_t size, RGBAImage& out, std::string* error) {
    jpeg_decompress_struct cinfo;
    JpegError jerr;
    std::memset(&cinfo, 0, sizeof(cinfo));
    cinfo.err = jpeg_std_error(&jerr.mgr);
    jerr.mgr.error_exit = jpegErrorExit;
    jerr.mgr.output_message = jpegOutputMessage;
    jerr.mgr.emit_message = jpegEmitMessage;
    std::vector<uint8_t> pixels;
    std::unique_ptr<ColourConverter> converter;
    if (setjmp(jerr.jump)) {
        setImageError(error, std::string("corrupt JPEG: ") + jerr.message);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);  // where the colour profile is
    jpeg_read_header(&cinfo, TRUE);
    if (!decodedSizeWithinBudget("JPEG", cinfo.image_width, cinfo.image_height, error)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const size_t bytes = size_t(cinfo.image_width) * cinfo.image_height * 4;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    const bool adobeInverted = cmyk && cinfo.saw_Adobe_marker;
    // CMYK and grey pictures with a profile of their own colour space are turned into
    // sRGB through it; without one CMYK gets the plain conversion below and grey stays.
    if (cmyk || cinfo.jpeg_color_space == JCS_GRAYSCALE) {
        JOCTET* icc = nullptr;
        unsigned int iccSize = 0;
        if (jpeg_read_icc_profile(&cinfo, &icc, &iccSize) && icc) {
            converter = cmyk ? ColourConverter::fromCMYK(icc, iccSize, adobeInverted, nullptr)
                             : ColourConverter::fromGrey(icc, iccSize, nullptr);
            std::free(icc);
        }
    }
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    const size_t width = cinfo.output_width, height = cinfo.output_height;
    if (width != cinfo.image_width || height != cinfo.image_height || cinfo.output_components != 4) {
        setImageError(error, "unexpected JPEG output layout");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Rows are added as they are decoded, so memory is committed only for what
    // the data really holds.
    const size_t rowBytes = width * 4;
    try {
        pixels.reserve(bytes);  // the rows below then never reallocate
    } catch (const std::bad_alloc&) {
        jpeg_destroy_decompress(&cinfo);
        setImageError(error, "not enough memory to decode a " + std::to_string(width) + "x" + std::to_string(height) +
                            " JPEG (" + std::to_string(bytes) + " bytes)");
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height && !jerr.dataEnded) {
        const size_t at = pixels.size();
        pixels.resize(at + rowBytes);
        JSAMPROW row = pixels.data() + at;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
            pixels.resize(at);
            break;
        }
        if (converter) converter->convertRow(row, width);
        else if (cmyk) cmykRowToRGBA(row, width, adobeInverted);
        jerr.havePixels = true;
    }
    if (pixels.size() < bytes) {
        // The data ended early: stop there and fill the rest with grey.
        if (jerr.warning.empty()) jerr.warning = "Premature end of JPEG file";
        const size_t have = pixels.size();
        pixels.resize(bytes, 128);
        for (size_t i = have + 3; i < bytes; i += 4) pixels[i] = 255;
        jpeg_abort_decompress(&cinfo);
    } else {
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.pixels = std::move(pixels);
    out.warning = jerr.warning;
    return true;
}

std::string decodingNotice(const uint8_t* data, size_t size) {
    if (sniffImageType(data, size) == ImageFileType::PNG && pngIsAnimated(data, size))
        return "an animated PNG: only its first frame is read";
    return "";
}

bool decodeImage(const uint8_t* data, size_t size, RGBAImage& out, std::string* error) {
    if (!data || size == 0) {
        setImageError(error, "empty image data");
        return false;
    }
    switch (sniffImageType(data, size)) {
        case ImageFileType::PNG: return decodePNG(data, size, out, error);
        case ImageFileType::JPEG: return decodeJPEG(data, size, out, error);
        case ImageFileType::GIF:
            setImageError(error, "a GIF picture, read here only as an animation: " + std::string(kFormatsRead));
            return false;
        case ImageFileType::Unknown: break;
    }
    const std::string name = imageFormatName(data, size);
    if (name.empty()) setImageError(error, "not a picture format known here: " + std::string(kFormatsRead));
    else setImageError(error, "a " + name + " picture, a format not read here: " + std::string(kFormatsRead));
    return false;
}

bool decodeImageFile(const std::string& path, RGBAImage& out, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readFile(path, bytes, error)) return false;
    std::string why;
    if (!decodeImage(bytes.data(), bytes.size(), out, &why)) {
        setImageError(error, path + ": " + why);
        return false;
    }
    return true;
}

// zlib level and row filter of the PNG encoder (see encodePNG).
constexpr int kPNGCompressionLevel = 2;
constexpr int kPNGRowFilter = PNG_FILTER_PAETH;

static bool encodableSize(const RGBAImage& image, std::string* error) {
    size_t bytes = 0;
    if (image.width < 0 || image.height < 0 ||
        !imageSizeAllowed(static_cast<size_t>(image.width), static_cast<size_t>(image.height), &bytes) ||
        image.pixels.size() < bytes) {
        setImageError(error, "image to encode has a bad size");
        return false;
    }
    return true;
}

namespace {

struct PngWriteState {
    std::vector<uint8_t>* out;
    char message[256];
    std::jmp_buf jump;
};

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<PngWriteState*>(png_get_io_ptr(png));
    bool grown = true;
    try {
        state->out->insert(state->out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    // libpng's own error path (a longjmp), never an exception through its C frames.
    if (!grown) png_error(png, "out of memory");
}

void pngFlush(png_structp) {}

void pngWriteError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngWriteState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message ? message : "unknown error");
    std::longjmp(state->jump, 1);
}

void pngWriteWarning(png_structp, png_const_charp) {}

bool isOpaque(const RGBAImage& image) {
    const uint8_t* p = image.pixels.data();
    const size_t n = size_t(image.width) * size_t(image.height);
    for (size_t i = 0; i < n; ++i)
        if (p[i * 4 + 3] != 255) return false;
    return true;
}

}  // namespace

bool encodePNG(const RGBAImage& image, std::vector<uint8_t>& out, std::string* error) {
    if (!encodableSize(image, error)) return false;
    // Written once, as it is compressed, straight into out. An opaque picture is written
    // as RGB (libpng drops the alpha bytes of the rows as it goes).
    const bool opaque = isOpaque(image);
    out.clear();
    // A guess at the compressed size, to grow the output less often; where even that is
    // more than can be had, it grows as it goes (and fails with the reason if it must).
    try {
        out.reserve(size_t(image.width) * size_t(image.height) * (opaque ? 3 : 4) / 2 + 1024);
    } catch (const std::bad_alloc&) {
    }
    PngWriteState state{&out, {0}, {}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, pngWriteError, pngWriteWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        setImageError(error, "PNG encoding failed: out of memory");
        return false;
    }
    if (setjmp(state.jump)) {
        png_destroy_write_struct(&png, &info);
        out.clear();
        setImageError(error, std::string("PNG encoding failed: ") + state.message);
        return false;
    }
    png_set_write_fn(png, &state, pngWrite, pngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A fast zlib level with one row filter (no per-row trial of all five): photographs
    // come out a few per cent larger than at the default level in much less time.
    png_set_compression_level(png, kPNGCompressionLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, kPNGRowFilter);
    png_write_info(png, info);
    if (opaque) png_set_filler(png, 0, PNG_FILLER_AFTER);
    const size_t stride = size_t(image.width) * 4;
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(image.pixels.data() + size_t(y) * stride));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool encodeJPEG(const RGBAImage& image, double quality, std::vector<uint8_t>& out, std::string* error) {
    if (!encodableSize(image, error)) return false;
    jpeg_compress_struct cinfo;
    JpegError jerr;
    std::memset(&cinfo, 0, sizeof(cinfo));
    cinfo.err = jpeg_std_error(&jerr.mgr);
    jerr.mgr.error_exit = jpegErrorExit;
    jerr.mgr.output_message = jpegOutputMessage;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(jerr.jump)) {
        setImageError(error, std::string("JPEG encoding failed: ") + jerr.message);
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&cinfo);
    const int q = static_cast<int>(std::clamp(quality, 0.0, 1.0) * 100.0 + 0.5);
    jpeg_set_quality(&cinfo, q, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(image.pixels.data()) +
                       static_cast<size_t>(cinfo.next_scanline) * static_cast<size_t>(image.width) * 4;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    bool copied = true;
    try {
        out.assign(buffer, buffer + size);
    } catch (const std::bad_alloc&) {
        copied = false;
    }
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    if (!copied) setImageError(error, "JPEG encoding failed: out of memory");
    return copied;
}

}  // namespace platform
