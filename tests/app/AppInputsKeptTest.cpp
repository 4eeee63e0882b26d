// zav-app keeps what the user has, as the tools do: no save or snapshot replaces a file the
// app reads from (a view's picture or movie, the script, the photo library), by its path, a
// file URL, a symbolic link or a hard link, and each is written in the format its name says
// or refused. A source that is no regular file (a FIFO) is refused before it is opened, and
// nothing holds the app past its script's end. Each run under a 2 GB address-space limit
// where one can be set.

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/files/zavOutputFiles.h"
#include "platform/image/zavExif.h"
#include "platform/image/zavImageIO.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class AppInputsKept : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* sub : {"/bundle", "/caches", "/tmp"}) fs::create_directories(dir + sub);
        platform::RGBAImage img;
        img.width = 32;
        img.height = 24;
        img.pixels = zavtest::solidImage(32, 24, 100, 150, 200);
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(platform::encodeJPEG(img, 0.9, jpeg, nullptr));
        ASSERT_TRUE(platform::writeFileAtomically(dir + "/photo.jpg", jpeg, nullptr));
        ASSERT_TRUE(platform::writeFileAtomically(dir + "/lib.jpg", jpeg, nullptr));
        ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i color=c=blue:s=64x48:r=30:d=2 -c:v libx264 "
                               "-preset ultrafast -pix_fmt yuv420p '" + dir + "/clip.mp4'").c_str()),
                  0);
        std::ofstream(dir + "/library.json")
            << R"({"assets": [{"id": "lib", "file": "lib.jpg", "mediaType": "image", "creationDate": "0999-03-04T05:06:07Z"}]})";
    }

    struct Run {
        zavtest::ProcessResult process;
        std::map<std::string, json> answers;  // each promise's line, by id
        std::vector<json> loaded;             // the "onLoaded" lines
    };
    Run run(const std::string& script) {
        std::ofstream(dir + "/bundle/main.jsbundle") << script;
        zavtest::ProcessOptions options;
        options.env = {{"TZ", "UTC"}};
        if (zavtest::kAddressSpaceLimitsApply) options.addressSpaceLimitBytes = zavtest::kTwoGBAddressSpace;
        Run r;
        r.process = zavtest::runTool("zav-app",
                                     {"--bundle", dir + "/bundle", "--caches", dir + "/caches", "--tmp", dir + "/tmp",
                                      "--library", dir + "/library.json"},
                                     options);
        std::istringstream out(r.process.out);
        std::string line;
        while (std::getline(out, line)) {
            const json j = json::parse(line, nullptr, false);
            if (j.is_object() && j.contains("promise")) r.answers[j["promise"].get<std::string>()] = j;
            if (j.is_object() && j.value("event", "") == "onLoaded") r.loaded.push_back(j);
        }
        return r;
    }
    std::string mount(int tag, const char* view, const std::string& source) const {
        return "{\"mount\": \"" + std::string(view) + "\", \"tag\": " + std::to_string(tag) +
               ", \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"" + source + "\", \"onLoaded\": true}}\n";
    }
    std::string waitLoaded(int tag) const {
        return "{\"wait\": {\"event\": \"onLoaded\", \"tag\": " + std::to_string(tag) + "}, \"timeout\": " + wait + "}\n";
    }
    // A command and the wait for its answer.
    std::string save(int tag, const std::string& target, const std::string& id) const {
        return "{\"command\": \"saveToNative\", \"args\": [" + std::to_string(tag) + ", \"" + target + "\"], \"id\": \"" +
               id + "\"}\n{\"wait\": {\"promise\": \"" + id + "\"}, \"timeout\": " + wait + "}\n";
    }
    static std::string rejection(const Run& r, const std::string& id) {
        auto it = r.answers.find(id);
        return it == r.answers.end() || !it->second.contains("reject") ? std::string()
                                                                       : it->second["reject"].value("message", "");
    }

    zavtest::TempDir scratch{"zav-app-inputs"};
    const std::string dir = scratch.path();
    const std::string wait = std::to_string(zavtest::kEventWait.count());
};

TEST_F(AppInputsKept, SavesAndSnapshotsNeverReplaceAnInputAndFollowTheirNames) {
    fs::create_symlink(dir + "/photo.jpg", dir + "/link.jpg");
    fs::create_hard_link(dir + "/photo.jpg", dir + "/hard.jpg");
    fs::create_symlink(dir + "/clip.mp4", dir + "/clip-link.mp4");
    fs::create_symlink(dir + "/lib.jpg", dir + "/lib-link.jpg");
    const std::string lines =
        mount(1, "RIZIVOvedi", "file://" + dir + "/photo.jpg") + waitLoaded(1) +
        mount(2, "DERURUdaza", dir + "/clip.mp4") + waitLoaded(2) + save(1, "file://" + dir + "/photo.jpg", "url") +
        save(1, dir + "/photo.jpg", "path") + save(1, dir + "/link.jpg", "link") + save(1, dir + "/hard.jpg", "hard") +
        save(1, dir + "/bundle/main.jsbundle", "script") + save(1, dir + "/library.json", "manifest") +
        save(1, dir + "/lib.jpg", "library") + save(2, dir + "/clip.mp4", "movie") +
        save(2, dir + "/clip-link.mp4", "movie-link") + save(2, dir + "/out.mkv", "mkv") +
        save(1, dir + "/out.png", "png") + save(1, dir + "/out.gif", "gif") + save(1, dir + "/out", "bare") +
        save(1, dir + "/out.jpg", "jpg") + "{\"snapshot\": 1, \"path\": \"" + dir + "/shot.jpg\"}\n" +
        "{\"command\": \"copyExif\", \"args\": [\"ph://lib\", \"" + dir + "/out.jpg\"], \"id\": \"exif\"}\n" +
        "{\"wait\": {\"promise\": \"exif\"}, \"timeout\": " + wait + "}\n" +
        "{\"snapshot\": 1, \"path\": \"" + dir + "/lib-link.jpg\"}\n";
    const std::string photo = zavtest::readWholeFile(dir + "/photo.jpg"), movie = zavtest::readWholeFile(dir + "/clip.mp4"),
                      library = zavtest::readWholeFile(dir + "/lib.jpg"),
                      manifest = zavtest::readWholeFile(dir + "/library.json");
    const Run r = run(lines);
    ASSERT_FALSE(r.process.timedOut);
    // The last line's snapshot onto the library's picture (by a link) stops the script.
    EXPECT_EQ(r.process.status, 1) << r.process.err;
    const std::string last = std::to_string(std::count(lines.begin(), lines.end(), '\n'));
    EXPECT_NE(r.process.err.find("line " + last + ": snapshot: the output " + dir + "/lib-link.jpg is one of the inputs\n"),
              std::string::npos)
        << r.process.err;
    const std::map<std::string, std::string> inputs = {
        {"url", dir + "/photo.jpg"},          {"path", dir + "/photo.jpg"},
        {"link", dir + "/link.jpg"},          {"hard", dir + "/hard.jpg"},
        {"script", dir + "/bundle/main.jsbundle"}, {"manifest", dir + "/library.json"},
        {"library", dir + "/lib.jpg"},        {"movie", dir + "/clip.mp4"},
        {"movie-link", dir + "/clip-link.mp4"}};
    for (const auto& [id, output] : inputs)
        EXPECT_EQ(rejection(r, id), "saveToNative: the output " + output + " is one of the inputs") << id << "\n"
                                                                                                    << r.process.out;
    EXPECT_EQ(zavtest::readWholeFile(dir + "/photo.jpg"), photo);
    EXPECT_EQ(zavtest::readWholeFile(dir + "/clip.mp4"), movie);
    EXPECT_EQ(zavtest::readWholeFile(dir + "/lib.jpg"), library);
    EXPECT_EQ(zavtest::readWholeFile(dir + "/library.json"), manifest);
    EXPECT_EQ(zavtest::readWholeFile(dir + "/bundle/main.jsbundle"), lines);
    // Each picture in the format its name says; a name that says none, or another container, is refused.
    EXPECT_NE(rejection(r, "mkv").find(dir + "/out.mkv names a Matroska file, but the movie is written as MPEG-4"),
              std::string::npos)
        << r.process.out;
    for (const char* id : {"gif", "bare"})
        EXPECT_EQ(rejection(r, id), "saveToNative: the path must end in .png, .jpg or .jpeg") << id;
    EXPECT_FALSE(fs::exists(dir + "/out.mkv") || fs::exists(dir + "/out.gif") || fs::exists(dir + "/out"));
    for (const auto& [name, type] : {std::pair{"/out.png", platform::ImageFileType::PNG},
                                     std::pair{"/out.jpg", platform::ImageFileType::JPEG},
                                     std::pair{"/shot.jpg", platform::ImageFileType::JPEG}}) {
        const std::string bytes = zavtest::readWholeFile(dir + name);
        EXPECT_EQ(platform::sniffImageType(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), type) << name;
    }
    // A library date before the year 1000 is written with four digits, as EXIF dates are.
    ASSERT_TRUE(r.answers.count("exif") && r.answers.at("exif").contains("resolve")) << r.process.out;
    const std::string tagged = zavtest::readWholeFile(dir + "/out.jpg");
    platform::ExifDictionary exif;
    ASSERT_TRUE(platform::readExif(reinterpret_cast<const uint8_t*>(tagged.data()), tagged.size(), exif, nullptr));
    EXPECT_EQ(exif[platform::kExifDictionaryExif]["DateTimeOriginal"], "0999:03:04 05:06:07");
}

// A video view whose source is a FIFO (or a link to one) says it is no regular file and
// never waits for a writer, nor does an unmount, nor the end of the script. A promise id
// given again while its command has not answered is refused on its line.
TEST_F(AppInputsKept, AFifoSourceIsRefusedAndNothingHoldsTheApp) {
    ASSERT_EQ(::mkfifo((dir + "/fifo.mp4").c_str(), 0600), 0);
    fs::create_symlink(dir + "/fifo.mp4", dir + "/fifo-link.mp4");
    // A take for a tag that names no view answers nothing: the app says so in a note.
    const std::string lines =
        "{\"command\": \"take\", \"module\": \"DEZODUvozoz\", \"args\": [9, {\"type\": \"photo\"}], \"id\": \"t\"}\n" +
        mount(1, "DERURUdaza", "file://" + dir + "/fifo.mp4") + waitLoaded(1) +
        mount(2, "DERURUdaza", dir + "/fifo-link.mp4") + "{\"unmount\": 2}\n" + mount(3, "DERURUdaza", dir + "/clip.mp4") +
        waitLoaded(3) + "{\"command\": \"saveToNative\", \"args\": [3, \"" + dir + "/saved.mp4\"], \"id\": \"v\"}\n" +
        "{\"command\": \"saveToNative\", \"args\": [1, \"" + dir + "/other.mp4\"], \"id\": \"v\"}\n";
    const Run r = run(lines);
    ASSERT_FALSE(r.process.timedOut) << r.process.out;
    EXPECT_EQ(r.process.status, 1) << r.process.err;
    EXPECT_NE(r.process.err.find("line 9: the promise id \"v\" is in use: the command of line 8 has not answered yet\n"),
              std::string::npos)
        << r.process.err;
    EXPECT_NE(r.process.err.find("zav-app: note: take: no view has the tag 9\n"), std::string::npos) << r.process.err;
    ASSERT_FALSE(r.loaded.empty()) << r.process.out;
    EXPECT_EQ(r.loaded[0]["tag"], 1);
    EXPECT_NE(r.loaded[0]["payload"].value("error", "").find(dir + "/fifo.mp4: not a regular file"), std::string::npos)
        << r.loaded[0];
    // The save still reading when the script stopped is cancelled and listed.
    EXPECT_NE(r.process.out.find("{\"pending\":[\"v\"]}"), std::string::npos) << r.process.out;
    EXPECT_FALSE(fs::exists(dir + "/saved.mp4"));
}

}  // namespace
