// What zav-filter and zav-edit make of a picture's metadata blocks: a block that cannot be
// read (an EXIF of garbage or cut short, malformed XMP, damaged IPTC, a profile cut short,
// missing a part or of the wrong colour space) is left out with one line naming it and the
// picture written all the same; the other blocks, IPTC and the Photoshop resources beside
// it among them, are kept, and the XMP's sizes follow the picture (an XMP near 64 KB too),
// without what it said of a gain map; exiv2's own messages show only with -v. A PNG's
// damaged profile is left out likewise, a PNG's eXIf orientation turns it upright, its XMP
// follows its pixels and its damaged text chunks are left out with one line.

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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

// An XMP packet as a phone writes it: the stored size and the orientation, a creator, and
// the fields of a gain map that follows the picture in the file; `description` (when given)
// fills it out.
std::string xmpPacket(int width, int height, int orientation, const std::string& description = "") {
    const std::string w = std::to_string(width), h = std::to_string(height);
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
           "xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\" "
           "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
           "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" hdrgm:Version=\"1.0\" "
           "exif:PixelXDimension=\"" + w + "\" exif:PixelYDimension=\"" + h + "\" tiff:ImageWidth=\"" + w +
           "\" tiff:ImageLength=\"" + h + "\" tiff:Orientation=\"" + std::to_string(orientation) + "\">"
           "<dc:creator><rdf:Seq><rdf:li>A. Photographer</rdf:li></rdf:Seq></dc:creator>" +
           (description.empty() ? "" : "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + description +
                                           "</rdf:li></rdf:Alt></dc:description>") +
           "<Container:Directory><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"Primary\" "
           "Item:Mime=\"image/jpeg\"/></rdf:li><rdf:li rdf:parseType=\"Resource\"><Container:Item "
           "Item:Semantic=\"GainMap\" Item:Mime=\"image/jpeg\" Item:Length=\"1234\"/></rdf:li></rdf:Seq>"
           "</Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>";
}

const std::string kXmpPacket = xmpPacket(kStoredWidth, kStoredHeight, 6);

// What an XMP says of a picture made upright from its pixels, width x height: that size,
// orientation 1, its creator, and nothing of a gain map the picture does not carry.
void expectUprightXmp(Exiv2::XmpData& xmp, int width, int height) {
    EXPECT_EQ(xmp["Xmp.exif.PixelXDimension"].toLong(), width);
    EXPECT_EQ(xmp["Xmp.exif.PixelYDimension"].toLong(), height);
    EXPECT_EQ(xmp["Xmp.tiff.ImageWidth"].toLong(), width);
    EXPECT_EQ(xmp["Xmp.tiff.ImageLength"].toLong(), height);
    EXPECT_EQ(xmp["Xmp.tiff.Orientation"].toLong(), 1);
    EXPECT_EQ(xmp["Xmp.dc.creator"].toString(), "A. Photographer");
    for (const Exiv2::Xmpdatum& d : xmp)
        EXPECT_TRUE(d.groupName() != "hdrgm" && d.groupName() != "Container") << d.key() << " describes a gain map";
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

// Photoshop resources beside the IPTC: the IPTC's digest, and the resolution.
Bytes digestResource() { return photoshopResource(0x0425, Bytes(16, 0xA5)); }
Bytes resolutionResource() { return photoshopResource(0x03ED, {0, 72, 0, 0, 0, 1, 0, 1, 0, 72, 0, 0, 0, 1, 0, 1}); }
Bytes otherResources() {
    Bytes r = digestResource(), resolution = resolutionResource();
    r.insert(r.end(), resolution.begin(), resolution.end());
    return r;
}

// The Photoshop resources of a JPEG's APP13 segments, joined.
Bytes photoshopResourcesOf(const Bytes& jpeg) {
    Bytes out;
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
        const size_t length = (size_t(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
        if (jpeg[pos + 1] == 0xED && length >= 16 && std::memcmp(&jpeg[pos + 4], "Photoshop 3.0", 14) == 0)
            out.insert(out.end(), jpeg.begin() + long(pos + 18), jpeg.begin() + long(pos + 2 + length));
        pos += 2 + length;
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
    // The Photoshop resources kept: the IPTC and its digest, or (with damaged IPTC) the others but those.
    Bytes resources = iptcSegmentResources();
    static Bytes iptcSegmentResources() {
        const Bytes segment = iptcSegment(cameraIptc(), otherResources());
        return Bytes(segment.begin() + 18, segment.end());
    }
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
        add(DamageCase::Iptc, {iptcSegment(cameraIptc(), otherResources())});
        add(DamageCase::Icc, iccSegments(adobe, 2));
        return withJPEGSegments(stored, segments);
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
        if (kept.xmp) expectUprightXmp(xmp, back.width, back.height);
        Exiv2::IptcData& iptc = image->iptcData();
        EXPECT_EQ(iptc.findKey(Exiv2::IptcKey("Iptc.Application2.Keywords")) != iptc.end(), kept.iptc);
        if (kept.iptc) {
            EXPECT_EQ(iptc["Iptc.Application2.Keywords"].toString(), "cat");
            EXPECT_EQ(iptc["Iptc.Application2.Byline"].toString(), "A. Photographer");
            EXPECT_EQ(iptc["Iptc.Application2.Caption"].toString(), "A cat on a wall");
            EXPECT_EQ(iptc["Iptc.Application2.City"].toString(), "Utrecht");
        }
        Bytes jpeg;
        ASSERT_TRUE(platform::readFile(path, jpeg, nullptr));
        EXPECT_TRUE(photoshopResourcesOf(jpeg) == kept.resources) << "the Photoshop resources are not as they were";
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
    // A dataset that claims far more bytes than follow it; bytes that begin no dataset.
    const Bytes badDatasets{0x1C, 2, 25, 0x7F, 0xFF, 'c', 'a', 't'};
    Bytes junkDatasets = cameraIptc();
    junkDatasets.insert(junkDatasets.end(), {'j', 'u', 'n', 'k'});
    // A main XMP packet of 65460 bytes, 44 short of all a segment holds: kept, with what is said of the picture.
    const size_t packetBytes = xmpPacket(kStoredWidth, kStoredHeight, 6, "x").size();
    const std::string largeXmp = xmpPacket(kStoredWidth, kStoredHeight, 6, std::string(65460 - packetBytes + 1, 'x'));
    ASSERT_EQ(largeXmp.size(), 65460u);
    Kept all;
    auto without = [](bool Kept::*block) {
        Kept k;
        k.*block = false;
        return k;
    };
    Kept iptcLost = without(&Kept::iptc);
    iptcLost.resources = resolutionResource();
    const std::vector<DamageCase> cases = {
        {"sound", DamageCase::None, {}, "", all},
        {"exif-garbage", DamageCase::Exif, {exifSegment(garbage)}, "the EXIF was not kept: ", without(&Kept::exif)},
        {"exif-cut", DamageCase::Exif, {exifSegment(cutExif)}, "the EXIF was not kept: ", without(&Kept::exif)},
        {"exif-loop", DamageCase::Exif, {exifSegment(loopingExif())},
         "the EXIF is damaged, what could be read of it was kept: ", all},
        {"xmp-malformed", DamageCase::Xmp, {xmpSegment("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><oops")},
         "the XMP was not kept: ", without(&Kept::xmp)},
        {"xmp-large", DamageCase::Xmp, {xmpSegment(largeXmp)}, "", all},
        {"iptc-damaged", DamageCase::Iptc, {iptcSegment(badDatasets, otherResources())}, "the IPTC was not kept: ",
         iptcLost},
        {"iptc-junk", DamageCase::Iptc, {iptcSegment(junkDatasets, otherResources())},
         "the IPTC was not kept: its datasets are damaged", iptcLost},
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
        ASSERT_TRUE(platform::writeFileAtomically(inputs.back(), withPNGChunks(png, {pngChunk("iCCP", c.iccp)}), nullptr));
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
    ASSERT_TRUE(platform::writeFileAtomically(in, withPNGChunks(rgbPNG(16, 24, stored), {pngChunk("eXIf", cameraExif(6))}),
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

namespace {

Bytes deflated(const std::string& text) {
    uLongf size = compressBound(uLong(text.size()));
    Bytes out(size);
    EXPECT_EQ(compress(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size())), Z_OK);
    out.resize(size);
    return out;
}

Bytes textData(const std::string& head, const Bytes& body) {
    Bytes d(head.begin(), head.end());
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

// A PNG's text chunk as read back: its type and keyword, and its text (inflated), or why it
// could not be read.
struct TextChunk {
    std::string type, keyword, text, damage;
};

std::vector<TextChunk> textChunksOf(const Bytes& png) {
    std::vector<TextChunk> out;
    for (size_t pos = 8; pos + 12 <= png.size();) {
        const size_t length =
            (size_t(png[pos]) << 24) | (size_t(png[pos + 1]) << 16) | (size_t(png[pos + 2]) << 8) | png[pos + 3];
        const std::string type(reinterpret_cast<const char*>(&png[pos + 4]), 4);
        const char* d = reinterpret_cast<const char*>(&png[pos + 8]);
        if (type == "tEXt" || type == "zTXt" || type == "iTXt") {
            TextChunk c{type, std::string(d, strnlen(d, length)), "", ""};
            size_t at = c.keyword.size() + 1;
            bool compressed = type == "zTXt";
            if (type == "iTXt") {
                compressed = d[at] == 1;
                at += 2;
                at += strnlen(d + at, length - at) + 1;
                at += strnlen(d + at, length - at) + 1;
            } else if (compressed) {
                ++at;
            }
            if (compressed) {
                Bytes text(1 << 20);
                uLongf size = text.size();
                if (uncompress(text.data(), &size, reinterpret_cast<const Bytef*>(d + at), uLong(length - at)) == Z_OK)
                    c.text.assign(text.begin(), text.begin() + long(size));
                else
                    c.damage = "does not inflate";
            } else {
                c.text.assign(d + at, length - at);
            }
            out.push_back(c);
        }
        pos += 12 + length;
    }
    return out;
}

}  // namespace

// A PNG's XMP follows its pixels as a JPEG's does: once its eXIf orientation 6 has turned a
// 16 x 24 picture upright, the XMP of the PNGs made from it by zav-filter and zav-edit says
// orientation 1 and 24 x 16, without the gain map it described. A malformed XMP is left
// out, and so are text chunks that readers refuse (a zTXt of an unknown method or of no zlib
// data, a compressed iTXt of garbage), each with a clause in the input's one line; the sound
// text chunks are kept.
TEST_F(StillMetadata, APNGsXMPFollowsItsPixelsAndDamagedTextIsLeftOut) {
    const Bytes garbage = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22};
    const std::string packet = xmpPacket(16, 24, 6);
    const std::vector<Bytes> chunks = {
        pngChunk("eXIf", cameraExif(6)),
        pngChunk("iTXt", textData(std::string("XML:com.adobe.xmp\0\0\0\0\0", 22), Bytes(packet.begin(), packet.end()))),
        pngChunk("tEXt", textData(std::string("Comment\0", 8), {'h', 'i'})),
        pngChunk("zTXt", textData(std::string("Title\0\0", 7), deflated("a title"))),
        pngChunk("iTXt", textData(std::string("Description\0\1\0en\0\0", 18), deflated("a description"))),
        pngChunk("zTXt", textData(std::string("Method\0\1", 8), deflated("a text"))),
        pngChunk("zTXt", textData(std::string("NoZlib\0\0", 8), garbage)),
        pngChunk("iTXt", textData(std::string("Garbage\0\1\0\0\0", 12), garbage)),
    };
    const std::string turned = dir / "turned.png", malformed = dir / "malformed.png";
    const Bytes png = rgbPNG(16, 24, solidImage(16, 24, 90, 140, 200));
    ASSERT_TRUE(platform::writeFileAtomically(turned, withPNGChunks(png, chunks), nullptr));
    const std::string bad = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><oops";
    ASSERT_TRUE(platform::writeFileAtomically(
        malformed,
        withPNGChunks(rgbPNG(8, 8, solidImage(8, 8, 90, 140, 200)),
                      {pngChunk("iTXt", textData(std::string("XML:com.adobe.xmp\0\0\0\0\0", 22), Bytes(bad.begin(), bad.end())))}),
        nullptr));
    const ProcessResult r =
        runTool("zav-filter", {"-r", "@adjust brightness 0", "--out-dir", dir / "png", turned, malformed});
    ASSERT_EQ(r.status, 0) << r.err;
    auto edit = [](const std::string& photo, const std::string& result) {
        return "{\"open\": \"editor\", \"image\": \"" + photo + "\", \"frame\": [0, 0, 400, 600]}\n{\"result\": \"" +
               result + "\"}\n";
    };
    std::ofstream(dir / "edit.jsonl") << edit(turned, dir / "edit.png") + edit(malformed, dir / "edit-malformed.png");
    const ProcessResult e = runTool("zav-edit", {dir / "edit.jsonl"});
    ASSERT_EQ(e.status, 0) << e.out << e.err;

    const std::string damagedText =
        "a damaged zTXt chunk was not kept: its text is compressed by an unknown method (1); "
        "a damaged zTXt chunk was not kept: its compressed text is damaged or cut short; "
        "a damaged iTXt chunk was not kept: its compressed text is damaged or cut short";
    struct Output {
        std::string path, err, prefix;
        bool fromMalformed;
    } outputs[] = {
        {dir / "png/turned.png", r.err, "zav-filter: " + turned + ": ", false},
        {dir / "png/malformed.png", r.err, "zav-filter: " + malformed + ": ", true},
        {dir / "edit.png", e.err, "zav-edit: " + dir / "edit.png" + ": ", false},
        {dir / "edit-malformed.png", e.err, "zav-edit: " + dir / "edit-malformed.png" + ": ", true},
    };
    for (const Output& o : outputs) {
        SCOPED_TRACE(o.path);
        const std::vector<std::string> notes = notesAbout(o.err, o.prefix);
        ASSERT_EQ(notes.size(), 1u) << o.err;
        Bytes png;
        ASSERT_TRUE(platform::readFile(o.path, png, nullptr));
        platform::RGBAImage back;
        ASSERT_TRUE(platform::decodeImage(png.data(), png.size(), back, nullptr));
        std::map<std::string, TextChunk> byKeyword;
        for (const TextChunk& c : textChunksOf(png)) {
            EXPECT_EQ(c.damage, "") << c.type << " " << c.keyword;
            byKeyword[c.keyword] = c;
        }
        if (o.fromMalformed) {
            EXPECT_TRUE(startsWith(notes[0], "the XMP was not kept: ")) << notes[0];
            EXPECT_TRUE(byKeyword.empty());
            continue;
        }
        EXPECT_EQ(notes[0], damagedText);
        ASSERT_EQ(back.width, 24);
        ASSERT_EQ(back.height, 16);
        EXPECT_EQ(byKeyword["Comment"].text, "hi");
        EXPECT_EQ(byKeyword["Title"].text, "a title");
        EXPECT_EQ(byKeyword["Description"].text, "a description");
        for (const char* gone : {"Method", "NoZlib", "Garbage"}) EXPECT_EQ(byKeyword.count(gone), 0u) << gone;
        ASSERT_EQ(byKeyword.count("XML:com.adobe.xmp"), 1u);
        Exiv2::XmpData xmp;
        ASSERT_EQ(Exiv2::XmpParser::decode(xmp, byKeyword["XML:com.adobe.xmp"].text), 0);
        expectUprightXmp(xmp, 24, 16);
    }
}
