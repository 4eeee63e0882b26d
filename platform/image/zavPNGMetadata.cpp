// PNG labels: colour and text chunks copied from a PNG as they stand, and an iCCP
// chunk made from a JPEG's ICC profile.
#include "platform/image/zavPNGMetadata.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <cstring>

#include "platform/image/zavMetadataBlocks.h"
#include "platform/image/zavColourProfile.h"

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

void addNote(std::string& note, const std::string& text) { note += (note.empty() ? "" : "; ") + text; }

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

bool writePNGLabels(const std::vector<uint8_t>& png, const PNGLabels& labels, std::vector<uint8_t>& out,
                    std::string* error) {
    std::vector<Chunk> chunks;
    if (!listChunks(png.data(), png.size(), chunks) || chunks.front().type != "IHDR") {
        if (error) *error = "not PNG data";
        return false;
    }
    const size_t afterHeader = chunks.front().end();
    size_t extra = 0;
    for (const auto& c : labels.chunks) extra += c.size();
    out.clear();
    out.reserve(png.size() + extra);
    out.insert(out.end(), png.begin(), png.begin() + long(afterHeader));
    for (const auto& c : labels.chunks) out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), png.begin() + long(afterHeader), png.end());
    return true;
}

namespace {

const char* const kColourProfileNotKept = "the colour profile was not kept: ";

void addProfileClause(std::string& note, const std::string& text) { note += (note.empty() ? "" : "; ") + text; }

// A library's message as the end of one of our sentences ("Cannot ..." becomes "cannot ...").
std::string asProfileClause(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1])))
        text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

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
    if (!usable && note) addProfileClause(*note, kColourProfileNotKept + asProfileClause(why));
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

