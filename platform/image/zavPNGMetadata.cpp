// PNG labels: colour and text chunks copied from a PNG as they stand (but for a damaged text chunk, and its
// XMP said of the new picture), and an iCCP chunk made from a JPEG's ICC profile.
#include "platform/image/zavPNGMetadata.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

#include "platform/image/zavColourProfile.h"
#include "platform/image/zavExivImage.h"
#include "platform/image/zavMetadataBlocks.h"

// exiv2 0.27 hands out std::auto_ptr, deprecated in C++20.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace platform {

namespace {

constexpr size_t kSignatureBytes = 8;
// gAMA's value for sRGB (1 / 2.2, times 100000).
constexpr uint32_t kSRGBGamma = 45455;

uint32_t readBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void appendBE32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

uint32_t crc32(const uint8_t* data, size_t size) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::vector<uint8_t> makeChunk(const char* type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> chunk;
    chunk.reserve(data.size() + 12);
    appendBE32(chunk, uint32_t(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    appendBE32(chunk, crc32(chunk.data() + 4, data.size() + 4));
    return chunk;
}

// A zlib stream holding `data` in stored (uncompressed) blocks.
std::vector<uint8_t> zlibStored(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out{0x78, 0x01};
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(size - at, 65535);
        out.push_back(at + n == size ? 1 : 0);  // the last block says so
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
        out.push_back(uint8_t(~n));
        out.push_back(uint8_t(~n >> 8));
        out.insert(out.end(), data + at, data + at + n);
        at += n;
    } while (at < size);
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < size; ++i) {
        a = (a + data[i]) % 65521;
        b = (b + a) % 65521;
    }
    appendBE32(out, (b << 16) | a);
    return out;
}

struct Chunk {
    size_t offset;    // of its length field
    uint32_t length;  // of its data
    std::string type;
    bool crcOk;
    size_t end() const { return offset + 12 + length; }
};

// The chunks of PNG data up to IEND; false when the data is not PNG or a chunk
// runs past its end.
bool listChunks(const uint8_t* png, size_t size, std::vector<Chunk>& chunks) {
    chunks.clear();
    if (sniffImageType(png, size) != ImageFileType::PNG) return false;
    size_t pos = kSignatureBytes;
    while (pos + 12 <= size) {
        Chunk c{pos, readBE32(&png[pos]), std::string(reinterpret_cast<const char*>(&png[pos + 4]), 4), false};
        if (c.length > size - pos - 12) return false;
        c.crcOk = crc32(&png[pos + 4], c.length + 4) == readBE32(&png[pos + 8 + c.length]);
        chunks.push_back(c);
        if (c.type == "IEND") return true;
        pos = c.end();
    }
    return !chunks.empty();
}

bool isColourChunk(const std::string& type) {
    return type == "iCCP" || type == "sRGB" || type == "gAMA" || type == "cHRM";
}

bool isTextChunk(const std::string& type) { return type == "tEXt" || type == "zTXt" || type == "iTXt"; }

void addNote(std::string& note, const std::string& text) {
    if (!text.empty()) note += (note.empty() ? "" : "; ") + text;
}

// The keyword that names a text chunk holding XMP.
constexpr const char* kXmpKeyword = "XML:com.adobe.xmp";
// The most a compressed text may inflate to: readers refuse more.
constexpr size_t kMaxInflatedText = size_t(1) << 20;

// Why a text chunk (tEXt, zTXt or iTXt, its data `d` of `n` bytes) is damaged: "" when it is
// sound. Each begins with its keyword (1 to 79 bytes) and a NUL; zTXt's text is compressed by
// method 0 (zlib), and so is iTXt's when its flag says so (after the flag and the method, its
// language and translated keyword, each ending in a NUL). The keyword goes to `keyword`, an
// iTXt's text (inflated) to `text`.
std::string textChunkDamage(const std::string& type, const uint8_t* d, size_t n, std::string& keyword,
                            std::string& text) {
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(d, 0, std::min<size_t>(n, 80)));
    if (!nul || nul == d) return "it has no keyword";
    keyword.assign(reinterpret_cast<const char*>(d), size_t(nul - d));
    size_t at = size_t(nul - d) + 1;
    if (type == "tEXt") return "";
    bool compressed = type == "zTXt";
    if (type == "iTXt") {
        if (n - at < 2) return "it is cut short";
        if (d[at] > 1) return "its compression flag is " + std::to_string(d[at]);
        compressed = d[at] == 1;
        if (compressed && d[at + 1] != 0)
            return "its text is compressed by an unknown method (" + std::to_string(d[at + 1]) + ")";
        at += 2;
        for (int field = 0; field < 2; ++field) {  // the language, the translated keyword
            const uint8_t* end = static_cast<const uint8_t*>(std::memchr(d + at, 0, n - at));
            if (!end) return "it is cut short";
            at = size_t(end - d) + 1;
        }
    } else {
        if (n - at < 1) return "it is cut short";
        if (d[at] != 0) return "its text is compressed by an unknown method (" + std::to_string(d[at]) + ")";
        ++at;
    }
    if (!compressed) {
        text.assign(reinterpret_cast<const char*>(d + at), n - at);
        return "";
    }
    std::vector<uint8_t> inflated;
    switch (inflateZlib(d + at, n - at, kMaxInflatedText, inflated)) {
        case Inflated::Whole: break;
        case Inflated::TooLarge: return "its text inflates to more than 1 MB";
        case Inflated::Damaged: return "its compressed text is damaged or cut short";
    }
    text.assign(inflated.begin(), inflated.end());
    return "";
}

// An iTXt chunk of XMP: its keyword, no compression, no language, the packet.
std::vector<uint8_t> xmpChunk(const std::string& packet) {
    std::vector<uint8_t> data(kXmpKeyword, kXmpKeyword + std::strlen(kXmpKeyword));
    data.insert(data.end(), {0, 0, 0, 0, 0});
    data.insert(data.end(), packet.begin(), packet.end());
    return makeChunk("iTXt", data);
}

// The gamma that the decoder turned the pixels from to sRGB's: gAMA's when it is more
// than 5% off sRGB's and no sRGB chunk says otherwise (libpng's own test); 0 when none.
double gammaTurnedToSRGB(const uint8_t* png, const std::vector<Chunk>& chunks) {
    bool hasSRGB = false;
    double gamma = 0;
    for (const Chunk& c : chunks) {
        if (!c.crcOk) continue;
        if (c.type == "sRGB") hasSRGB = true;
        if (c.type == "gAMA" && c.length == 4) gamma = readBE32(&png[c.offset + 8]) / 100000.0;
    }
    return !hasSRGB && gamma > 0 && (gamma * 2.2 < 0.95 || gamma * 2.2 > 1.05) ? gamma : 0;
}

void readPNGSourceLabels(const std::vector<uint8_t>& png, PNGLabels& labels) {
    std::vector<Chunk> chunks;
    listChunks(png.data(), png.size(), chunks);
    const double gamma = gammaTurnedToSRGB(png.data(), chunks);
    const bool converted = gamma > 0;
    for (const Chunk& c : chunks) {
        if (!isColourChunk(c.type) && !isTextChunk(c.type)) continue;
        if (!c.crcOk) {
            addNote(labels.note, "a damaged " + c.type + " chunk was not kept");
            continue;
        }
        if (isTextChunk(c.type)) {
            std::string keyword, text;
            const std::string damage = textChunkDamage(c.type, &png[c.offset + 8], c.length, keyword, text);
            if (!damage.empty()) {
                addNote(labels.note, "a damaged " + c.type + " chunk was not kept: " + damage);
                continue;
            }
            if (c.type == "iTXt" && keyword == kXmpKeyword) {
                if (!labels.xmp.empty()) continue;  // a second packet: the first one is the picture's
                Exiv2::XmpData xmp;
                const std::string why = decodeXmpPacket(text, xmp);
                if (!why.empty()) {
                    addNote(labels.note, "the XMP was not kept: " + why);
                } else if (!xmp.empty()) {
                    labels.xmp = text;
                    labels.xmpAt = labels.chunks.size();
                }
                continue;
            }
        }
        if (converted && c.type == "gAMA") {
            std::vector<uint8_t> value;
            appendBE32(value, kSRGBGamma);
            labels.chunks.push_back(makeChunk("gAMA", value));
            continue;
        }
        if (converted && c.type == "iCCP") {
            addNote(labels.note, "the colour profile was not kept: the pixels were turned from gamma " +
                                     std::to_string(gamma) + " to sRGB's");
            continue;
        }
        // Only a sound RGB profile goes along: a grey picture's own profile has turned its
        // pixels into sRGB, and any other is left out with the reason.
        if (c.type == "iCCP") {
            std::string note;
            if (readColourProfile(png.data(), png.size(), &note).empty()) {
                if (!note.empty()) addNote(labels.note, note);
                continue;
            }
        }
        labels.chunks.emplace_back(png.begin() + long(c.offset), png.begin() + long(c.end()));
    }
}

}  // namespace

PNGLabels readPNGLabels(const std::vector<uint8_t>& source) {
    PNGLabels labels;
    switch (sniffImageType(source.data(), source.size())) {
        case ImageFileType::PNG: readPNGSourceLabels(source, labels); return labels;
        case ImageFileType::JPEG: break;
        default: return labels;
    }
    const std::vector<uint8_t> profile = readColourProfile(source.data(), source.size(), &labels.note);
    PNGLabels made = colourProfileLabels(profile);
    made.note = labels.note;
    return made;
}

PNGLabels colourProfileLabels(const std::vector<uint8_t>& profile) {
    PNGLabels labels;
    if (profile.empty()) return labels;
    std::vector<uint8_t> data{'I', 'C', 'C', ' ', 'P', 'r', 'o', 'f', 'i', 'l', 'e', 0, 0};
    const std::vector<uint8_t> zlib = zlibStored(profile.data(), profile.size());
    data.insert(data.end(), zlib.begin(), zlib.end());
    labels.chunks.push_back(makeChunk("iCCP", data));
    return labels;
}

bool pngPixelsTurnedToSRGB(const uint8_t* png, size_t size) {
    std::vector<Chunk> chunks;
    listChunks(png, size, chunks);
    return gammaTurnedToSRGB(png, chunks) > 0;
}

namespace {

// The XMP packet said of the picture of `png` (its IHDR's size) as an iTXt chunk; empty,
// with the clause in note, when it cannot be written.
std::vector<uint8_t> describedXmpChunk(const std::string& packet, const uint8_t* ihdr, std::string& note) {
    std::string why;
    try {
        Exiv2::XmpData xmp;
        why = decodeXmpPacket(packet, xmp);
        std::string described;
        if (why.empty()) {
            describeUprightXmp(xmp, int(readBE32(ihdr)), int(readBE32(ihdr + 4)));
            if (xmp.empty()) return {};  // it said nothing but of the gain map
            if (encodeXmpPacket(xmp, kMaxInflatedText, described, &why)) return xmpChunk(described);
        }
    } catch (const std::exception& e) {
        why = messageAsClause(e.what());
    }
    addNote(note, "the XMP was not kept: " + why);
    return {};
}

}  // namespace

bool writePNGLabels(const std::vector<uint8_t>& png, const PNGLabels& labels, std::vector<uint8_t>& out,
                    std::string* error, std::string* note) {
    std::vector<Chunk> chunks;
    if (!listChunks(png.data(), png.size(), chunks) || chunks.front().type != "IHDR" || chunks.front().length < 8) {
        if (error) *error = "not PNG data";
        return false;
    }
    std::string said = labels.note;
    const std::vector<uint8_t> xmp =
        labels.xmp.empty() ? std::vector<uint8_t>() : describedXmpChunk(labels.xmp, &png[chunks.front().offset + 8], said);
    const size_t afterHeader = chunks.front().end();
    size_t extra = xmp.size();
    for (const auto& c : labels.chunks) extra += c.size();
    out.clear();
    out.reserve(png.size() + extra);
    out.insert(out.end(), png.begin(), png.begin() + long(afterHeader));
    for (size_t i = 0; i <= labels.chunks.size(); ++i) {
        if (i == labels.xmpAt) out.insert(out.end(), xmp.begin(), xmp.end());
        if (i < labels.chunks.size()) out.insert(out.end(), labels.chunks[i].begin(), labels.chunks[i].end());
    }
    out.insert(out.end(), png.begin() + long(afterHeader), png.end());
    if (note) *note = said;
    return true;
}

namespace {

const char* const kColourProfileNotKept = "the colour profile was not kept: ";

void addProfileClause(std::string& note, const std::string& text) { note += (note.empty() ? "" : "; ") + text; }

// The colour space of the pixels a JPEG stores, by its frame's components.
ProfileColourSpace jpegPixelSpace(const uint8_t* jpeg, size_t size) {
    switch (jpegComponents(jpeg, size)) {
        case 1: return ProfileColourSpace::Grey;
        case 4: return ProfileColourSpace::CMYK;
        default: return ProfileColourSpace::RGB;
    }
}

// The colour space of the pixels a PNG stores, by its colour type.
ProfileColourSpace pngPixelSpace(const uint8_t* png, size_t size) {
    const int type = pngColourType(png, size);
    return type == 0 || type == 4 ? ProfileColourSpace::Grey : ProfileColourSpace::RGB;
}

// A profile carried with pixels of `pixels`: kept when it is a sound RGB one; a sound grey or
// CMYK one is what the decoder turned the pixels into sRGB through, and goes no further.
std::vector<uint8_t> profileToKeep(std::vector<uint8_t> profile, ProfileColourSpace pixels, std::string* note) {
    if (profile.empty()) return {};
    std::string why;
    if (!checkColourProfile(profile.data(), profile.size(), pixels, &why)) {
        if (note) addProfileClause(*note, kColourProfileNotKept + why);
        return {};
    }
    if (pixels == ProfileColourSpace::RGB) return profile;
    // Sound, yet one that cannot turn the pixels (no curve for them, say): neither used nor kept.
    const bool usable = pixels == ProfileColourSpace::Grey
                            ? ColourConverter::fromGrey(profile.data(), profile.size(), &why) != nullptr
                            : ColourConverter::fromCMYK(profile.data(), profile.size(), false, &why) != nullptr;
    if (!usable && note) addProfileClause(*note, kColourProfileNotKept + messageAsClause(why));
    return {};
}

}  // namespace

std::vector<uint8_t> readColourProfile(const uint8_t* data, size_t size, std::string* note) {
    std::vector<uint8_t> profile;
    std::string why;
    switch (sniffImageType(data, size)) {
        case ImageFileType::JPEG:
            if (!jpegICCProfile(data, size, profile, &why)) {
                if (note) addProfileClause(*note, kColourProfileNotKept + why);
                return {};
            }
            return profileToKeep(std::move(profile), jpegPixelSpace(data, size), note);
        case ImageFileType::PNG:
            // The decoder turned the pixels from the PNG's gamma: the profile describes them no more.
            if (pngPixelsTurnedToSRGB(data, size)) return {};
            if (!pngICCProfile(data, size, profile, &why)) {
                if (note) addProfileClause(*note, kColourProfileNotKept + why);
                return {};
            }
            return profileToKeep(std::move(profile), pngPixelSpace(data, size), note);
        default: return {};
    }
}

}  // namespace platform

#pragma GCC diagnostic pop

