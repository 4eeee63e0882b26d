#include "zavImageIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace platform {

namespace {

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// libjpeg error manager that returns to the caller instead of exiting.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr cinfo) {
    JpegError* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void jpegOutputMessage(j_common_ptr) {}  // warnings are not printed

}  // namespace

bool imageSizeAllowed(size_t width, size_t height, size_t* bytes) {
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide) return false;
    if (width * height > kMaxImagePixels) return false;
    if (bytes) *bytes = width * height * 4;
    return true;
}

ImageFileType sniffImageType(const uint8_t* data, size_t size) {
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return ImageFileType::PNG;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageFileType::JPEG;
    if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
        return ImageFileType::GIF;
    return ImageFileType::Unknown;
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

bool decodePNG(const uint8_t* data, size_t size, RGBAImage& out, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        setError(error, std::string("not a readable PNG: ") + image.message);
        return false;
    }
    size_t bytes = 0;
    if (!imageSizeAllowed(image.width, image.height, &bytes)) {
        png_image_free(&image);
        setError(error, "PNG size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                            " is not supported");
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(bytes);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        setError(error, std::string("corrupt PNG: ") + image.message);
        png_image_free(&image);
        return false;
    }
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels = std::move(pixels);
    return true;
}

bool decodeJPEG(const uint8_t* data, size_t size, RGBAImage& out, std::string* error) {
    jpeg_decompress_struct cinfo;
    JpegError jerr;
    std::memset(&cinfo, 0, sizeof(cinfo));
    cinfo.err = jpeg_std_error(&jerr.mgr);
    jerr.mgr.error_exit = jpegErrorExit;
    jerr.mgr.output_message = jpegOutputMessage;
    std::vector<uint8_t> pixels;
    if (setjmp(jerr.jump)) {
        setError(error, std::string("corrupt JPEG: ") + jerr.message);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    size_t bytes = 0;
    if (!imageSizeAllowed(cinfo.image_width, cinfo.image_height, &bytes)) {
        setError(error, "JPEG size " + std::to_string(cinfo.image_width) + "x" +
                            std::to_string(cinfo.image_height) + " is not supported");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    const size_t width = cinfo.output_width, height = cinfo.output_height;
    if (width != cinfo.image_width || height != cinfo.image_height || cinfo.output_components != 4) {
        setError(error, "unexpected JPEG output layout");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    pixels.resize(bytes);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + static_cast<size_t>(cinfo.output_scanline) * width * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.pixels = std::move(pixels);
    return true;
}

bool decodeImage(const uint8_t* data, size_t size, RGBAImage& out, std::string* error) {
    if (!data || size == 0) {
        setError(error, "empty image data");
        return false;
    }
    switch (sniffImageType(data, size)) {
        case ImageFileType::PNG: return decodePNG(data, size, out, error);
        case ImageFileType::JPEG: return decodeJPEG(data, size, out, error);
        default: setError(error, "unknown image format"); return false;
    }
}

bool decodeImageFile(const std::string& path, RGBAImage& out, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readFile(path, bytes, error)) return false;
    std::string why;
    if (!decodeImage(bytes.data(), bytes.size(), out, &why)) {
        setError(error, path + ": " + why);
        return false;
    }
    return true;
}

static bool encodableSize(const RGBAImage& image, std::string* error) {
    size_t bytes = 0;
    if (image.width < 0 || image.height < 0 ||
        !imageSizeAllowed(static_cast<size_t>(image.width), static_cast<size_t>(image.height), &bytes) ||
        image.pixels.size() < bytes) {
        setError(error, "image to encode has a bad size");
        return false;
    }
    return true;
}

bool encodePNG(const RGBAImage& image, std::vector<uint8_t>& out, std::string* error) {
    if (!encodableSize(image, error)) return false;
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
        setError(error, std::string("PNG encoding failed: ") + png.message);
        return false;
    }
    out.resize(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
        setError(error, std::string("PNG encoding failed: ") + png.message);
        return false;
    }
    out.resize(size);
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
        setError(error, std::string("JPEG encoding failed: ") + jerr.message);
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
    out.assign(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return true;
}

bool readFile(const std::string& path, std::vector<uint8_t>& out, std::string* error) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; regular files ignore it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        setError(error, path + ": " + std::strerror(errno));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        setError(error, path + ": not a regular file");
        return false;
    }
    out.clear();
    out.reserve(static_cast<size_t>(st.st_size));
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            setError(error, path + ": " + std::strerror(errno));
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    ::close(fd);
    return true;
}

bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& data, std::string* error) {
    std::string temp = path + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        setError(error, path + ": " + std::strerror(errno));
        return false;
    }
    size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string why = std::strerror(errno);
            ::close(fd);
            ::unlink(name.data());
            setError(error, path + ": " + why);
            return false;
        }
        written += static_cast<size_t>(n);
    }
    ::fchmod(fd, 0644);
    if (::close(fd) != 0 || ::rename(name.data(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(name.data());
        setError(error, path + ": " + why);
        return false;
    }
    return true;
}

}  // namespace platform
