// The conventions every command-line program keeps: --help on standard output
// with exit 0, --version with the project's version, and any failure (a bad
// command line included) exit 1 with one line on standard error and no output file.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/image/zavGifIO.h"
#include "platform/image/zavImageIO.h"
#include "platform/files/zavOutputFiles.h"
#include "tests/support/zavStillFixtures.h"
#include "tests/support/zavTestProcess.h"
#include "zavVersion.h"

namespace fs = std::filesystem;
using namespace zavtest;

namespace {

// The outcome a case expects; the test's switch runs one block of checks for each value.
enum class Expect {
    Help,     // exit 0, the usage on stdout, nothing on stderr
    Version,  // exit 0, "TOOL VERSION" on stdout, nothing on stderr
    Failure,  // exit 1, one line "TOOL: ..." on stderr holding `mentions`, no out.* file
};

// One run of one tool: its arguments, the outcome expected and the texts the output must hold.
struct ConventionCase {
    // Used both as the gtest name suffix, through the generator at the end, and as the printed
    // form of the case, so each label must be unique and made of letters, digits and underscores.
    const char* label;
    // The program's name, passed to runTool and expected as the start of the usage, version and
    // error lines.
    const char* tool;
    std::vector<std::string> args;  // run in a fresh directory holding in.png and script.jsonl
    Expect expect;
    // Help: texts the usage holds (every command of a tool with commands);
    // Failure: texts the reason holds.
    std::vector<std::string> mentions = {};
};

// Lets gtest print a failing case by its label instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& os, const ConventionCase& c) { return os << c.label; }

// A valid one-step look, used wherever a case needs a rule that passes so that another part of the
// command line is what fails.
const std::string kLook = "@adjust brightness 0.1";

// Looks just past the limits every program keeps (128 steps, 32 KB).
std::string lookOfSteps(int steps) {
    // Each step is "@adjust brightness 0.001 ", 25 bytes, so 129 steps come to 3225 bytes; only
    // the step limit is crossed, not the byte limit.
    std::string look;
    for (int i = 0; i < steps; ++i) look += "@adjust brightness 0.001 ";
    return look;
}
// 129 is one step over the 128 limit.
const std::string kTooManySteps = lookOfSteps(129);
// kLook is 22 bytes, so 32747 spaces are added and the whole is 32769 bytes, one byte over 32768
// while still holding a single step.
const std::string kTooLong = kLook + std::string(32 * 1024 + 1 - kLook.size(), ' ');
// The exact wording the tools are expected to print for each limit; the failure check looks for it
// inside the one error line.
const std::string kTooManyStepsSaid = "the look has 129 steps, more than 128";
const std::string kTooLongSaid = "the look is longer than 32768 bytes";

// Every case runs in its own fresh directory, with the inputs from writeInputs in place, so cases
// cannot see each other's files.
const ConventionCase kCases[] = {
    {"filter_help", "zav-filter", {"--help"}, Expect::Help},
    {"filter_version", "zav-filter", {"--version"}, Expect::Version},
    {"filter_unknown_option", "zav-filter", {"-r", kLook, "--bogus", "in.png", "out.png"}, Expect::Failure,
     {"unknown option --bogus"}},
    {"filter_missing_argument", "zav-filter", {"in.png", "out.png", "-r"}, Expect::Failure, {"-r needs a rule"}},
    {"filter_bad_value", "zav-filter", {"-r", kLook, "-q", "500", "in.png", "out.jpg"}, Expect::Failure,
     {"-q needs a whole number"}},
    {"filter_missing_input", "zav-filter", {"-r", kLook, "missing.png", "out.png"}, Expect::Failure, {"missing.png"}},
    {"filter_look_too_many_steps", "zav-filter", {"-r", kTooManySteps, "real.png", "out.png"}, Expect::Failure,
     {kTooManyStepsSaid}},
    {"filter_look_too_long", "zav-filter", {"-r", kTooLong, "real.png", "out.png"}, Expect::Failure, {kTooLongSaid}},
    // A rule that cannot be built whole is refused in one line of the tool's own.
    {"filter_rule_of_no_step", "zav-filter", {"-r", "hello", "real.png", "out.png"}, Expect::Failure,
     {"the rule builds no filter: it has no step"}},
    {"filter_rule_of_blanks", "zav-filter", {"-r", "   ", "real.png", "out.png"}, Expect::Failure,
     {"the rule builds no filter"}},
    {"filter_unknown_keyword", "zav-filter", {"-r", "@bogus 1", "real.png", "out.png"}, Expect::Failure,
     {"step 1 \"@bogus 1\": unknown keyword \"bogus\"", "the rule builds no filter"}},
    {"filter_texture_missing", "zav-filter", {"-r", "@adjust hue 1 @blend mp nothere.png 50", "real.png", "out.png"},
     Expect::Failure,
     {"step 2 \"@blend mp nothere.png 50\": the texture \"nothere.png\" could not be loaded (nothere.png: ",
      "nothing written"}},

    {"app_help", "zav-app", {"-h"}, Expect::Help},
    {"app_version", "zav-app", {"--version"}, Expect::Version},
    {"app_unknown_option", "zav-app", {"--bogus"}, Expect::Failure, {"unknown option --bogus"}},
    {"app_missing_argument", "zav-app", {"--bundle"}, Expect::Failure, {"--bundle needs a value"}},
    {"app_bad_value", "zav-app", {"--screen-scale", "-1"}, Expect::Failure, {"--screen-scale needs a positive number"}},
    {"app_no_script", "zav-app", {"--bundle", "nowhere", "--caches", "caches", "--tmp", "tmp"}, Expect::Failure,
     {"no main.jsbundle"}},
    {"app_argument_after_options_end", "zav-app", {"--", "x"}, Expect::Failure, {"unknown argument x"}},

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
    {"movie_help_after_options_end", "zav-movie", {"compress", "--", "--help", "out.mp4"}, Expect::Failure,
     {"cannot read --help"}},
    {"movie_look_too_many_steps", "zav-movie", {"filter", "-r", kTooManySteps, "in.mp4", "out.mp4"}, Expect::Failure,
     {kTooManyStepsSaid}},
    {"movie_look_too_long", "zav-movie", {"filter", "-r", kTooLong, "in.mp4", "out.mp4"}, Expect::Failure,
     {kTooLongSaid}},

    {"anim_help", "zav-anim", {"--help"}, Expect::Help},
    {"anim_version", "zav-anim", {"--version"}, Expect::Version},
    {"anim_unknown_option", "zav-anim", {"-r", kLook, "--bogus", "in.gif", "out.gif"}, Expect::Failure,
     {"unknown option --bogus"}},
    {"anim_missing_argument", "zav-anim", {"in.gif", "out.gif", "-r"}, Expect::Failure, {"-r needs a rule"}},
    {"anim_missing_input", "zav-anim", {"-r", kLook, "missing.gif", "out.gif"}, Expect::Failure, {"missing.gif"}},
    {"anim_rule_builds_nothing", "zav-anim", {"-r", "@nothing here", "anim.gif", "out.gif"}, Expect::Failure,
     {"the rule builds no filter"}},
    {"anim_step_not_built", "zav-anim", {"-r", "@adjust saturation 1.3 @bogus 1", "anim.gif", "out.gif"},
     Expect::Failure, {"step 2 \"@bogus 1\": unknown keyword \"bogus\"", "nothing written"}},
    {"anim_intensity_above_one", "zav-anim", {"-i", "5", "-r", kLook, "anim.gif", "out.gif"}, Expect::Failure,
     {"-i 5 is outside 0 to 1"}},
    {"anim_intensity_below_zero", "zav-anim", {"-r", kLook, "-i", "-3", "anim.gif", "out.gif"}, Expect::Failure,
     {"-i -3 is outside 0 to 1"}},
    {"anim_look_too_many_steps", "zav-anim", {"-r", kTooManySteps, "anim.gif", "out.gif"}, Expect::Failure,
     {kTooManyStepsSaid}},
    {"anim_look_too_long", "zav-anim", {"-r", kTooLong, "anim.gif", "out.gif"}, Expect::Failure, {kTooLongSaid}},

    {"edit_help", "zav-edit", {"--help"}, Expect::Help},
    {"edit_version", "zav-edit", {"--version"}, Expect::Version},
    {"edit_unknown_option", "zav-edit", {"--bogus", "script.jsonl"}, Expect::Failure, {"unknown option --bogus"}},
    {"edit_missing_argument", "zav-edit", {}, Expect::Failure, {"a script is required"}},
    {"edit_missing_script", "zav-edit", {"missing.jsonl"}, Expect::Failure, {"cannot read missing.jsonl"}},
    {"edit_unreadable_picture", "zav-edit", {"open.jsonl"}, Expect::Failure, {"line 1: cannot read the image"}},
    {"edit_damaged_picture", "zav-edit", {"open-cut.jsonl"}, Expect::Failure, {"the data is damaged"}},
    {"edit_option_after_options_end", "zav-edit", {"--", "--bogus"}, Expect::Failure, {"cannot read --bogus"}},

    {"glcheck_help", "zav-glcheck", {"--help"}, Expect::Help},
    {"glcheck_version", "zav-glcheck", {"--version"}, Expect::Version},
    {"glcheck_unknown_argument", "zav-glcheck", {"--bogus"}, Expect::Failure, {"unknown argument --bogus"}},
    {"glcheck_argument_after_options_end", "zav-glcheck", {"--", "--help"}, Expect::Failure,
     {"unknown argument --help"}},
};

// Inputs a failing run must leave alone, in a fresh directory: in.png (not a picture), a
// two-frame anim.gif, a picture cut short (cut.jpg) and a sound one (real.png); scripts
// that would write out.png if they ran: script.jsonl (nothing open), open.jsonl (opens
// in.png), open-cut.jsonl (opens cut.jpg) and edit.jsonl (opens real.png and writes out.png).
void writeInputs(const TempDir& dir) {
    // Text bytes under a picture's name, so any tool that opens in.png fails at reading rather
    // than at finding the file.
    std::ofstream(dir / "in.png") << "not read";
    // Names an output but opens nothing, so a run of it has nothing to write.
    std::ofstream(dir / "script.jsonl") << "{\"result\": \"out.png\"}\n";
    // The shared opening line; each script below appends its image name and closes the object,
    // then adds a result line naming out.png.
    const std::string open = "{\"open\": \"editor\", \"frame\": [0, 0, 400, 600], \"image\": ";
    std::ofstream(dir / "open.jsonl") << open << "\"in.png\"}\n{\"result\": \"out.png\"}\n";
    std::ofstream(dir / "open-cut.jsonl") << open << "\"cut.jpg\"}\n{\"result\": \"out.png\"}\n";
    std::ofstream(dir / "edit.jsonl") << open << "\"real.png\"}\n{\"result\": \"out.png\"}\n";
    // Builds an RGBAImage from a pixel buffer; the helpers return plain pixels, not images.
    const auto rgba = [](int width, int height, Pixels pixels) {
        platform::RGBAImage image;
        image.width = width;
        image.height = height;
        image.pixels = std::move(pixels);
        return image;
    };
    platform::GifAnimation gif;
    gif.width = gif.height = 4;
    // Two solid 4x4 frames with the red and blue values swapped, so the two frames differ.
    gif.frames = {rgba(4, 4, solidImage(4, 4, 10, 20, 30)), rgba(4, 4, solidImage(4, 4, 30, 20, 10))};
    // One delay per frame, 0.1 each.
    gif.delays = {0.1, 0.1};
    // A failing ASSERT in this void helper returns only from writeInputs; the calling test goes on
    // with whatever was written so far.
    ASSERT_TRUE(platform::writeGIFFile(dir / "anim.gif", gif, nullptr));
    const platform::RGBAImage picture = rgba(16, 16, makeImage(16, 16, [](int x, int y) {
                                                 // For x and y in 0..15 the channels stay within
                                                 // 0..255; pixel (3, 5), for example, is {48, 80, 15,
                                                 // 255}, fully opaque.
                                                 return std::array<int, 4>{x * 16, y * 16, (x * y) & 255, 255};
                                             }));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(platform::encodePNG(picture, bytes, nullptr));
    // Encoded in memory first, then written, so real.png is a complete, readable PNG.
    ASSERT_TRUE(platform::writeFileAtomically(dir / "real.png", bytes, nullptr));
    // A JPEG cut short, for the "data is damaged" case of zav-edit.
    ASSERT_TRUE(platform::writeFileAtomically(dir / "cut.jpg", jpegCutShort(), nullptr));
}

// Holds no state; each parameter from kCases drives one run of the test below.
class ToolConventions : public ::testing::TestWithParam<ConventionCase> {};

TEST_P(ToolConventions, HelpVersionAndFailures) {
    const ConventionCase& c = GetParam();
    // A directory per case, so outputs and inputs of one case never reach another.
    const TempDir dir("zav-conventions");
    writeInputs(dir);
    ProcessOptions options;
    // The tools run inside the directory, so the relative names in the arguments resolve to the
    // files written there.
    options.cwd = dir.path();
    const ProcessResult r = runTool(c.tool, c.args, options);
    // A run that timed out has no real status or output, so the checks below would mislead; stop
    // here and show stderr.
    ASSERT_FALSE(r.timedOut) << r.err;
    // Copied into a std::string so the expected prefixes can be built with +.
    const std::string tool = c.tool;
    switch (c.expect) {
        case Expect::Help:
            EXPECT_EQ(r.status, 0) << r.err;
            // rfind from position 0 finds only a match at the very start, so this checks that
            // stdout begins with "usage: TOOL".
            EXPECT_EQ(r.out.rfind("usage: " + tool, 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
            // For zav-movie this requires every command to appear somewhere in the usage.
            for (const std::string& text : c.mentions) EXPECT_NE(r.out.find(text), std::string::npos) << text;
            break;
        case Expect::Version:
            EXPECT_EQ(r.status, 0) << r.err;
            // The whole of stdout must match exactly, for example "zav-anim " followed by the
            // version and one newline.
            EXPECT_EQ(r.out, tool + " " + ZAV_VERSION + "\n");
            EXPECT_EQ(r.err, "");
            break;
        case Expect::Failure: {
            EXPECT_EQ(r.status, 1) << r.err;
            // An ASSERT, so that back() below is never called on an empty string.
            ASSERT_FALSE(r.err.empty());
            EXPECT_EQ(r.err.back(), '\n') << r.err;
            // Searching from size-2 skips the final newline; for "x: bad\n" no other newline
            // exists, lineStart is npos and the last line is the whole text.
            const size_t lineStart = r.err.find_last_of('\n', r.err.size() - 2);
            const std::string last = r.err.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
            // With two lines, "a\nb\n", lineStart is 1 and last is "b\n", which differs from err,
            // so this fails.
            EXPECT_EQ(last, r.err) << "more than one line";
            // The one line must start with the tool's own name and ": ".
            EXPECT_EQ(last.rfind(tool + ": ", 0), 0u) << r.err;
            // The texts are looked for only inside this one line.
            for (const std::string& text : c.mentions) EXPECT_NE(last.find(text), std::string::npos) << r.err;
            // The stem of out.png, out.jpg, out.gif or out.mp4 is "out", so this catches an output
            // written under any extension.
            for (const auto& e : fs::directory_iterator(dir.path()))
                EXPECT_NE(e.path().stem(), "out") << e.path() << " was written";
            break;
        }
    }
}

// The name generator turns each case's label into its test name, so a failure names the case.
INSTANTIATE_TEST_SUITE_P(AllTools, ToolConventions, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConventionCase>& info) { return info.param.label; });

// A run that goes well prints nothing on standard error; -v shows the progress and the
// engine's log (the error frame of a picture that cannot be read, say).
TEST(ToolQuiet, NormalRunsPrintNothingAndVerboseRunsTheLog) {
    // One directory shared by all the cases below, so outputs are removed before each run.
    const TempDir dir("zav-quiet");
    writeInputs(dir);
    ProcessOptions options;
    options.cwd = dir.path();
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        int status;
        // Non-empty means the run passes -v and stderr must hold this text.
        const char* verboseSays;  // "" for a quiet run (no -v)
    };
    const Case cases[] = {
        {"zav-filter", {"-r", kLook, "real.png", "out.png"}, 0, ""},
        {"zav-anim", {"-r", kLook, "anim.gif", "out.gif"}, 0, ""},
        {"zav-edit", {"edit.jsonl"}, 0, ""},
        {"zav-anim", {"-v", "-r", kLook, "anim.gif", "out.gif"}, 0, "zav-anim: 2 frames of 4x4\n"},
        // A refused rule: the engine's own words come with -v, before the tool's line.
        {"zav-filter", {"-v", "-r", "@bogus 1", "real.png", "out.png"}, 1, "❌❌❌\n指令未被解析(Invalid parameters): 1"},
        {"zav-edit", {"-v", "open.jsonl"}, 1, "PlatformImage: cannot read the picture"},
    };
    for (const Case& c : cases) {
        // Names the failing case by its tool and first argument; every case has at least one
        // argument.
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.front());
        // Removes a previous case's output, so the existence check below sees only what this run
        // wrote.
        fs::remove(dir / "out.png");
        fs::remove(dir / "out.gif");
        const ProcessResult r = runTool(c.tool, c.args, options);
        EXPECT_EQ(r.status, c.status) << r.err;
        // An empty verboseSays marks a quiet run.
        if (*c.verboseSays) {
            EXPECT_NE(r.err.find(c.verboseSays), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
            // A quiet run must still have done its work; either output name will do, as the cases
            // write one or the other.
            EXPECT_TRUE(fs::exists(dir / "out.png") || fs::exists(dir / "out.gif"));
        }
    }
}

// One rule for an output that names an input, in every program: the run is refused,
// "the output OUT is one of the inputs", and the input is left as it was, whether OUT is
// the input's own path, a symbolic link to it or a hard link of it.
TEST(ToolOutputs, AnOutputNeverReplacesAnInput) {
    // All cases share this directory; after each run the inputs are compared with the bytes read
    // before any run.
    const TempDir dir("zav-output-input");
    writeInputs(dir);
    ProcessOptions options;
    options.cwd = dir.path();
    // A relative target, so the link resolves inside the directory whatever the working directory.
    fs::create_symlink("real.png", dir / "link.png");
    // A hard link is the same file under another name, so writing hard.png would change real.png's
    // bytes.
    fs::create_hard_link(dir / "real.png", dir / "hard.png");
    fs::create_symlink("anim.gif", dir / "link.gif");
    fs::copy_file(dir / "anim.gif", dir / "0000.png");  // a GIF where --frames . writes its first frame
    const std::string open = "{\"open\": \"editor\", \"frame\": [0, 0, 400, 600], \"image\": \"real.png\"}\n";
    // Writes its result to the very picture it opened.
    std::ofstream(dir / "same.jsonl") << open << "{\"result\": \"real.png\"}\n";
    std::ofstream(dir / "linked.jsonl") << open << "{\"result\": \"link.png\"}\n";
    // Renders onto the hard link of the opened picture.
    std::ofstream(dir / "render.jsonl") << open << "{\"render\": \"hard.png\"}\n";
    // Snapshots taken before any tool runs; the checks after each case compare against them.
    const std::string picture = readWholeFile(dir / "real.png"), gif = readWholeFile(dir / "anim.gif");
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        std::string said;
    };
    // The shared arguments of zav-movie images; as in the double-dash test, the output comes first
    // and the pictures after it.
    const std::string images[] = {"images", "--size", "16x16", "--seconds-per-image", "0.1"};
    const Case cases[] = {
        {"zav-filter", {"-r", kLook, "real.png", "real.png"}, "the output real.png is one of the inputs"},
        {"zav-filter", {"-r", kLook, "real.png", "link.png"}, "the output link.png is one of the inputs"},
        {"zav-filter", {"-r", kLook, "real.png", "hard.png"}, "the output hard.png is one of the inputs"},
        {"zav-filter", {"-r", kLook, "--out-dir", ".", "real.png"}, "the output ./real.png is one of the inputs"},
        {"zav-anim", {"-r", kLook, "anim.gif", "anim.gif"}, "the output anim.gif is one of the inputs"},
        {"zav-anim", {"-r", kLook, "anim.gif", "link.gif"}, "the output link.gif is one of the inputs"},
        {"zav-anim", {"-r", kLook, "--frames", ".", "0000.png", "out.gif"}, "the output ./0000.png is one of the inputs"},
        {"zav-edit", {"same.jsonl"}, "line 2: the output real.png is one of the inputs"},
        {"zav-edit", {"linked.jsonl"}, "line 2: the output link.png is one of the inputs"},
        {"zav-edit", {"render.jsonl"}, "line 2: the output hard.png is one of the inputs"},
        {"zav-movie", {images[0], images[1], images[2], images[3], images[4], "real.png", "real.png"},
         "the output real.png is one of the inputs"},
        {"zav-movie", {images[0], images[1], images[2], images[3], images[4], "hard.png", "real.png"},
         "the output hard.png is one of the inputs"},
    };
    for (const Case& c : cases) {
        // Names the failing case by its last argument, usually the output.
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.back());
        const ProcessResult r = runTool(c.tool, c.args, options);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.rfind(std::string(c.tool) + ": ", 0), 0u) << r.err;
        // The only newline must be the last character; an empty stderr would also pass this, but
        // the prefix check above rules that out.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_TRUE(readWholeFile(dir / "real.png") == picture) << "real.png was changed";
        EXPECT_TRUE(readWholeFile(dir / "anim.gif") == gif) << "anim.gif was changed";
        // 0000.png was copied from anim.gif, so it must still hold the GIF's bytes.
        EXPECT_TRUE(readWholeFile(dir / "0000.png") == gif) << "0000.png was changed";
        // Replacing the link with a regular file would leave real.png's bytes unchanged, so the
        // link itself is checked.
        EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
        // The --frames case names out.gif, and it must not appear.
        EXPECT_FALSE(fs::exists(dir / "out.gif"));
    }
}

// Every name a directory takes is taken by every program that writes a file, up to the
// longest (255 bytes), though the temporary it is written through has a longer name.
TEST(ToolOutputs, TheLongestLegalNamesAreWritten) {
    const TempDir dir("zav-long-names");
    writeInputs(dir);
    ProcessOptions options;
    options.cwd = dir.path();
    // The name is always 255 bytes, the extension included: ".jpeg" gets 250 'n's before it.
    auto longName = [](const std::string& extension) { return std::string(255 - extension.size(), 'n') + extension; };
    // Makes a 32x24 clip of 5 frames (10 per second for half a second) for zav-movie compress;
    // this needs ffmpeg with libx264 on the PATH.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i color=c=0x3060C0:s=32x24:r=10:d=0.5 -c:v libx264 "
                           "-preset ultrafast -pix_fmt yuv420p '" + (dir / "clip.mp4") + "'").c_str()),
              0);
    // A script whose result name is the longest name with a .jpeg extension.
    std::ofstream(dir / "long.jsonl") << "{\"open\": \"editor\", \"frame\": [0, 0, 400, 600], \"image\": \"real.png\"}\n"
                                      << "{\"result\": \"" << longName(".jpeg") << "\"}\n";
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        std::string writes;
    };
    const Case cases[] = {
        {"zav-filter", {"-r", kLook, "real.png", longName(".png")}, longName(".png")},
        {"zav-anim", {"-r", kLook, "anim.gif", longName(".gif")}, longName(".gif")},
        {"zav-edit", {"long.jsonl"}, longName(".jpeg")},
        {"zav-movie", {"compress", "clip.mp4", longName(".mp4")}, longName(".mp4")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        const ProcessResult r = runTool(c.tool, c.args, options);
        // The status and the size of the file written are checked for each tool, not just whether
        // it exists.
        EXPECT_EQ(r.status, 0) << r.err;
        std::error_code ec;
        EXPECT_GT(fs::file_size(dir / c.writes, ec), 0u) << ec.message();
    }
    // Nothing else is left beside them.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        // A name holding ".zavtmp-" would be a temporary the tool failed to remove or rename.
        EXPECT_EQ(e.path().filename().string().find(".zavtmp-"), std::string::npos) << e.path();
        ++entries;
    }
    // The 8 files from writeInputs, clip.mp4, long.jsonl and the 4 long-named outputs make 14.
    EXPECT_EQ(entries, 14u);
}

// "--" ends the options in every program: what follows is taken as file names, even
// names that start with "-".
TEST(ToolOptionsEnd, EveryProgramTakesDoubleDash) {
    const TempDir dir("zav-options-end");
    writeInputs(dir);
    ProcessOptions options;
    options.cwd = dir.path();
    // Copies whose names begin with "-", which only "--" lets the tools read as file names.
    fs::copy_file(dir / "real.png", dir / "-real.png");
    fs::copy_file(dir / "anim.gif", dir / "-anim.gif");
    fs::copy_file(dir / "edit.jsonl", dir / "-edit.jsonl");
    fs::create_directories(dir / "bundle");
    // An empty main.jsbundle lets zav-app find its script, unlike the app_no_script case.
    std::ofstream(dir / "bundle/main.jsbundle") << "";
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        // Names the file the run must leave behind.
        const char* writes;  // "" for none
    };
    const Case cases[] = {
        {"zav-filter", {"-r", kLook, "--", "-real.png", "-out.png"}, "-out.png"},
        {"zav-anim", {"-r", kLook, "--", "-anim.gif", "-out.gif"}, "-out.gif"},
        {"zav-edit", {"--", "-edit.jsonl"}, "out.png"},
        {"zav-movie", {"images", "--size", "16x16", "--seconds-per-image", "0.1", "--", "-out.mp4", "-real.png"},
         "-out.mp4"},
        {"zav-movie", {"filter", "-r", kLook, "--", "-out.mp4", "-filtered.mp4"}, "-filtered.mp4"},
        {"zav-app", {"--bundle", "bundle", "--caches", "caches", "--tmp", "tmp", "--"}, ""},
        {"zav-glcheck", {"--"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.back());
        const ProcessResult r = runTool(c.tool, c.args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        // Cases with an empty writes check nothing beyond the status.
        if (*c.writes) {
            EXPECT_TRUE(fs::is_regular_file(dir / c.writes)) << c.writes;
        }
    }
}

}  // namespace
