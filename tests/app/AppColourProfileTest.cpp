// zav-app's image view saves keep the picture's colour profile: "saveImageNative" and
// "saveToNative" of a JPEG carrying an ICC profile, from a file and from the photo
// library, write JPEGs carrying the same profile (read back with libjpeg), and a
// picture without one, or with one that is not an ICC profile, gives JPEGs without one.
// "saveImageNative" keeps the rest of the picture's metadata as zav-filter keeps it, by
// the same road: the whole EXIF (a maker note too) whatever other block is damaged, the
// damaged block left out with a note on stderr, EXIF and XMP said of the upright picture;
// and it filters the picture as zav-filter does, the colour under every alpha kept and a
// picture as large as the GL's textures kept whole.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>

#include <nlohmann/json.hpp>

#include "platform/files/zavFileOps.h"
#include "platform/image/zavExivImage.h"
#include "platform/image/zavImageIO.h"
#include "platform/files/zavOutputFiles.h"
#include "tests/support/zavStillFixtures.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"
#include "source/common/zavGLFunctions.h"

// exiv2 0.27 hands out std::auto_ptr, deprecated in C++20.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;

namespace {

// A baseline JPEG of the RGBA picture with `profile` written as its APP2 ICC markers.
std::vector<uint8_t> jpegWithProfile(const platform::RGBAImage& image, const std::vector<uint8_t>& profile) {
    return zavtest::rgbaJPEG(image, 95, profile);
}

// The ICC profile of a JPEG file as libjpeg reads it from the APP2 markers (empty when none).
std::vector<uint8_t> profileOfJPEGFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!platform::readFile(path, bytes, nullptr) || bytes.empty()) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d, TRUE);
    JOCTET* data = nullptr;
    unsigned int length = 0;
    std::vector<uint8_t> profile;
    if (jpeg_read_icc_profile(&d, &data, &length)) profile.assign(data, data + length);
    std::free(data);
    jpeg_destroy_decompress(&d);
    return profile;
}

// The saves' promises that resolved, by id, with their paths (file:// taken off).
std::map<std::string, std::string> savedPaths(const std::string& out) {
    std::map<std::string, std::string> saved;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("promise") && j.contains("resolve") && j["resolve"].is_string()) {
            std::string path = j["resolve"].get<std::string>();
            if (path.rfind("file://", 0) == 0) path.erase(0, 7);
            saved[j["promise"].get<std::string>()] = path;
        }
    }
    return saved;
}

class AppColourProfile : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir + "/caches");
        fs::create_directories(dir + "/tmp");
    }
    // zav-app run on the script, with the arguments added.
    zavtest::ProcessResult run(const std::string& script, const std::vector<std::string>& more = {}) {
        std::ofstream(dir + "/main.jsbundle") << script;
        std::vector<std::string> args = {"--bundle", dir, "--caches", dir + "/caches", "--tmp", dir + "/tmp"};
        args.insert(args.end(), more.begin(), more.end());
        return zavtest::runTool("zav-app", args);
    }
    zavtest::TempDir scratch{"zav-app-profile"};
    const std::string dir = scratch.path();
};

TEST_F(AppColourProfile, BothSavesKeepThePicturesICCProfile) {
    platform::RGBAImage picture;
    picture.width = 48;
    picture.height = 32;
    picture.pixels = zavtest::makeImage(48, 32, [](int x, int y) { return std::array<int, 4>{x * 5, y * 7, 120, 255}; });
    const std::vector<uint8_t> profile = zavtest::smallICCProfile();
    ASSERT_TRUE(platform::writeFileAtomically(dir + "/wide.jpg", jpegWithProfile(picture, profile), nullptr));
    ASSERT_EQ(profileOfJPEGFile(dir + "/wide.jpg"), profile);
    std::vector<uint8_t> png;
    ASSERT_TRUE(platform::encodePNG(picture, png, nullptr));
    ASSERT_TRUE(platform::writeFileAtomically(dir + "/plain.png", png, nullptr));
    // Whole, but without the signature of an ICC profile.
    std::vector<uint8_t> noSignature = profile;
    std::memcpy(&noSignature[36], "xxxx", 4);
    ASSERT_TRUE(platform::writeFileAtomically(dir + "/unsigned.jpg", jpegWithProfile(picture, noSignature), nullptr));
    std::ofstream(dir + "/library.json") << R"({"assets": [{"id": "WIDE/L0/001", "file": "wide.jpg"}]})";

    const std::string wait = std::to_string(zavtest::kEventWait.count());
    auto mount = [&](int tag, const std::string& source) {
        return "{\"mount\": \"RIZIVOvedi\", \"tag\": " + std::to_string(tag) + ", \"frame\": [0, 0, 24, 16], " +
               "\"props\": {\"source\": \"" + source + "\", \"onLoaded\": true, " +
               "\"attr\": {\"filter\": \"@adjust brightness 0.1\", \"intensity\": 1}}}\n" +
               "{\"wait\": {\"event\": \"onLoaded\", \"tag\": " + std::to_string(tag) + "}, \"timeout\": " + wait + "}\n";
    };
    auto save = [&](int tag, const std::string& id, const std::string& target) {
        const std::string args = target.empty() ? "[" + std::to_string(tag) + "]"
                                                : "[" + std::to_string(tag) + ", \"file://" + target + "\"]";
        return "{\"command\": \"" + std::string(target.empty() ? "saveImageNative" : "saveToNative") +
               "\", \"args\": " + args + ", \"id\": \"" + id + "\"}\n" + "{\"wait\": {\"promise\": \"" + id +
               "\"}, \"timeout\": " + wait + "}\n";
    };
    const zavtest::ProcessResult r = run(
        mount(1, "file://" + dir + "/wide.jpg") + save(1, "fileFull", "") + save(1, "fileShown", dir + "/shown.jpg") +
            mount(2, "ph://WIDE/L0/001") + save(2, "libraryFull", "") + save(2, "libraryShown", dir + "/library.jpg") +
            // A new source without a profile: the saves carry none, not the previous picture's.
            "{\"props\": {\"source\": \"" + dir + "/plain.png\"}, \"tag\": 1}\n" +
            "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait + "}\n" +
            save(1, "plainFull", "") + save(1, "plainShown", dir + "/plain.jpg") +
            // Nor one that is not an ICC profile.
            "{\"props\": {\"source\": \"" + dir + "/unsigned.jpg\"}, \"tag\": 1}\n" +
            "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait + "}\n" +
            save(1, "unsignedFull", "") + save(1, "unsignedShown", dir + "/unsigned-shown.jpg"),
        {"--library", dir + "/library.json"});
    ASSERT_EQ(r.status, 0) << r.err;

    std::map<std::string, std::string> saved = savedPaths(r.out);
    for (const char* id : {"fileFull", "fileShown", "libraryFull", "libraryShown", "plainFull", "plainShown",
                           "unsignedFull", "unsignedShown"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(saved.count(id)) << r.out;
        const std::string path = saved[id];
        platform::RGBAImage back;
        ASSERT_TRUE(platform::decodeImageFile(path, back, nullptr));
        EXPECT_EQ(back.width, 48);
        EXPECT_EQ(back.height, 32);
        const std::vector<uint8_t> got = profileOfJPEGFile(path);
        if (std::string(id).rfind("plain", 0) == 0 || std::string(id).rfind("unsigned", 0) == 0)
            EXPECT_TRUE(got.empty()) << got.size() << " bytes of profile";
        else
            EXPECT_EQ(got, profile);
    }
}

// A phone's photo stored sideways (24 x 16, orientation 6: a 16 x 24 picture) with a camera's
// EXIF and maker note, XMP of the stored size and a gain map, IPTC, and an ICC profile in three
// parts of which the second is missing; a transparent PNG (its left half alpha 0 over a colour);
// and a PNG as wide as the GL's textures. "saveImageNative" of each through a look that leaves
// the colours as they are.
TEST_F(AppColourProfile, SaveImageNativeKeepsTheWholeEXIFAndFiltersAsTheTools) {
    platform::RGBAImage stored;
    stored.width = 24;
    stored.height = 16;
    stored.pixels = zavtest::solidImage(24, 16, 90, 140, 200);
    const std::string xmp =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
        "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\" "
        "exif:PixelXDimension=\"24\" exif:PixelYDimension=\"16\" tiff:Orientation=\"6\" hdrgm:Version=\"1.0\"/>"
        "</rdf:RDF></x:xmpmeta>";
    std::vector<std::vector<uint8_t>> segments = {zavtest::exifSegment(zavtest::canonExif(6, 24, 16)),
                                                  zavtest::xmpSegment(xmp)};
    for (const auto& icc : zavtest::iccSegments(zavtest::adobeRGBLikeProfile(), 3, 2)) segments.push_back(icc);
    ASSERT_TRUE(platform::writeFileAtomically(
        dir + "/turned.jpg", zavtest::withJPEGSegments(zavtest::rgbaJPEG(stored, 95), segments), nullptr));
    platform::RGBAImage clear;
    clear.width = 16;
    clear.height = 8;
    clear.pixels = zavtest::makeImage(16, 8, [](int x, int) { return std::array<int, 4>{200, 60, 30, x < 8 ? 0 : 255}; });
    std::vector<uint8_t> png;
    ASSERT_TRUE(platform::encodePNG(clear, png, nullptr));
    ASSERT_TRUE(platform::writeFileAtomically(dir + "/clear.png", png, nullptr));
    ASSERT_TRUE(zavtest::testContext() && zavtest::testContext()->makeCurrent());
    const int side = ZAV::zavMaxTextureSize();
    ASSERT_GT(side, 0);
    platform::RGBAImage wide;
    wide.width = side;
    wide.height = 2;
    wide.pixels = zavtest::solidImage(side, 2, 90, 140, 200);
    ASSERT_TRUE(platform::encodePNG(wide, png, nullptr));
    ASSERT_TRUE(platform::writeFileAtomically(dir + "/wide.png", png, nullptr));

    const std::string wait = std::to_string(zavtest::kEventWait.count());
    std::string script =
        "{\"mount\": \"RIZIVOvedi\", \"tag\": 1, \"frame\": [0, 0, 24, 16], \"props\": {\"onLoaded\": true, "
        "\"attr\": {\"filter\": \"@adjust brightness 0\", \"intensity\": 1}}}\n";
    for (const char* name : {"turned.jpg", "clear.png", "wide.png"}) {
        script += "{\"props\": {\"source\": \"file://" + dir + "/" + name + "\"}, \"tag\": 1}\n"
                  "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait + "}\n"
                  "{\"command\": \"saveImageNative\", \"args\": [1], \"id\": \"" + name + "\"}\n"
                  "{\"wait\": {\"promise\": \"" + name + "\"}, \"timeout\": " + wait + "}\n";
    }
    const zavtest::ProcessResult r = run(script);
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> saved = savedPaths(r.out);
    for (const char* name : {"turned.jpg", "clear.png", "wide.png"}) ASSERT_TRUE(saved.count(name)) << r.out;

    // The whole EXIF, the maker note read without a complaint, said of the upright 16 x 24
    // picture; the XMP too, without the gain map; the damaged profile left out, with a note.
    platform::ExivErrors complaints;
    auto image = zavtest::openPictureFile(saved["turned.jpg"]);
    EXPECT_EQ(complaints.first(), "");
    Exiv2::ExifData& exif = image->exifData();
    zavtest::expectCanonExif(exif);
    EXPECT_EQ(exif["Exif.Image.Orientation"].toLong(), 1);
    EXPECT_EQ(exif["Exif.Photo.PixelXDimension"].toLong(), 16);
    EXPECT_EQ(exif["Exif.Photo.PixelYDimension"].toLong(), 24);
    Exiv2::XmpData& xmpData = image->xmpData();
    EXPECT_EQ(xmpData["Xmp.tiff.Orientation"].toLong(), 1);
    EXPECT_EQ(xmpData["Xmp.exif.PixelXDimension"].toLong(), 16);
    EXPECT_EQ(xmpData["Xmp.exif.PixelYDimension"].toLong(), 24);
    for (const Exiv2::Xmpdatum& d : xmpData) EXPECT_NE(d.groupName(), "hdrgm") << d.key();
    EXPECT_TRUE(profileOfJPEGFile(saved["turned.jpg"]).empty());
    EXPECT_NE(r.err.find("zav-app: note: saveImageNative: file://" + dir +
                         "/turned.jpg: the colour profile was not kept: its part 2 of 3 is missing\n"),
              std::string::npos)
        << r.err;

    // The colour under alpha 0 is the picture's, not black.
    platform::RGBAImage back;
    ASSERT_TRUE(platform::decodeImageFile(saved["clear.png"], back, nullptr));
    ASSERT_EQ(back.width, 16);
    const uint8_t* p = &back.pixels[(4 * 16 + 2) * 4];
    EXPECT_NEAR(p[0], 200, 12);
    EXPECT_NEAR(p[1], 60, 12);
    EXPECT_NEAR(p[2], 30, 12);

    // As wide as the GL's textures: kept whole.
    ASSERT_TRUE(platform::decodeImageFile(saved["wide.png"], back, nullptr));
    EXPECT_EQ(back.width, side);
    EXPECT_EQ(back.height, 2);
}

}  // namespace
