// The conventions every command-line program keeps: --help on standard output
// with exit 0, --version with the project's version, and any failure (a bad
// command line included) exit 1 with one line on standard error and no output file.

#include <filesystem>
#include <fstream>

#include "zavTestProcess.h"
#include "zavVersion.h"

namespace fs = std::filesystem;
using namespace zavtest;

namespace {

enum class Expect {
    Help,     // exit 0, the usage on stdout, nothing on stderr
    Version,  // exit 0, "TOOL VERSION" on stdout, nothing on stderr
    Failure,  // exit 1, one line "TOOL: ..." on stderr naming `reason`, no out.* file
    // As Failure, for a run that got as far as the app's own start: its log lines
    // (the error frame) may come first, the reason is the last line.
    FailureAfterLog,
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
    {"app_no_script", "zav-app", {"--bundle", "nowhere", "--caches", "caches", "--tmp", "tmp"}, Expect::FailureAfterLog,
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

    {"edit_help", "zav-edit", {"--help"}, Expect::Help},
    {"edit_version", "zav-edit", {"--version"}, Expect::Version},
    {"edit_unknown_option", "zav-edit", {"--bogus", "script.jsonl"}, Expect::Failure, {"unknown option --bogus"}},
    {"edit_missing_argument", "zav-edit", {}, Expect::Failure, {"a script is required"}},
    {"edit_missing_script", "zav-edit", {"missing.jsonl"}, Expect::Failure, {"cannot read missing.jsonl"}},

    {"glcheck_help", "zav-glcheck", {"--help"}, Expect::Help},
    {"glcheck_version", "zav-glcheck", {"--version"}, Expect::Version},
    {"glcheck_unknown_argument", "zav-glcheck", {"--bogus"}, Expect::Failure, {"unknown argument --bogus"}},
};

class ToolConventions : public ::testing::TestWithParam<ConventionCase> {};

TEST_P(ToolConventions, HelpVersionAndFailures) {
    const ConventionCase& c = GetParam();
    const TempDir dir("zav-conventions");
    // Inputs a failing run must leave alone; a script that would write out.png if it ran.
    std::ofstream(dir / "in.png") << "not read";
    std::ofstream(dir / "script.jsonl") << "{\"result\": \"out.png\"}\n";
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
        case Expect::Failure:
        case Expect::FailureAfterLog: {
            EXPECT_EQ(r.status, 1) << r.err;
            ASSERT_FALSE(r.err.empty());
            EXPECT_EQ(r.err.back(), '\n') << r.err;
            const size_t lineStart = r.err.find_last_of('\n', r.err.size() - 2);
            const std::string last = r.err.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
            if (c.expect == Expect::Failure) {
                EXPECT_EQ(last, r.err) << "more than one line";
            }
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

}  // namespace
