// zav-app's image view saves keep the picture's colour profile: "saveImageNative" and
// "saveToNative" of a JPEG carrying an ICC profile, from a file and from the photo
// library, write JPEGs carrying the same profile (read back with libjpeg), and a
// picture without one, or with one that is not an ICC profile, gives JPEGs without one.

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
#include "platform/image/zavImageIO.h"
#include "platform/files/zavOutputFiles.h"
#include "tests/support/zavStillFixtures.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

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

TEST(AppColourProfile, BothSavesKeepThePicturesICCProfile) {
    zavtest::TempDir scratch{"zav-app-profile"};
    const std::string dir = scratch.path();
    fs::create_directories(dir + "/caches");
    fs::create_directories(dir + "/tmp");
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
    std::ofstream(dir + "/main.jsbundle")
        << mount(1, "file://" + dir + "/wide.jpg") << save(1, "fileFull", "") << save(1, "fileShown", dir + "/shown.jpg")
        << mount(2, "ph://WIDE/L0/001") << save(2, "libraryFull", "") << save(2, "libraryShown", dir + "/library.jpg")
        // A new source without a profile: the saves carry none, not the previous picture's.
        << "{\"props\": {\"source\": \"" + dir + "/plain.png\"}, \"tag\": 1}\n"
        << "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait + "}\n"
        << save(1, "plainFull", "") << save(1, "plainShown", dir + "/plain.jpg")
        // Nor one that is not an ICC profile.
        << "{\"props\": {\"source\": \"" + dir + "/unsigned.jpg\"}, \"tag\": 1}\n"
        << "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait + "}\n"
        << save(1, "unsignedFull", "") << save(1, "unsignedShown", dir + "/unsigned-shown.jpg");
    const zavtest::ProcessResult r =
        zavtest::runTool("zav-app", {"--bundle", dir, "--caches", dir + "/caches", "--tmp", dir + "/tmp", "--library",
                                     dir + "/library.json"});
    ASSERT_EQ(r.status, 0) << r.err;

    std::map<std::string, std::string> saved;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("promise") && j.contains("resolve") && j["resolve"].is_string())
            saved[j["promise"].get<std::string>()] = j["resolve"].get<std::string>();
    }
    for (const char* id : {"fileFull", "fileShown", "libraryFull", "libraryShown", "plainFull", "plainShown",
                           "unsignedFull", "unsignedShown"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(saved.count(id)) << r.out;
        std::string path = saved[id];
        if (path.rfind("file://", 0) == 0) path.erase(0, 7);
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

}  // namespace
