// Small pieces shared by the code that reads and writes metadata through exiv2.

#include "platform/image/zavExivImage.h"

#include <cctype>
#include <exception>
#include <mutex>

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

// Serialises the XMP toolkit's registry of namespaces, which a packet naming one it has not
// seen adds to, whichever thread reads it.
void lockXmpNamespaces(void* data, bool lock) {
    auto* mutex = static_cast<std::recursive_mutex*>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}

}  // namespace

void routeExivMessages() {
    static std::once_flag once;
    static std::recursive_mutex namespaces;
    std::call_once(once, [] {
        Exiv2::LogMsg::setHandler(exivMessage);
        // The XMP toolkit sets itself up on first use, unguarded: done here, once, before
        // any thread can read XMP, since every read comes through this function first.
        Exiv2::XmpParser::initialize(lockXmpNamespaces, &namespaces);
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
        result.bigEndian = Exiv2::ExifParser::decode(exif, tiff.data(), uint32_t(tiff.size())) == Exiv2::bigEndian;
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

std::string messageAsClause(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n')) text.pop_back();
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1])))
        text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string decodeXmpPacket(std::string packet, Exiv2::XmpData& xmp) {
    xmp.clear();
    const size_t start = packet.find('<');
    if (start == std::string::npos)
        return packet.find_first_not_of(std::string(" \t\r\n\0", 5)) == std::string::npos ? "" : "it holds no XML";
    packet.erase(0, start);
    ExivErrors errors;
    std::string why;
    try {
        if (Exiv2::XmpParser::decode(xmp, packet) == 0) return "";
    } catch (const std::exception& e) {
        why = e.what();
    }
    xmp.clear();
    if (why.empty()) why = errors.first();
    return why.empty() ? "exiv2 cannot read it" : messageAsClause(why);
}

namespace {

// The namespaces of what describes a gain map: Adobe's and Apple's HDR gain-map fields, and
// the container directory (with its items) that names the images a file holds after its first.
bool describesGainMap(const std::string& prefix) {
    static const char* const kNamespaces[] = {
        "http://ns.adobe.com/hdr-gain-map/1.0/", "http://ns.apple.com/HDRGainMap/1.0/",
        "http://ns.google.com/photos/1.0/container/", "http://ns.google.com/photos/1.0/container/item/"};
    std::string ns;
    try {
        ns = Exiv2::XmpProperties::ns(prefix);
    } catch (const std::exception&) {
        return false;
    }
    for (const char* known : kNamespaces)
        if (ns == known) return true;
    return false;
}

void setXmpIfPresent(Exiv2::XmpData& xmp, const char* key, const std::string& value) {
    auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it != xmp.end()) it->setValue(value);
}

}  // namespace

void describeUprightXmp(Exiv2::XmpData& xmp, int width, int height) {
    for (auto it = xmp.begin(); it != xmp.end();) {
        if (describesGainMap(it->groupName()))
            it = xmp.erase(it);
        else
            ++it;
    }
    setXmpIfPresent(xmp, "Xmp.tiff.Orientation", "1");
    setXmpIfPresent(xmp, "Xmp.exif.PixelXDimension", std::to_string(width));
    setXmpIfPresent(xmp, "Xmp.exif.PixelYDimension", std::to_string(height));
    setXmpIfPresent(xmp, "Xmp.tiff.ImageWidth", std::to_string(width));
    setXmpIfPresent(xmp, "Xmp.tiff.ImageLength", std::to_string(height));
}

bool encodeXmpPacket(const Exiv2::XmpData& xmp, size_t maxBytes, std::string& packet, std::string* why) {
    ExivErrors errors;
    // The toolkit pads a wrapped packet with 2 KB of spaces (room to edit it in place): a
    // packet that fitted where it came from would not fit again with them.
    const uint16_t compact = Exiv2::XmpParser::useCompactFormat | Exiv2::XmpParser::omitAllFormatting;
    for (const uint16_t flags : {compact, uint16_t(compact | Exiv2::XmpParser::omitPacketWrapper)}) {
        packet.clear();
        int status = 0;
        try {
            status = Exiv2::XmpParser::encode(packet, xmp, flags);
        } catch (const std::exception& e) {
            if (why) *why = messageAsClause(e.what());
            return false;
        }
        if (status != 0) {
            if (why) *why = errors.first().empty() ? "exiv2 cannot write it" : messageAsClause(errors.first());
            return false;
        }
        if (packet.size() <= maxBytes) return true;
    }
    if (why) *why = "at " + std::to_string(packet.size()) + " bytes it is more than the " + std::to_string(maxBytes) +
                    " a packet may take here";
    packet.clear();
    return false;
}

}  // namespace platform

#pragma GCC diagnostic pop
