// Small pieces shared by the code that reads and writes metadata through exiv2.

#include "platform/image/zavExivImage.h"

#include <exception>
#include <mutex>

#include "platform/image/zavImageIO.h"
#include "source/common/zavLog.h"
#include "platform/image/zavMetadataBlocks.h"

// exiv2 0.27 hands out std::auto_ptr, deprecated in C++20.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace platform {

namespace {

// The still formats whose metadata we read and write. exiv2 also parses movies
// (QuickTime, RIFF, Matroska, ASF) and camera raw files; those readers trust
// box sizes and can spin for minutes on a few damaged bytes, and no caller
// here wants their tags.
bool isStillFormat(int type) {
    namespace T = Exiv2::ImageType;
    return type == T::jpeg || type == T::exv || type == T::png || type == T::gif || type == T::tiff;
}

// Where this thread's errors are being collected (see ExivErrors); null when nowhere.
thread_local std::vector<std::string>* t_errors = nullptr;

std::string withoutTrailingNewlines(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

void exivMessage(int level, const char* text) {
    const std::string message = withoutTrailingNewlines(text);
    const char* kind = level >= Exiv2::LogMsg::error ? "Error" : level == Exiv2::LogMsg::warn ? "Warning" : "Info";
    ZAV::zavLogLine("exiv2: %s: %s", kind, message.c_str());
    if (t_errors && level >= Exiv2::LogMsg::error) t_errors->push_back(message);
}

}  // namespace

void routeExivMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setHandler(exivMessage);
        // The XMP toolkit sets itself up on first use, unguarded: done here, once, before
        // any thread can read XMP, since every read comes through this function first.
        Exiv2::XmpParser::initialize();
    });
}

ExivErrors::ExivErrors() : m_outer(t_errors) {
    routeExivMessages();
    t_errors = &m_errors;
}

ExivErrors::~ExivErrors() { t_errors = m_outer; }

std::string ExivErrors::first() const {
    if (m_errors.empty()) return "";
    std::string text = m_errors.front();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::unique_ptr<Exiv2::Image> openExivImage(const uint8_t* data, size_t size) {
    routeExivMessages();
    if (!data || size == 0) return nullptr;
    if (!isStillFormat(Exiv2::ImageFactory::getType(reinterpret_cast<const Exiv2::byte*>(data), long(size))))
        return nullptr;
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(data), long(size));
    return std::unique_ptr<Exiv2::Image>(image.release());
}

bool readWrittenExivImage(Exiv2::Image& image, std::vector<uint8_t>& out, std::string* error) {
    Exiv2::BasicIo& io = image.io();
    io.open();
    out.resize(size_t(io.size()));
    io.seek(0, Exiv2::BasicIo::beg);
    const long got = io.read(out.data(), long(out.size()));
    io.close();
    if (got != long(out.size())) {
        if (error) *error = "short read of the written data";
        return false;
    }
    return true;
}

std::vector<uint8_t> exifBlock(const uint8_t* data, size_t size) {
    if (!data) return {};
    switch (sniffImageType(data, size)) {
        case ImageFileType::PNG: return pngExifChunk(data, size);
        case ImageFileType::JPEG: break;
        default: return {};
    }
    for (const JPEGSegment& s : jpegHeaderSegments(data, size))
        if (jpegSegmentIs(data, s, 0xE1, kExifSignature, sizeof kExifSignature))
            return std::vector<uint8_t>(data + s.payload() + sizeof kExifSignature, data + s.end);
    return {};
}

DecodedExif decodeExifBlock(const std::vector<uint8_t>& tiff, Exiv2::ExifData& exif) {
    DecodedExif result;
    exif.clear();
    ExivErrors errors;
    try {
        Exiv2::ExifParser::decode(exif, tiff.data(), uint32_t(tiff.size()));
    } catch (const std::exception& e) {
        exif.clear();
        result.unreadable = withoutTrailingNewlines(e.what());
        if (result.unreadable.empty()) result.unreadable = errors.first();
        if (result.unreadable.empty()) result.unreadable = "exiv2 cannot read it";
        return result;
    }
    result.damage = errors.first();
    // Errors and nothing read: the block is unreadable. No tags and no error: nothing to keep.
    if (exif.empty()) {
        result.unreadable = result.damage;
        result.damage.clear();
        return result;
    }
    result.readable = true;
    return result;
}

}  // namespace platform

#pragma GCC diagnostic pop
