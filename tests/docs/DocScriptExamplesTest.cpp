// The script examples of README.md and docs/looks.md run as written: every block of
// host-script lines through zav-app and every zav-edit script through zav-edit, with the
// example's files (/home/me/cat.jpg, /home/me/clip.mp4, /tmp/...) put in a scratch folder.
// A host-script block runs with nothing on stderr (no failure and no note) and writes
// every file it names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/image/zavImageIO.h"
#include "platform/files/zavOutputFiles.h"
#include "tests/support/zavTestProcess.h"

namespace fs = std::filesystem;

namespace {

struct Block {
    std::string document;
    int line = 0;  // of its first line
    std::vector<std::string> lines;
};

// The indented code blocks made of JSON lines ("    {...}").
std::vector<Block> scriptBlocks(const std::string& document) {
    std::ifstream in(std::string(ZAV_SOURCE_DIR) + "/" + document);
    std::vector<Block> blocks;
    const std::regex jsonLine(R"(^ {4,}(\{".*)$)");
    std::string line;
    int number = 0;
    bool open = false;
    while (std::getline(in, line)) {
        ++number;
        std::smatch m;
        if (std::regex_match(line, m, jsonLine)) {
            if (!open) blocks.push_back(Block{document, number, {}});
            blocks.back().lines.push_back(m[1].str());
            open = true;
        } else {
            open = false;
        }
    }
    return blocks;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class DocScriptExamples : public ::testing::Test {
protected:
    void SetUp() override {
        // The pictures and the clip the examples name: a grey-blue picture, the demo
        // photograph for the editor, a one-second clip with sound.
        platform::RGBAImage picture;
        picture.width = 48;
        picture.height = 32;
        picture.pixels.assign(size_t(48) * 32 * 4, 255);
        for (size_t k = 0; k < picture.pixels.size(); k += 4) {
            picture.pixels[k] = 100;
            picture.pixels[k + 1] = 140;
            picture.pixels[k + 2] = 200;
        }
        std::vector<uint8_t> png;
        ASSERT_TRUE(platform::encodePNG(picture, png, nullptr));
        ASSERT_TRUE(platform::writeFileAtomically(cat, png, nullptr));
        fs::copy_file(std::string(ZAV_SOURCE_DIR) + "/demo/photo.jpg", dir + "/photo.jpg");
        ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=30:d=1 -f lavfi -i "
                               "sine=f=440:d=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" +
                               dir + "/clip.mp4'")
                                  .c_str()),
                  0);
    }
    std::string placed(const std::string& line) const {
        std::string s = replaceAll(line, "\"/tmp/", "\"" + dir + "/");
        s = replaceAll(s, "\"file:///tmp/", "\"file://" + dir + "/");
        s = replaceAll(s, "file:///home/me/clip.mp4", "file://" + dir + "/clip.mp4");
        return replaceAll(s, "/home/me/cat.jpg", cat);
    }

    zavtest::TempDir scratch{"zav-doc-examples"};
    const std::string dir = scratch.path();
    const std::string cat = dir + "/cat.png";
};

TEST_F(DocScriptExamples, EveryBlockRunsAsWritten) {
    // The documents are checked once, in the plain build: under a sanitizer the camera's
    // recording and the saves would take minutes, and other suites run them there.
    if (zavtest::kUnderSanitizer) GTEST_SKIP() << "run in the plain build";
    // The examples' back camera, with small frames: the example as written, less to draw.
    std::ofstream(dir + "/capture.json")
        << R"({"devices": [{"id": "back", "position": 1, "presets": {"photo": {"video": [320, 240], "still": [640, 480]}}}]})";
    std::vector<Block> blocks = scriptBlocks("README.md");
    const std::vector<Block> looks = scriptBlocks("docs/looks.md");
    blocks.insert(blocks.end(), looks.begin(), looks.end());
    ASSERT_GE(blocks.size(), 5u);
    int hostBlocks = 0, editBlocks = 0;
    for (const Block& b : blocks) {
        SCOPED_TRACE(b.document + ":" + std::to_string(b.line));
        if (b.lines[0].rfind("{\"open\"", 0) == 0) {
            // A zav-edit script: the photo and its outputs beside it.
            ++editBlocks;
            std::ofstream script(dir + "/edit.jsonl");
            for (const std::string& l : b.lines) script << l << "\n";
            script.close();
            zavtest::ProcessOptions options;
            options.cwd = dir;
            const zavtest::ProcessResult r = zavtest::runTool("zav-edit", {"edit.jsonl"}, options);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const std::regex result(R"re("result": "([^"]+)")re");
            for (const std::string& l : b.lines) {
                std::smatch m;
                if (std::regex_search(l, m, result)) {
                    EXPECT_TRUE(fs::exists(dir + "/" + m[1].str())) << m[1];
                }
            }
            continue;
        }
        ++hostBlocks;
        // Lines for a view the block does not mount go to an image view of the cat.
        std::string script;
        if (b.lines[0].rfind("{\"mount\"", 0) != 0)
            script = "{\"mount\": \"RIZIVOvedi\", \"tag\": 1, \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"" +
                     cat + "\"}}\n";
        for (const std::string& l : b.lines) script += placed(l) + "\n";
        // What a look of "exposure -2" at full strength makes of the cat, when the block sets one on view 1.
        const bool darkened = script.find("\"tag\": 1") != std::string::npos &&
                              script.find("\"filter\": \"@adjust exposure -2\", \"intensity\": 1") != std::string::npos;
        if (darkened) script += "{\"snapshot\": 1, \"path\": \"" + dir + "/darkened.png\"}\n";
        fs::create_directories(dir + "/bundle");
        std::ofstream(dir + "/bundle/main.jsbundle") << script;
        zavtest::ProcessOptions options;
        options.limit = 4 * zavtest::kEventWait;
        const zavtest::ProcessResult r =
            zavtest::runTool("zav-app", {"--bundle", dir + "/bundle", "--caches", dir + "/caches", "--tmp", dir + "/tmp",
                                         "--capture", dir + "/capture.json"},
                             options);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << script << r.err;
        EXPECT_EQ(r.err, "") << script;
        // Every file the block names in the scratch folder is there.
        const std::regex named("\"(?:file://)?(" + dir + "/[^\"]+)\"");
        for (auto it = std::sregex_iterator(script.begin(), script.end(), named); it != std::sregex_iterator(); ++it)
            EXPECT_TRUE(fs::exists((*it)[1].str())) << (*it)[1];
        if (darkened) {
            const std::vector<int> shown = zavtest::centrePixel(dir + "/darkened.png");
            ASSERT_EQ(shown.size(), 4u);
            EXPECT_NEAR(shown[0], 25, 2);
            EXPECT_NEAR(shown[1], 35, 2);
            EXPECT_NEAR(shown[2], 50, 2);
        }
    }
    EXPECT_GE(hostBlocks, 4);
    EXPECT_GE(editBlocks, 1);
}

}  // namespace
