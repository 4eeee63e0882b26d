// Every script under bench/ and tools/ runs, at a small size, as its usage line says: a
// benchmark script that stops at once (or prints a failed run as a figure) cannot go
// unseen. Each runs against a build directory of its own whose bin/ is this build's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/image/zavImageIO.h"
#include "tests/support/zavTestProcess.h"

namespace fs = std::filesystem;

namespace {

const std::string kSource = ZAV_SOURCE_DIR;

struct ScriptCase {
    std::string script;  // relative to the repository's root
    // The arguments, with BUILD for the build directory and OUT for a scratch directory.
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    // Patterns (ECMAScript) that standard output must hold, each on a line of its own.
    std::vector<std::string> says;
};

std::ostream& operator<<(std::ostream& os, const ScriptCase& c) { return os << c.script; }

const std::string kNumber = R"([0-9]+\.[0-9]+)";

const ScriptCase kCases[] = {
    {"bench/memory-limits.sh",
     {"BUILD", "small"},
     {},
     {R"(^zav-filter 8193x8193 PNG +exit 1 .*PNG 8193x8193 takes [0-9]+)", R"(^zav-filter 64x64 PNG +exit 0 )",
      R"(^zav-anim 10 frames 48x48 +exit 0 )", R"(^zav-anim 10 frames 80x60 +exit 0 )",
      R"(^zav-anim 10001 frames 1x1 +exit 1 .*more than 10000 frames)",
      R"(^zav-anim 10001 frames 8x8 +exit 1 .*more than 10000 frames)"}},
    {"bench/compare-ffmpeg.sh",
     {"BUILD", "1", "64x48"},
     {},
     {"^zav-filter: " + kNumber + " s$", "^ffmpeg: +" + kNumber + " s$", "^ratio zav-filter / ffmpeg: " + kNumber + "$"}},
    {"bench/compare-stills.sh",
     {"BUILD", "1", "64x48"},
     {{"ZAV_BENCH_NO_INSTALL", "1"}},
     {"^jpg -> jpg, 64x48:$", "^png -> png, 64x48:$", "^  zav-filter +" + kNumber + " s$",
      "^  ffmpeg +" + kNumber + " s +zav-filter / ffmpeg: " + kNumber + "$"}},
    {"bench/compare-recompress.sh",
     {"BUILD", "1", "1", "64x48"},
     {},
     {"^zav-movie recompress: " + kNumber + " s$", "^ratio zav-movie / ffmpeg: " + kNumber + "$"}},
    {"bench/compare-movie-filter.sh",
     {"BUILD", "1", "1", "64x48"},
     {{"MEMORY_SECONDS", "1"}, {"MEMORY_SIZE", "64x48"}},
     {R"(^  zav-movie filter: best [0-9.]+ s, .*\(30 frames\)$)", R"(^  ffmpeg: +best [0-9.]+ s, .*\(30 frames\)$)",
      R"(^  zav-movie filter: [0-9.]+ \(Y [0-9.]+, U [0-9.]+, V [0-9.]+\) dB$)", R"(^peak memory, 1 s 64x48 with the look:$)",
      R"(^  zav-movie filter: [0-9]+ MB$)"}},
    // The demo with a back camera of small frames (the camera's preview is most of the job's time).
    {"tools/main-job.sh",
     {"BUILD", "--capture", "BUILD/capture.json"},
     {},
     {"^saveToNative: +BUILD/demo/out/shown.jpg$", "^video saved: +BUILD/demo/out/video.mp4$",
      "^camera recording: +BUILD/demo/caches/video.mp4$"}},
    {"tools/make-gallery.sh", {"BUILD", "OUT", "vignette", "sepia"}, {}, {}},
    {"tools/make-look-textures.py", {"OUT"}, {}, {}},
};

// Scripts run elsewhere: install-deps.sh against stand-in dpkg-query and apt-get
// (tests/install/install-deps-test.sh, the InstallDeps test); compare-common.sh is
// sourced by every compare script above.
const char* const kRunElsewhere[] = {"tools/install-deps.sh", "bench/compare-common.sh"};

std::string replaced(std::string text, const std::string& build, const std::string& out) {
    for (const auto& [word, value] : {std::pair{std::string("BUILD"), build}, std::pair{std::string("OUT"), out}})
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + value.size()))
            text.replace(at, word.size(), value);
    return text;
}

// The mean difference of two pictures' channels, in levels (a large number when they
// cannot be compared).
double meanDifference(const std::string& a, const std::string& b) {
    platform::RGBAImage x, y;
    if (!platform::decodeImageFile(a, x, nullptr) || !platform::decodeImageFile(b, y, nullptr)) return 1e9;
    if (x.width != y.width || x.height != y.height) return 1e9;
    double sum = 0;
    for (size_t k = 0; k < x.pixels.size(); ++k) sum += std::abs(int(x.pixels[k]) - int(y.pixels[k]));
    return sum / double(x.pixels.size());
}

class Scripts : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(Scripts, RunAtASmallSize) {
    const ScriptCase& c = GetParam();
    const zavtest::TempDir scratch("zav-scripts");
    // A build directory of the script's own: this build's programs, its outputs apart.
    const std::string build = scratch / "build", out = scratch / "out";
    fs::create_directories(build);
    fs::create_directories(out);
    fs::create_symlink(ZAV_BIN_DIR, build + "/bin");
    std::ofstream(build + "/capture.json")
        << R"({"devices": [{"id": "back", "position": 1, "presets": {"photo": {"video": [320, 240], "still": [640, 480]}}}]})";
    const std::string path = kSource + "/" + c.script;
    const bool python = fs::path(c.script).extension() == ".py";
    const std::string program = python ? "/usr/bin/env" : "/bin/bash";
    std::vector<std::string> args;
    if (python) args.push_back("python3");
    args.push_back(path);
    for (const std::string& a : c.args) args.push_back(replaced(a, build, out));
    zavtest::ProcessOptions options;
    options.cwd = scratch.path();
    options.env = c.env;
    options.limit = std::chrono::seconds(300);
    const zavtest::ProcessResult r = zavtest::runProcess(program, args, options);
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("failed"), std::string::npos) << r.err;
    for (const std::string& pattern : c.says)
        EXPECT_TRUE(std::regex_search(r.out, std::regex(replaced(pattern, build, out), std::regex::multiline)))
            << pattern << "\nin:\n" << r.out;

    if (c.script == "tools/main-job.sh") {
        for (const char* file : {"out/look1.png", "out/look2.png", "out/look3.png", "out/shown.jpg", "out/video.mp4",
                                 "out/video-look.png", "out/camera.png", "caches/video.mp4"})
            EXPECT_GT(fs::file_size(build + "/demo/" + file), 0u) << file;
    } else if (c.script == "tools/make-gallery.sh") {
        // Only the named examples, as the gallery has them.
        std::set<std::string> made;
        for (const auto& e : fs::directory_iterator(out)) made.insert(e.path().filename().string());
        EXPECT_EQ(made, (std::set<std::string>{"sepia.jpg", "vignette.jpg"}));
        for (const std::string& name : made)
            EXPECT_LT(meanDifference(out + "/" + name, kSource + "/docs/gallery/" + name), 2.0) << name;
    } else if (c.script == "tools/make-look-textures.py") {
        // The textures the looks document uses are the script's, byte for byte.
        size_t count = 0;
        for (const auto& e : fs::directory_iterator(kSource + "/docs/gallery/assets")) {
            ++count;
            EXPECT_EQ(zavtest::readWholeFile(out + "/" + e.path().filename().string()),
                      zavtest::readWholeFile(e.path().string()))
                << e.path();
        }
        EXPECT_GE(count, 5u);
    }
}

INSTANTIATE_TEST_SUITE_P(BenchAndTools, Scripts, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScriptCase>& info) {
                             std::string name = fs::path(info.param.script).stem().string();
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A script added to bench/ or tools/ joins the table above (or says where it runs).
TEST(ScriptsTable, HoldsEveryScriptUnderBenchAndTools) {
    std::set<std::string> listed;
    for (const ScriptCase& c : kCases) listed.insert(c.script);
    for (const char* s : kRunElsewhere) listed.insert(s);
    std::set<std::string> found;
    for (const char* dir : {"bench", "tools"})
        for (const auto& e : fs::directory_iterator(kSource + "/" + dir)) {
            const std::string ext = e.path().extension().string();
            if (ext == ".sh" || ext == ".py") found.insert(std::string(dir) + "/" + e.path().filename().string());
        }
    EXPECT_EQ(found, listed);
    EXPECT_NE(zavtest::readWholeFile(kSource + "/tests/install/install-deps-test.sh").find("tools/install-deps.sh"),
              std::string::npos);
}

}  // namespace
