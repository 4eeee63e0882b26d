// zav-app on hostile input: a damaged picture is shown but logged in the error
// frame, a view frame or screen scale far too large draws nothing and says
// why, where it used to bring the process down, and a path holding a NUL is refused.


#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/image/zavImageIO.h"
#include "platform/files/zavOutputFiles.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

namespace fs = std::filesystem;

namespace {

using Outcome = zavtest::ProcessResult;

class AppHostileInput : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir + "/assets");
        fs::create_directories(dir + "/caches");
        fs::create_directories(dir + "/tmp");
    }

    Outcome run(const std::string& script, const std::vector<std::string>& extra = {}) {
        std::ofstream(dir + "/main.jsbundle") << script;
        std::vector<std::string> args{"--bundle", dir, "--caches", dir + "/caches", "--tmp", dir + "/tmp"};
        args.insert(args.end(), extra.begin(), extra.end());
        return zavtest::runTool("zav-app", args);
    }
    std::string mountLine(const std::string& source, const std::string& frame) {
        return "{\"mount\": \"RIZIVOvedi\", \"tag\": 1, \"frame\": " + frame + ", \"props\": {\"source\": \"file://" +
               source + "\", \"onLoaded\": true}}\n";
    }
    std::string waitLoaded() {
        return "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " +
               std::to_string(zavtest::kEventWait.count()) + "}\n";
    }
    std::string writePicture() {
        platform::RGBAImage img;
        img.width = 32;
        img.height = 24;
        img.pixels = zavtest::solidImage(32, 24, 100, 150, 200);
        std::vector<uint8_t> png;
        EXPECT_TRUE(platform::encodePNG(img, png, nullptr));
        EXPECT_TRUE(platform::writeFileAtomically(dir + "/photo.png", png, nullptr));
        return dir + "/photo.png";
    }
    zavtest::TempDir tmp{"zav-app-hostile"};
    std::string dir = tmp.path();
};

TEST_F(AppHostileInput, DamagedPictureIsShownAndLogged) {
    platform::RGBAImage img;
    img.width = 64;
    img.height = 128;
    img.pixels = zavtest::makeImage(64, 128, [](int x, int y) { return std::array<int, 4>{x * 4, y * 2, (x * y) & 255, 255}; });
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(platform::encodeJPEG(img, 0.9, jpeg, nullptr));
    jpeg.resize(jpeg.size() * 2 / 3);  // cut off: the bottom is missing
    ASSERT_TRUE(platform::writeFileAtomically(dir + "/cut.jpg", jpeg, nullptr));
    const Outcome r = run(mountLine(dir + "/cut.jpg", "[0, 0, 32, 64]") + waitLoaded() +
                          "{\"snapshot\": 1, \"path\": \"" + dir + "/view.png\"}\n",
                          {"-v"});  // -v: the log
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"event\":\"onLoaded\""), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("the picture's data is damaged: Premature end of JPEG file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("❌❌❌"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir + "/view.png"));
}

TEST_F(AppHostileInput, OversizeFramesAndScalesDrawNothing) {
    const std::string photo = writePicture();
    struct Case {
        std::string frame;
        std::vector<std::string> args;
    } cases[] = {
        {"[0, 0, 1e8, 1]", {}},
        {"[0, 0, 10, 10]", {"--screen-scale", "1e6"}},
        {"[0, 0, 1e5, 1e4]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const Outcome r = run(mountLine(photo, c.frame) + waitLoaded() + "{\"snapshot\": 1, \"path\": \"" + dir +
                              "/view.png\"}\n",
                              c.args);
        const Outcome logged = run(mountLine(photo, c.frame) + waitLoaded(), [&] {
            std::vector<std::string> args = c.args;
            args.push_back("-v");
            return args;
        }());
        EXPECT_NE(logged.err.find("nothing is drawn"), std::string::npos) << logged.err;
        // The snapshot fails for want of anything drawn; the process is not killed.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("has drawn nothing to snapshot"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir + "/view.png"));
    }
}

// A path holding a NUL character ("\u0000" in the script) would be cut short at it where
// it is handed to the system, naming another file: every path the script gives is refused
// whole, with the reason, and nothing is read or written under its first part.
TEST_F(AppHostileInput, PathsHoldingANulAreRefused) {
    const std::string photo = writePicture();
    const std::string nul = "\\u0000.txt";  // as the script writes it
    // copyExif's destination is a JPEG that is there; the source's NUL must leave it as it was.
    std::vector<uint8_t> destination;
    {
        platform::RGBAImage img;
        img.width = 16;
        img.height = 12;
        img.pixels = zavtest::solidImage(16, 12, 10, 20, 30);
        ASSERT_TRUE(platform::encodeJPEG(img, 0.8, destination, nullptr));
        ASSERT_TRUE(platform::writeFileAtomically(dir + "/copy.jpg", destination, nullptr));
    }
    const std::string wait = std::to_string(zavtest::kEventWait.count());
    const Outcome r = run(
        mountLine(photo, "[0, 0, 16, 12]") + waitLoaded() +
        "{\"mount\": \"RIZIVOvedi\", \"tag\": 2, \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"file://" +
        photo + nul + "\", \"onLoaded\": true}}\n"
        "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 2}, \"timeout\": " + wait + "}\n"
        "{\"command\": \"saveToNative\", \"args\": [1, \"" + dir + "/save.jpg" + nul + "\"], \"id\": \"save\"}\n"
        "{\"wait\": {\"promise\": \"save\"}, \"timeout\": " + wait + "}\n"
        "{\"command\": \"copyExif\", \"args\": [\"" + photo + nul + "\", \"" + dir + "/copy.jpg\"], \"id\": \"copy\"}\n"
        "{\"wait\": {\"promise\": \"copy\"}, \"timeout\": " + wait + "}\n"
        "{\"snapshot\": 1, \"path\": \"" + dir + "/snapA.png" + nul + "\"}\n");
    const std::string holds = nul + ": the path holds a NUL character";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("line 9: " + dir + "/snapA.png" + holds), std::string::npos) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    int refused = 0;
    while (std::getline(lines, line)) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.contains("event") && j["tag"] == 2) {
            EXPECT_NE(j["payload"]["error"].get<std::string>().find(photo + holds), std::string::npos) << line;
            ++refused;
        }
        if (j.contains("promise")) {
            ASSERT_TRUE(j.contains("reject")) << line;
            const std::string target = j["promise"] == "save" ? dir + "/save.jpg" : photo;
            EXPECT_NE(j["reject"]["message"].get<std::string>().find(target + holds), std::string::npos) << line;
            ++refused;
        }
    }
    EXPECT_EQ(refused, 3) << r.out;
    for (const char* name : {"snapA.png", "save.jpg"}) EXPECT_FALSE(fs::exists(dir + "/" + name)) << name;
    std::ifstream kept(dir + "/copy.jpg", std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(kept), {}), destination);
}

}  // namespace
