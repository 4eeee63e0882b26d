// What zav-filter and zav-edit make of a picture's metadata blocks: a block that cannot be
// read (an EXIF of garbage or cut short, malformed XMP, damaged IPTC, a profile cut short,
// missing a part or of the wrong colour space) is left out with one line naming it and the
// picture written all the same; the other blocks, IPTC among them, are kept, and the XMP's
// sizes follow the picture; exiv2's own messages show only with -v. A PNG's damaged profile
// is left out likewise, and a PNG's eXIf orientation turns it upright.

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files/zavFileOps.h"
#include "platform/image/zavImageIO.h"
#include "platform/files/zavOutputFiles.h"
#include "tests/support/zavStillFixtures.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

// exiv2 0.27 hands out std::auto_ptr, deprecated in C++20.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

using namespace zavtest;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The stored picture: 32 x 48, turned by orientation 6 into a 48 x 32 photo.
constexpr int kStoredWidth = 32, kStoredHeight = 48;

Bytes storedJPEG() {
    platform::RGBAImage stored;
    stored.width = kStoredWidth;
    stored.height = kStoredHeight;
    stored.pixels = makeImage(kStoredWidth, kStoredHeight, [](int x, int y) {
        return std::array<int, 4>{x * 8, y * 5, 120, 255};
    });
    Bytes jpeg;
    EXPECT_TRUE(platform::encodeJPEG(stored, 0.9, jpeg, nullptr));
    return jpeg;
}

// A JPEG marker segment: its marker, length and payload.
Bytes segment(uint8_t marker, const Bytes& payload) {
    Bytes s{0xFF, marker, uint8_t((payload.size() + 2) >> 8), uint8_t((payload.size() + 2) & 255)};
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

Bytes withSignature(const char* signature, size_t signatureBytes, const Bytes& body) {
    Bytes payload(signature, signature + signatureBytes);
    payload.insert(payload.end(), body.begin(), body.end());
    return payload;
}

// `jpeg` with the segments put after its JFIF segment.
Bytes withSegments(const Bytes& jpeg, const std::vector<Bytes>& segments) {
    size_t at = 2;
    if (jpeg.size() > 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) at = 4 + ((size_t(jpeg[4]) << 8) | jpeg[5]);
    Bytes out(jpeg.begin(), jpeg.begin() + long(at));
    for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), jpeg.begin() + long(at), jpeg.end());
    return out;
}

// TIFF data of EXIF tags as a camera writes them.
Bytes cameraExif(int orientation) {
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "ZavCam";
    exif["Exif.Image.Orientation"] = uint16_t(orientation);
    exif["Exif.Photo.PixelXDimension"] = uint32_t(kStoredWidth);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(kStoredHeight);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return Bytes(blob.begin(), blob.end());
}

Bytes exifSegment(const Bytes& tiff) { return segment(0xE1, withSignature("Exif\0\0", 6, tiff)); }

const std::string kXmpPacket =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
    "exif:PixelXDimension=\"32\" exif:PixelYDimension=\"48\" tiff:ImageWidth=\"32\" tiff:ImageLength=\"48\" "
    "tiff:Orientation=\"6\"><dc:creator><rdf:Seq><rdf:li>A. Photographer</rdf:li></rdf:Seq></dc:creator>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>";

Bytes xmpSegment(const std::string& packet) {
    return segment(0xE1, withSignature("http://ns.adobe.com/xap/1.0/", 29, Bytes(packet.begin(), packet.end())));
}

// The Photoshop resources of an APP13 segment holding these IPTC datasets.
Bytes iptcSegment(const Bytes& datasets) {
    Bytes irb{'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};  // the IPTC resource, an empty name
    for (int shift = 24; shift >= 0; shift -= 8) irb.push_back(uint8_t(datasets.size() >> shift));
    irb.insert(irb.end(), datasets.begin(), datasets.end());
    if (irb.size() & 1) irb.push_back(0);
    return segment(0xED, withSignature("Photoshop 3.0", 14, irb));
}

Bytes cameraIptc() {
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.Keywords"] = "cat";
    iptc["Iptc.Application2.Byline"] = "A. Photographer";
    iptc["Iptc.Application2.Caption"] = "A cat on a wall";
    iptc["Iptc.Application2.City"] = "Utrecht";
    const Exiv2::DataBuf buf = Exiv2::IptcParser::encode(iptc);
    return Bytes(buf.pData_, buf.pData_ + buf.size_);
}

// The profile in `count` APP2 parts, those numbered in `skip` left out.
std::vector<Bytes> iccSegments(const Bytes& profile, int count, int skip = 0) {
    std::vector<Bytes> out;
    const size_t part = (profile.size() + size_t(count) - 1) / size_t(count);
    for (int i = 0; i < count; ++i) {
        if (i + 1 == skip) continue;
        Bytes body{uint8_t(i + 1), uint8_t(count)};
        const size_t begin = std::min(profile.size(), part * size_t(i)), end = std::min(profile.size(), begin + part);
        body.insert(body.end(), profile.begin() + long(begin), profile.begin() + long(end));
        out.push_back(segment(0xE2, withSignature("ICC_PROFILE", 12, body)));
    }
    return out;
}

// A little-endian TIFF whose first directory names itself as the next one.
Bytes loopingExif() {
    Bytes t{'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0};
    const Bytes make{0x0F, 0x01, 2, 0, 7, 0, 0, 0, 38, 0, 0, 0};         // Make, ASCII, 7, at 38
    const Bytes orientation{0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0};  // Orientation 6
    t.insert(t.end(), make.begin(), make.end());
    t.insert(t.end(), orientation.begin(), orientation.end());
    t.insert(t.end(), {8, 0, 0, 0});  // the next directory: this one again
    const char* name = "ZavCam";
    t.insert(t.end(), name, name + 7);
    return t;
}

struct Kept {
    bool exif = true, xmp = true, iptc = true, icc = true;
};

struct DamageCase {
    std::string name;
    // The segments that stand for the block damaged (the others are sound).
    enum Block { None, Exif, Xmp, Iptc, Icc } block;
    std::vector<Bytes> segments;
    std::string note;  // how the note starts ("" for none)
    Kept kept;
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

class StillMetadata : public ::testing::Test {
protected:
    // The picture of the case: the damaged block in place of the sound one.
    Bytes picture(const DamageCase& c) {
        std::vector<Bytes> segments;
        auto add = [&](DamageCase::Block block, const std::vector<Bytes>& sound) {
            const std::vector<Bytes>& use = c.block == block ? c.segments : sound;
            segments.insert(segments.end(), use.begin(), use.end());
        };
        add(DamageCase::Exif, {exifSegment(cameraExif(6))});
        add(DamageCase::Xmp, {xmpSegment(kXmpPacket)});
        add(DamageCase::Iptc, {iptcSegment(cameraIptc())});
        add(DamageCase::Icc, iccSegments(adobe, 2));
        return withSegments(stored, segments);
    }

    // What a JPEG output says: the kept blocks, and XMP sizes that are the picture's.
    void expectJPEGOutput(const std::string& path, const Kept& kept) {
        platform::RGBAImage back;
        ASSERT_TRUE(platform::decodeImageFile(path, back, nullptr)) << path;
        auto image = openPictureFile(path);
        Exiv2::ExifData& exif = image->exifData();
        EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.Make")) != exif.end(), kept.exif);
        if (kept.exif) {
            EXPECT_EQ(exif["Exif.Image.Make"].toString(), "ZavCam");
            EXPECT_EQ(exif["Exif.Image.Orientation"].toLong(), 1);
        }
        Exiv2::XmpData& xmp = image->xmpData();
        EXPECT_EQ(image->xmpPacket().find("A. Photographer") != std::string::npos, kept.xmp) << image->xmpPacket();
        if (kept.xmp) {
            EXPECT_EQ(xmp["Xmp.exif.PixelXDimension"].toLong(), back.width);
            EXPECT_EQ(xmp["Xmp.exif.PixelYDimension"].toLong(), back.height);
            EXPECT_EQ(xmp["Xmp.tiff.ImageWidth"].toLong(), back.width);
            EXPECT_EQ(xmp["Xmp.tiff.ImageLength"].toLong(), back.height);
            EXPECT_EQ(xmp["Xmp.tiff.Orientation"].toLong(), 1);
        }
        Exiv2::IptcData& iptc = image->iptcData();
        EXPECT_EQ(iptc.findKey(Exiv2::IptcKey("Iptc.Application2.Keywords")) != iptc.end(), kept.iptc);
        if (kept.iptc) {
            EXPECT_EQ(iptc["Iptc.Application2.Keywords"].toString(), "cat");
            EXPECT_EQ(iptc["Iptc.Application2.Byline"].toString(), "A. Photographer");
            EXPECT_EQ(iptc["Iptc.Application2.Caption"].toString(), "A cat on a wall");
            EXPECT_EQ(iptc["Iptc.Application2.City"].toString(), "Utrecht");
        }
        EXPECT_EQ(embeddedProfile(path), kept.icc ? adobe : Bytes());
    }

    // The lines of a run's stderr about `input` (after "TOOL: INPUT: ").
    static std::vector<std::string> notesAbout(const std::string& err, const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& line : linesOf(err))
            if (startsWith(line, prefix)) out.push_back(line.substr(prefix.size()));
        return out;
    }

    // Every line is the tool's own: nothing printed by a library straight to stderr.
    static void expectOnlyOwnLines(const std::string& err, const std::string& tool) {
        for (const std::string& line : linesOf(err)) EXPECT_TRUE(startsWith(line, tool + ": ")) << line;
    }

    TempDir dir{"zav-still-metadata"};
    const Bytes stored = storedJPEG();
    const Bytes adobe = adobeRGBLikeProfile();
};

}  // namespace

// Each kind of damage in one block of a JPEG that also carries sound EXIF, XMP, IPTC and
// a profile, through zav-filter to JPEG and to PNG and through zav-edit: written, exit 0,
// the damaged block left out with one line naming it, the rest kept.
TEST_F(StillMetadata, DamagedBlocksAreLeftOutWithOneLineAndThePictureWritten) {
    Bytes shortProfile = adobe;
    shortProfile.resize(300);
    Bytes noSignature = adobe;
    std::memcpy(&noSignature[36], "xxxx", 4);
    Bytes cutExif = cameraExif(6);
    cutExif.resize(12);
    Bytes garbage(80);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 37 + 11);
    // A dataset that claims far more bytes than follow it.
    const Bytes badDatasets{0x1C, 2, 25, 0x7F, 0xFF, 'c', 'a', 't'};
    Kept all;
    auto without = [](bool Kept::*block) {
        Kept k;
        k.*block = false;
        return k;
    };
    const std::vector<DamageCase> cases = {
        {"sound", DamageCase::None, {}, "", all},
        {"exif-garbage", DamageCase::Exif, {exifSegment(garbage)}, "the EXIF was not kept: ", without(&Kept::exif)},
        {"exif-cut", DamageCase::Exif, {exifSegment(cutExif)}, "the EXIF was not kept: ", without(&Kept::exif)},
        {"exif-loop", DamageCase::Exif, {exifSegment(loopingExif())},
         "the EXIF is damaged, what could be read of it was kept: ", all},
        {"xmp-malformed", DamageCase::Xmp, {xmpSegment("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><oops")},
         "the XMP was not kept: ", without(&Kept::xmp)},
        {"iptc-damaged", DamageCase::Iptc, {iptcSegment(badDatasets)}, "the IPTC was not kept: ",
         without(&Kept::iptc)},
        {"icc-cut", DamageCase::Icc, iccSegments(shortProfile, 1), "the colour profile was not kept: it is cut short",
         without(&Kept::icc)},
        {"icc-part-missing", DamageCase::Icc, iccSegments(adobe, 3, 2),
         "the colour profile was not kept: its part 2 of 3 is missing", without(&Kept::icc)},
        {"icc-no-signature", DamageCase::Icc, iccSegments(noSignature, 2),
         "the colour profile was not kept: it has no ICC signature", without(&Kept::icc)},
        {"icc-grey", DamageCase::Icc, iccSegments(greyTestProfile(2.2), 1),
         "the colour profile was not kept: it is a grey profile and the pixels are RGB", without(&Kept::icc)},
    };
    std::vector<std::string> inputs;
    std::string script;
    fs::create_directories(dir / "edit");
    for (const DamageCase& c : cases) {
        const std::string in = dir / (c.name + ".jpg");
        ASSERT_TRUE(platform::writeFileAtomically(in, picture(c), nullptr));
        inputs.push_back(in);
        script += "{\"open\": \"editor\", \"image\": \"" + in + "\", \"frame\": [0, 0, 400, 600]}\n"
                  "{\"ratio\": 1}\n{\"result\": \"" + dir / ("edit/" + c.name + ".jpg") + "\"}\n";
    }
    for (const std::string format : {"jpeg", "png"}) {
        std::vector<std::string> args = {"-r", "@adjust brightness 0", "--format", format, "--out-dir", dir / format};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const ProcessResult r = runTool("zav-filter", args);
        ASSERT_EQ(r.status, 0) << r.err;
        expectOnlyOwnLines(r.err, "zav-filter");
        for (const DamageCase& c : cases) {
            SCOPED_TRACE(c.name + " to " + format);
            const std::vector<std::string> notes = notesAbout(r.err, "zav-filter: " + dir / (c.name + ".jpg") + ": ");
            // A PNG keeps only the profile of these blocks: only its loss is said.
            const std::string note = format == "png" && c.block != DamageCase::Icc ? "" : c.note;
            if (note.empty()) {
                EXPECT_TRUE(notes.empty()) << r.err;
            } else {
                ASSERT_EQ(notes.size(), 1u) << r.err;
                EXPECT_TRUE(startsWith(notes[0], note)) << notes[0];
            }
            if (format == "jpeg") {
                expectJPEGOutput(dir / ("jpeg/" + c.name + ".jpg"), c.kept);
            } else {
                EXPECT_EQ(embeddedProfile(dir / ("png/" + c.name + ".png")), c.kept.icc ? adobe : Bytes());
            }
        }
    }

    std::ofstream(dir / "edit.jsonl") << script;
    const ProcessResult e = runTool("zav-edit", {dir / "edit.jsonl"});
    ASSERT_EQ(e.status, 0) << e.out << e.err;
    expectOnlyOwnLines(e.err, "zav-edit");
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name + " through zav-edit");
        const std::string out = dir / ("edit/" + c.name + ".jpg");
        const std::vector<std::string> notes = notesAbout(e.err, "zav-edit: " + out + ": ");
        if (c.note.empty()) {
            EXPECT_TRUE(notes.empty()) << e.err;
        } else {
            ASSERT_EQ(notes.size(), 1u) << e.err;
            EXPECT_TRUE(startsWith(notes[0], c.note)) << notes[0];
        }
        expectJPEGOutput(out, c.kept);
    }
}

// exiv2's own lines ("Error: XMP Toolkit error 201") reach stderr only through the log, with -v.
TEST_F(StillMetadata, TheLibrarysMessagesShowOnlyWithVerbose) {
    const DamageCase c{"xmp-malformed", DamageCase::Xmp, {xmpSegment("<x:xmpmeta><rdf:RDF><oops")}, "", {}};
    const std::string in = dir / "in.jpg";
    ASSERT_TRUE(platform::writeFileAtomically(in, picture(c), nullptr));
    const ProcessResult quiet = runTool("zav-filter", {"-r", "@adjust brightness 0", in, dir / "quiet.jpg"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(linesOf(quiet.err).size(), 1u) << quiet.err;
    EXPECT_EQ(quiet.err.find("exiv2"), std::string::npos) << quiet.err;
    const ProcessResult verbose = runTool("zav-filter", {"-v", "-r", "@adjust brightness 0", in, dir / "loud.jpg"});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_NE(verbose.err.find("exiv2: Error: XMP Toolkit error"), std::string::npos) << verbose.err;
}

namespace {

uint32_t chunkLength(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// A PNG chunk of this type and data, its CRC computed.
Bytes metadataChunk(const char* type, const Bytes& data) {
    Bytes chunk;
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(uint8_t(data.size() >> shift));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uint32_t crc = pngCrc(chunk.data() + 4, chunk.size() - 4);
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(uint8_t(crc >> shift));
    return chunk;
}

// `png` with the chunks put after its IHDR.
Bytes withChunks(const Bytes& png, const std::vector<Bytes>& chunks) {
    const size_t at = 8 + 12 + chunkLength(&png[8]);
    Bytes out(png.begin(), png.begin() + long(at));
    for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), png.begin() + long(at), png.end());
    return out;
}

// An iCCP chunk's data: a name, the compression method and the profile deflated.
Bytes iccpData(const Bytes& profile) {
    Bytes data{'t', 'e', 's', 't', 0, 0};
    uLongf size = compressBound(uLong(profile.size()));
    Bytes deflated(size);
    EXPECT_EQ(compress(deflated.data(), &size, profile.data(), uLong(profile.size())), Z_OK);
    data.insert(data.end(), deflated.begin(), deflated.begin() + long(size));
    return data;
}

Bytes rgbPNG(int width, int height, const Pixels& pixels) {
    platform::RGBAImage image;
    image.width = width;
    image.height = height;
    image.pixels = pixels;
    Bytes png;
    EXPECT_TRUE(platform::encodePNG(image, png, nullptr));
    return png;
}

}  // namespace

// A PNG whose iCCP holds garbage, a profile cut short or deflated data cut short: its pixels
// are written, to PNG and to JPEG, without the profile and with one line saying why.
TEST_F(StillMetadata, DamagedPNGProfilesAreLeftOutWithOneLine) {
    const Bytes png = rgbPNG(8, 8, solidImage(8, 8, 90, 140, 200));
    Bytes garbage(400);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 29 + 3);
    Bytes cut = adobe;
    cut.resize(200);
    Bytes cutDeflate = iccpData(adobe);
    cutDeflate.resize(cutDeflate.size() / 2);
    struct Case {
        const char* name;
        Bytes iccp;
        const char* note;  // "" for a sound profile, kept
    };
    const std::vector<Case> cases = {
        {"sound", iccpData(adobe), ""},
        {"garbage", iccpData(garbage), "the colour profile was not kept: it has no ICC signature"},
        {"cut", iccpData(cut), "the colour profile was not kept: it is cut short"},
        {"cut-deflate", cutDeflate, "the colour profile was not kept: its iCCP chunk's compressed data is damaged"},
        {"grey", iccpData(greyTestProfile(1.0)),
         "the colour profile was not kept: it is a grey profile and the pixels are RGB"},
    };
    std::vector<std::string> inputs;
    for (const Case& c : cases) {
        inputs.push_back(dir / (std::string(c.name) + ".png"));
        ASSERT_TRUE(platform::writeFileAtomically(inputs.back(), withChunks(png, {metadataChunk("iCCP", c.iccp)}), nullptr));
    }
    for (const std::string format : {"png", "jpeg"}) {
        std::vector<std::string> args = {"-r", "@adjust brightness 0", "--format", format, "--out-dir", dir / format};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const ProcessResult r = runTool("zav-filter", args);
        ASSERT_EQ(r.status, 0) << r.err;
        expectOnlyOwnLines(r.err, "zav-filter");
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(std::string(cases[i].name) + " to " + format);
            const std::vector<std::string> notes = notesAbout(r.err, "zav-filter: " + inputs[i] + ": ");
            const std::string out = dir / (format + "/" + cases[i].name + (format == "png" ? ".png" : ".jpg"));
            if (*cases[i].note) {
                ASSERT_EQ(notes.size(), 1u) << r.err;
                EXPECT_TRUE(startsWith(notes[0], cases[i].note)) << notes[0];
                EXPECT_EQ(embeddedProfile(out), Bytes());
            } else {
                EXPECT_TRUE(notes.empty()) << r.err;
                EXPECT_EQ(embeddedProfile(out), adobe);
            }
            platform::RGBAImage back;
            ASSERT_TRUE(platform::decodeImageFile(out, back, nullptr));
            EXPECT_EQ(back.width, 8);
        }
    }
}

// A PNG whose eXIf says orientation 6 is turned upright as such a JPEG is: a 16 x 24 picture
// stored with red at its bottom-left comes out 24 x 16 with red at its top-left, and a JPEG
// made from it says orientation 1. zav-edit opens it upright too.
TEST_F(StillMetadata, APNGsEXIFOrientationTurnsItUpright) {
    const Pixels stored = makeImage(16, 24, [](int x, int y) {
        return (x < 4 && y >= 18) ? std::array<int, 4>{255, 0, 0, 255} : std::array<int, 4>{0, 0, 255, 255};
    });
    const std::string in = dir / "turned.png";
    ASSERT_TRUE(platform::writeFileAtomically(in, withChunks(rgbPNG(16, 24, stored), {metadataChunk("eXIf", cameraExif(6))}),
                                              nullptr));
    for (const std::string name : {"up.png", "up.jpg"}) {
        SCOPED_TRACE(name);
        const ProcessResult r = runTool("zav-filter", {"-r", "@adjust brightness 0", in, dir / name});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        platform::RGBAImage back;
        ASSERT_TRUE(platform::decodeImageFile(dir / name, back, nullptr));
        ASSERT_EQ(back.width, 24);
        ASSERT_EQ(back.height, 16);
        EXPECT_GT(back.pixels[0], 200);  // red at the top-left
        EXPECT_LT(back.pixels[2], 80);
        EXPECT_GT(back.pixels[(15 * 24 + 23) * 4 + 2], 200);  // blue at the bottom-right
    }
    auto jpeg = openPictureFile(dir / "up.jpg");
    EXPECT_EQ(jpeg->exifData()["Exif.Image.Orientation"].toLong(), 1);
    EXPECT_EQ(jpeg->exifData()["Exif.Image.Make"].toString(), "ZavCam");
    EXPECT_EQ(jpeg->exifData()["Exif.Photo.PixelXDimension"].toLong(), 24);
    EXPECT_EQ(jpeg->exifData()["Exif.Photo.PixelYDimension"].toLong(), 16);

    std::ofstream(dir / "edit.jsonl") << "{\"open\": \"editor\", \"image\": \"" + in +
                                             "\", \"frame\": [0, 0, 400, 600]}\n{\"result\": \"" + dir / "edit.png" +
                                             "\"}\n";
    const ProcessResult e = runTool("zav-edit", {dir / "edit.jsonl"});
    ASSERT_EQ(e.status, 0) << e.out << e.err;
    platform::RGBAImage result;
    ASSERT_TRUE(platform::decodeImageFile(dir / "edit.png", result, nullptr));
    EXPECT_EQ(result.width, 24);
    EXPECT_EQ(result.height, 16);
    EXPECT_GT(result.pixels[(1 * 24 + 1) * 4], 200);  // red near the top-left
}
