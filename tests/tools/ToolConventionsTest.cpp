// The conventions every command-line program keeps: --help on standard output
// with exit 0, --version with the project's version, and any failure (a bad
// command line included) exit 1 with one line on standard error and no output file.

#include <filesystem>
#include <fstream>

#include "zavGifIO.h"
#include "zavImageIO.h"
#include "zavOutputFiles.h"
#include "zavStillFixtures.h"
#include "zavTestProcess.h"
#include "zavVersion.h"

namespace fs = std::filesystem;
using namespace zavtest;

namespace {

enum class Expect {
    Help,     // exit 0, the usage on stdout, nothing on stderr
    Version,  // exit 0, "TOOL VERSION" on stdout, nothing on stderr
    Failure,  // exit 1, one line "TOOL: ..." on stderr holding `mentions`, no out.* file
};

struct ConventionCase {
    const char* label;
    const char* tool;
    std::vector<std::string> args;  // run in a fresh directory holding in.png and script.jsonl
    Expect expect;
    // Help: texts the usage holds (every command of a tool with commands);
    // Failure: texts the reason holds.
    std::vector<std::string> mentions = {};
};

std::ostream& operator<<(std::ostream& os, const ConventionCase& c) { return os << c.label; }

const std::string kLook = "@adjust brightness 0.1";

const ConventionCase kCases[] = {
    {"filter_help", "zav-filter", {"--help"}, Expect::Help},
    {"filter_version", "zav-filter", {"--version"}, Expect::Version},
    {"filter_unknown_option", "zav-filter", {"-r", kLook, "--bogus", "in.png", "out.png"}, Expect::Failure,
     {"unknown option --bogus"}},
    {"filter_missing_argument", "zav-filter", {"in.png", "out.png", "-r"}, Expect::Failure, {"-r needs a rule"}},
    {"filter_bad_value", "zav-filter", {"-r", kLook, "-q", "500", "in.png", "out.jpg"}, Expect::Failure,
     {"-q needs a whole number"}},
    {"filter_missing_input", "zav-filter", {"-r", kLook, "missing.png", "out.png"}, Expect::Failure, {"missing.png"}},

    {"app_help", "zav-app", {"-h"}, Expect::Help},
    {"app_version", "zav-app", {"--version"}, Expect::Version},
    {"app_unknown_option", "zav-app", {"--bogus"}, Expect::Failure, {"unknown option --bogus"}},
    {"app_missing_argument", "zav-app", {"--bundle"}, Expect::Failure, {"--bundle needs a value"}},
    {"app_bad_value", "zav-app", {"--screen-scale", "-1"}, Expect::Failure, {"--screen-scale needs a positive number"}},
    {"app_no_script", "zav-app", {"--bundle", "nowhere", "--caches", "caches", "--tmp", "tmp"}, Expect::Failure,
     {"no main.jsbundle"}},

    {"movie_help", "zav-movie", {"--help"}, Expect::Help,
     {"zav-movie compress", "zav-movie recompress", "zav-movie filter", "zav-movie reverse", "zav-movie speed",
      "zav-movie compose", "zav-movie images"}},
    {"movie_version", "zav-movie", {"--version"}, Expect::Version},
    {"movie_unknown_command", "zav-movie", {"bogus"}, Expect::Failure, {"unknown command"}},
    {"movie_unknown_option", "zav-movie", {"compress", "--bogus", "in.mp4", "out.mp4"}, Expect::Failure,
     {"unknown option --bogus"}},
    {"movie_missing_argument", "zav-movie", {"compress", "in.mp4", "out.mp4", "--preset"}, Expect::Failure,
     {"--preset needs a value"}},
    {"movie_missing_input", "zav-movie", {"compress", "missing.mp4", "out.mp4"}, Expect::Failure, {"missing.mp4"}},

    {"anim_help", "zav-anim", {"--help"}, Expect::Help},
    {"anim_version", "zav-anim", {"--version"}, Expect::Version},
    {"anim_unknown_option", "zav-anim", {"-r", kLook, "--bogus", "in.gif", "out.gif"}, Expect::Failure,
     {"unknown option --bogus"}},
    {"anim_missing_argument", "zav-anim", {"in.gif", "out.gif", "-r"}, Expect::Failure, {"-r needs a rule"}},
    {"anim_missing_input", "zav-anim", {"-r", kLook, "missing.gif", "out.gif"}, Expect::Failure, {"missing.gif"}},
    {"anim_rule_builds_nothing", "zav-anim", {"-r", "@nothing here", "anim.gif", "out.gif"}, Expect::Failure,
     {"the rule builds no filter"}},

    {"edit_help", "zav-edit", {"--help"}, Expect::Help},
    {"edit_version", "zav-edit", {"--version"}, Expect::Version},
    {"edit_unknown_option", "zav-edit", {"--bogus", "script.jsonl"}, Expect::Failure, {"unknown option --bogus"}},
    {"edit_missing_argument", "zav-edit", {}, Expect::Failure, {"a script is required"}},
    {"edit_missing_script", "zav-edit", {"missing.jsonl"}, Expect::Failure, {"cannot read missing.jsonl"}},
    {"edit_unreadable_picture", "zav-edit", {"open.jsonl"}, Expect::Failure, {"line 1: cannot read the image"}},
    {"edit_damaged_picture", "zav-edit", {"open-cut.jsonl"}, Expect::Failure, {"the data is damaged"}},

    {"glcheck_help", "zav-glcheck", {"--help"}, Expect::Help},
    {"glcheck_version", "zav-glcheck", {"--version"}, Expect::Version},
    {"glcheck_unknown_argument", "zav-glcheck", {"--bogus"}, Expect::Failure, {"unknown argument --bogus"}},
};

// Inputs a failing run must leave alone, in a fresh directory: in.png (not a picture), a
// two-frame anim.gif, a picture cut short (cut.jpg) and a sound one (real.png); scripts
// that would write out.png if they ran: script.jsonl (nothing open), open.jsonl (opens
// in.png), open-cut.jsonl (opens cut.jpg) and edit.jsonl (opens real.png and writes out.png).
void writeInputs(const TempDir& dir) {
    std::ofstream(dir / "in.png") << "not read";
    std::ofstream(dir / "script.jsonl") << "{\"result\": \"out.png\"}\n";
    const std::string open = "{\"open\": \"editor\", \"frame\": [0, 0, 400, 600], \"image\": ";
    std::ofstream(dir / "open.jsonl") << open << "\"in.png\"}\n{\"result\": \"out.png\"}\n";
    std::ofstream(dir / "open-cut.jsonl") << open << "\"cut.jpg\"}\n{\"result\": \"out.png\"}\n";
    std::ofstream(dir / "edit.jsonl") << open << "\"real.png\"}\n{\"result\": \"out.png\"}\n";
    const auto rgba = [](int width, int height, Pixels pixels) {
        platform::RGBAImage image;
        image.width = width;
        image.height = height;
        image.pixels = std::move(pixels);
        return image;
    };
    platform::GifAnimation gif;
    gif.width = gif.height = 4;
    gif.frames = {rgba(4, 4, solidImage(4, 4, 10, 20, 30)), rgba(4, 4, solidImage(4, 4, 30, 20, 10))};
    gif.delays = {0.1, 0.1};
    ASSERT_TRUE(platform::writeGIFFile(dir / "anim.gif", gif, nullptr));
    const platform::RGBAImage picture = rgba(16, 16, makeImage(16, 16, [](int x, int y) {
                                                 return std::array<int, 4>{x * 16, y * 16, (x * y) & 255, 255};
                                             }));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(platform::encodePNG(picture, bytes, nullptr));
    ASSERT_TRUE(platform::writeFileAtomically(dir / "real.png", bytes, nullptr));
    ASSERT_TRUE(platform::writeFileAtomically(dir / "cut.jpg", jpegCutShort(), nullptr));
}

class ToolConventions : public ::testing::TestWithParam<ConventionCase> {};

TEST_P(ToolConventions, HelpVersionAndFailures) {
    const ConventionCase& c = GetParam();
    const TempDir dir("zav-conventions");
    writeInputs(dir);
    ProcessOptions options;
    options.cwd = dir.path();
    const ProcessResult r = runTool(c.tool, c.args, options);
    ASSERT_FALSE(r.timedOut) << r.err;
    const std::string tool = c.tool;
    switch (c.expect) {
        case Expect::Help:
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.rfind("usage: " + tool, 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
            for (const std::string& text : c.mentions) EXPECT_NE(r.out.find(text), std::string::npos) << text;
            break;
        case Expect::Version:
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, tool + " " + ZAV_VERSION + "\n");
            EXPECT_EQ(r.err, "");
            break;
        case Expect::Failure: {
            EXPECT_EQ(r.status, 1) << r.err;
            ASSERT_FALSE(r.err.empty());
            EXPECT_EQ(r.err.back(), '\n') << r.err;
            const size_t lineStart = r.err.find_last_of('\n', r.err.size() - 2);
            const std::string last = r.err.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
            EXPECT_EQ(last, r.err) << "more than one line";
            EXPECT_EQ(last.rfind(tool + ": ", 0), 0u) << r.err;
            for (const std::string& text : c.mentions) EXPECT_NE(last.find(text), std::string::npos) << r.err;
            for (const auto& e : fs::directory_iterator(dir.path()))
                EXPECT_NE(e.path().stem(), "out") << e.path() << " was written";
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllTools, ToolConventions, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConventionCase>& info) { return info.param.label; });

// A run that goes well prints nothing on standard error; -v shows the progress and the
// engine's log (the error frame of a picture that cannot be read, say).
TEST(ToolQuiet, NormalRunsPrintNothingAndVerboseRunsTheLog) {
    const TempDir dir("zav-quiet");
    writeInputs(dir);
    ProcessOptions options;
    options.cwd = dir.path();
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        int status;
        const char* verboseSays;  // "" for a quiet run (no -v)
    };
    const Case cases[] = {
        {"zav-filter", {"-r", kLook, "real.png", "out.png"}, 0, ""},
        {"zav-anim", {"-r", kLook, "anim.gif", "out.gif"}, 0, ""},
        {"zav-edit", {"edit.jsonl"}, 0, ""},
        {"zav-anim", {"-v", "-r", kLook, "anim.gif", "out.gif"}, 0, "zav-anim: 2 frames of 4x4\n"},
        {"zav-edit", {"-v", "open.jsonl"}, 1, "PlatformImage: cannot read the picture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.front());
        fs::remove(dir / "out.png");
        fs::remove(dir / "out.gif");
        const ProcessResult r = runTool(c.tool, c.args, options);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (*c.verboseSays) {
            EXPECT_NE(r.err.find(c.verboseSays), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(fs::exists(dir / "out.png") || fs::exists(dir / "out.gif"));
        }
    }
}

}  // namespace
