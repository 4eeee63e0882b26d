// docs/looks.md cannot rot: every example in it builds every one of its steps with
// no engine message and renders; every keyword, sub-keyword and blend mode is in it;
// every gallery picture it shows exists.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <fstream>
#include <regex>
#include <sstream>

#include "source/filters/rules/zavDataParsingEngine.h"
#include "source/filters/rules/zavEffectRuleTokenizer.h"
#include "source/common/zavGLFunctions.h"
#include "source/common/zavImageHandler.h"
#include "platform/files/zavOutputFiles.h"
#include "platform/image/zavImageIO.h"
#include "source/filters/zavMutipleEffectFilter.h"
#include "tools/zavRuleVocabulary.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

using namespace zavtest;
namespace fs = std::filesystem;

namespace {

const std::string kDocs = std::string(ZAV_SOURCE_DIR) + "/docs";

// Reads the whole file into a string. A file that cannot be opened gives an empty string, so the
// find() assertions that follow fail instead of the test crashing.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One fenced example. name is the text after "```look ", rule is the block's lines joined by
// newlines with no trailing newline, and line is the 1-based line of the opening fence, which
// SCOPED_TRACE prints.
struct Example {
    std::string name;
    std::string rule;
    int line = 0;
};

// The fenced blocks opened with "```look NAME".
std::vector<Example> examples(const std::string& text) {
    std::vector<Example> out;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    // open points at out.back(). It is set only right after a push_back and cleared before the
    // next one can happen, so the vector growing never moves an element it still points to.
    Example* open = nullptr;
    while (std::getline(in, line)) {
        ++number;
        if (open) {
            // Any line that starts with ``` closes the block, so a second "```look" line inside a
            // block closes it rather than opening a new one.
            if (line.rfind("```", 0) == 0) {
                open = nullptr;
            } else {
                // Lines are separated only once rule is non-empty, so blank lines at the head of a
                // block vanish. A blank first line followed by "x" gives "x", not "\nx".
                open->rule += (open->rule.empty() ? "" : "\n") + line;
            }
        } else if (line.rfind("```look", 0) == 0) {
            Example e;
            // substr(8) skips "```look" and the one separator after it, so "```look five-steps"
            // names the example "five-steps". A bare "```look" gives an empty name, which the
            // first test reports.
            e.name = line.size() > 8 ? line.substr(8) : "";
            e.line = number;
            out.push_back(e);
            open = &out.back();
        }
    }
    return out;
}

// Texture loader handed to each effect. A name is looked up under docs/gallery/assets and decoded
// to RGBA, its size is reported through whichever pointers are non-null, and 0 is returned when
// decoding fails. The last parameter is the user data given to setTextureLoader, unused here.
GLuint loadGalleryTexture(const char* name, GLint* width, GLint* height, void*) {
    platform::RGBAImage image;
    if (!platform::decodeImageFile(kDocs + "/gallery/assets/" + name, image, nullptr)) return 0;
    if (width) *width = image.width;
    if (height) *height = image.height;
    return ZAV::zavCreateTextureFromBuffer(image.pixels.data(), image.width, image.height, GL_RGBA,
                                           GL_UNSIGNED_BYTE, 4, 0, GL_LINEAR, GL_CLAMP_TO_EDGE);
}

// Fixture for the tests that draw through the engine in-process. The tests that only read text or
// run the command-line tool use plain TEST.
class LooksDoc : public GLTest {};

TEST_F(LooksDoc, EveryExampleBuildsEveryStepWithoutAMessage) {
    const std::vector<Example> all = examples(readText(kDocs + "/looks.md"));
    // A floor of 40 examples means a fence parser that finds nothing fails the test instead of
    // passing it vacuously.
    ASSERT_GE(all.size(), 40u);
    const int w = 48, h = 32;
    // A 48 x 32 gradient: red 0..235 across, green 0..217 down, blue 128, opaque.
    const Pixels input = makeImage(w, h, [](int x, int y) { return std::array<int, 4>{x * 5, y * 7, 128, 255}; });
    std::set<std::string> names;
    for (const Example& e : all) {
        SCOPED_TRACE("looks.md:" + std::to_string(e.line) + " " + e.name + ": " + e.rule);
        EXPECT_FALSE(e.name.empty());
        // set::insert returns false in .second for a name seen before, which flags a duplicate
        // example name.
        EXPECT_TRUE(names.insert(e.name).second) << "two examples named " << e.name;
        // Collects every engine message from loading through rendering and read-back, so messages
        // emitted while drawing count too.
        LogCapture log;
        // The effect is created with new and handed to the handler by addFilter. It is deleted
        // here only on the path where loading failed, before it reaches a handler.
        auto* effect = new ZAV::ZAVMutipleEffectFilter();
        effect->setTextureLoader(loadGalleryTexture, nullptr);
        const bool loaded = effect->loadEffectString(e.rule.c_str());
        EXPECT_TRUE(loaded);
        // The tokenizer counts the steps independently of the filter. Comparing that count with
        // innerFilters(false) catches a step that built nothing even when loadEffectString still
        // returns true.
        const size_t steps = ZAV::zavTokenizeEffectRule(e.rule.c_str()).steps.size();
        EXPECT_GT(steps, 0u);
        EXPECT_EQ(effect->innerFilters(false).size(), steps) << "a step built nothing";
        if (!loaded) {
            delete effect;
            continue;
        }
        ZAV::ZAVImageHandler handler;
        ASSERT_TRUE(handler.initWithRawBufferData(input.data(), w, h, 3, false));
        handler.addFilter(effect);
        handler.runFilters();
        Pixels out(handler.resultBufferLength(4));
        ASSERT_TRUE(handler.readResultPixels(out.data(), 3));
        EXPECT_EQ(log.text(), "") << "the engine said something";
    }
}

// What the page says a few steps give, on a still picture: each rule drawn once.
TEST_F(LooksDoc, StepsGiveWhatThePageSaysOnAStill) {
    const int w = 48, h = 32;
    const Pixels input = makeImage(w, h, [](int x, int y) { return std::array<int, 4>{40 + x * 4, 60 + y * 5, 160, 255}; });
    // Everything one draw yields: how many inner filters the rule built, the read-back pixels, and
    // the messages logged.
    struct Drawn {
        size_t filters = 0;
        Pixels pixels;
        std::string log;
    };
    // Builds a fresh filter for every rule and ignores the load result, so rules meant to build
    // nothing can be checked through filters == 0 and the log. The log covers the whole draw,
    // including read-back.
    auto draw = [&](const std::string& rule) {
        Drawn d;
        LogCapture log;
        auto* effect = new ZAV::ZAVMutipleEffectFilter();
        effect->loadEffectString(rule.c_str());
        d.filters = effect->innerFilters(false).size();
        ZAV::ZAVImageHandler handler;
        EXPECT_TRUE(handler.initWithRawBufferData(input.data(), w, h, 3, false));
        handler.addFilter(effect);
        handler.runFilters();
        d.pixels.resize(handler.resultBufferLength(4));
        EXPECT_TRUE(handler.readResultPixels(d.pixels.data(), 3));
        d.log = log.text();
        return d;
    };
    const std::string text = readText(kDocs + "/looks.md");
    // "RANGE must not be 0: a step with a RANGE of 0 builds nothing (the engine reports it ...)".
    ASSERT_NE(text.find("RANGE must not be 0: a step with a RANGE of 0 builds nothing"), std::string::npos);
    const Drawn zeroRange = draw("@vignette 0.2, 0");
    EXPECT_EQ(zeroRange.filters, 0u);
    // The expected text keeps the engine's message exactly as emitted, spaces included.
    EXPECT_NE(zeroRange.log.find("vignetteParser - Invalid Param:  0.2, 0"), std::string::npos) << zeroRange.log;
    // "an unknown name is reported and the engine blends that step as `mix`".
    ASSERT_NE(text.find("an unknown\nname is reported and the engine blends that step as `mix`"), std::string::npos);
    const Drawn unknown = draw("@pixblend nosuch 1 0 0 1 50"), mix = draw("@pixblend mix 1 0 0 1 50");
    EXPECT_EQ(unknown.filters, 1u);
    EXPECT_NE(unknown.log.find("Invalid mode name: nosuch"), std::string::npos) << unknown.log;
    // A tolerance of 0: the unknown mode must draw byte for byte what mix draws.
    EXPECT_TRUE(imagesNear(unknown.pixels, mix.pixels, w, h, 0));
    // Shows that mix actually changes the picture by more than 10 levels somewhere, so the
    // equality above is not two untouched copies of the input.
    EXPECT_FALSE(imagesNear(mix.pixels, input, w, h, 10));
    // The polkadot example "leaves the picture as it is".
    EXPECT_TRUE(imagesNear(draw("@style polkadot 0.9").pixels, input, w, h, 1));
    // `mf 10, 2` on a still: the picture alone at 2/132 of its strength, its alpha too.
    ASSERT_NE(text.find("`mf 10, 2`: 2/132"), std::string::npos);
    const Pixels trail = draw("@dynamic mf 10, 2").pixels;
    const Pixels faint = makeImage(w, h, [&](int x, int y) {
        std::array<int, 4> c;
        // Each RGBA channel of the input is scaled by 2/132 and rounded. A blue of 160 gives
        // 320/132 = 2.42, so 2; an alpha of 255 gives 510/132 = 3.86, so 4.
        for (int k = 0; k < 4; ++k) c[size_t(k)] = int(std::lround(input[(size_t(y) * w + x) * 4 + k] * 2 / 132.0));
        return c;
    });
    EXPECT_TRUE(imagesNear(trail, faint, w, h, 1));

    // The mean of a channel over a drawn picture.
    auto mean = [](const Pixels& p, int channel) {
        double sum = 0;
        for (size_t i = size_t(channel); i < p.size(); i += 4) sum += p[i];
        return sum / double(p.size() / 4);
    };
    // "TINT above 1 towards green, below 1 towards magenta".
    ASSERT_NE(text.find("TINT above 1 towards green, below 1 towards magenta"), std::string::npos);
    const Pixels green = draw("@adjust whitebalance 0, 3").pixels, magenta = draw("@adjust whitebalance 0, 0.3").pixels;
    // The green mean must exceed both red and blue by 20 levels at TINT 3, and fall 20 below both
    // at TINT 0.3.
    EXPECT_GT(mean(green, 1), mean(green, 0) + 20);
    EXPECT_GT(mean(green, 1), mean(green, 2) + 20);
    EXPECT_LT(mean(magenta, 1), mean(magenta, 0) - 20);
    EXPECT_LT(mean(magenta, 1), mean(magenta, 2) - 20);
    // Crosshatching needs both its numbers: there are no defaults.
    ASSERT_NE(text.find("| `crosshatch` | SPACING, LINE-WIDTH (fractions of the picture; both needed) |"),
              std::string::npos);
    // With neither number or with only one, crosshatch builds no filter.
    EXPECT_EQ(draw("@style crosshatch").filters, 0u);
    EXPECT_EQ(draw("@style crosshatch 0.03").filters, 0u);
    // How numbers are read: any one character after each, C's decimals and hexadecimals,
    // no nan or inf, the largest float for what is larger.
    for (const char* said : {"(and so do `0.5;0.2` and `0.5x0.2`", "`0x10` is 16, `0x1p-2` a quarter",
                             "`nan` and `inf` are not\n  numbers", "(`1e400` as 3.4028235e38, `-1e400` as -3.4028235e38)",
                             "Whole numbers (a curve's points, a mosaic's or a\n  grid's counts, a `KIND`) are decimal digits only"})
        EXPECT_NE(text.find(said), std::string::npos) << said;
    // Each pair must build exactly one filter, log nothing and draw identically. Together they
    // show that ';' and 'x' separate numbers like ',' and a space, that C hexadecimal floats are
    // read, that overflow becomes the largest float, and that underflow becomes 0.
    const struct {
        const char* rule;
        const char* same;
    } alike[] = {
        {"@vignette 0.3;0.6", "@vignette 0.3, 0.6"},
        {"@vignette 0.3x0.6", "@vignette 0.3 0.6"},
        {"@adjust exposure 0x1p-2", "@adjust exposure 0.25"},
        {"@adjust exposure 0x10", "@adjust exposure 16"},
        {"@adjust exposure 1e400", "@adjust exposure 3.4028235e38"},
        {"@adjust exposure -1e400", "@adjust exposure -3.4028235e38"},
        {"@adjust exposure 1e-400", "@adjust exposure 0"},
        {"@curve RGB(0, 0)(0x80, 255)(255, 255)", "@curve RGB(0, 0)(0, 80)(255, 255)"},
    };
    for (const auto& pair : alike) {
        SCOPED_TRACE(pair.rule);
        const Drawn a = draw(pair.rule), b = draw(pair.same);
        EXPECT_EQ(a.filters, 1u);
        EXPECT_EQ(a.log, "");
        EXPECT_TRUE(imagesNear(a.pixels, b.pixels, w, h, 0));
    }
    // Exposure 16 differs visibly from 0, so the pair reading 0x10 as 16 is not a match between
    // two no-ops.
    EXPECT_FALSE(imagesNear(draw("@adjust exposure 0x10").pixels, draw("@adjust exposure 0").pixels, w, h, 10));
    for (const char* rule : {"@adjust exposure nan", "@adjust exposure inf"}) EXPECT_EQ(draw(rule).filters, 0u) << rule;
    // "It reports most such steps in its error frame, and skips some silently".
    ASSERT_NE(text.find("skips\n  some silently (`@lomo`, `@bloom` and `@clarity` with too few numbers, say)"),
              std::string::npos);
    // Each too-short step follows a valid brightness step. Exactly one filter, the brightness,
    // must be built, with no message at all.
    for (const char* step : {"@lomo 0.1, 0.2", "@bloom 4, 0.6, 0.8", "@clarity 0.6, 1"}) {
        const Drawn skipped = draw(std::string("@adjust brightness 0.2 ") + step);
        EXPECT_EQ(skipped.filters, 1u) << step;
        EXPECT_EQ(skipped.log, "") << step;
    }
    // A whitebalance with one number is of the reported kind. This shows the empty logs above come
    // from silent skips, not from a capture that records nothing.
    EXPECT_NE(draw("@adjust brightness 0.2 @adjust whitebalance 0.2").log, "");
}

// A look drawn fused and step by step (ZAV_STEP_BY_STEP=1), through zav-filter as the page
// shows it: the five steps it names differ by the levels it says, on a picture of every colour.
TEST(LooksDocPrograms, FusedAndStepByStepDifferByWhatThePageSays) {
    const std::string text = readText(kDocs + "/looks.md");
    const std::vector<Example> all = examples(text);
    // The page must hold an example named five-steps, and the tokenizer must count five steps in
    // it.
    const auto five = std::find_if(all.begin(), all.end(), [](const Example& e) { return e.name == "five-steps"; });
    ASSERT_NE(five, all.end());
    EXPECT_EQ(ZAV::zavTokenizeEffectRule(five->rule.c_str()).steps.size(), 5u);
    std::smatch said;
    // The allowed difference is read from the page's own sentence, so the limit follows whatever
    // the page states.
    ASSERT_TRUE(std::regex_search(text, said, std::regex("a few differ by up to ([0-9]+) levels \\(of 255")));
    const int levels = std::stoi(said[1]);
    const TempDir dir("zav-looks-fused");
    platform::RGBAImage picture;
    picture.width = picture.height = 256;
    // A 256 x 256 picture with red = x and green = y, so every level of both channels appears.
    picture.pixels = makeImage(256, 256, [](int x, int y) { return std::array<int, 4>{x, y, (x * 5 + y * 3) % 256, 255}; });
    std::vector<uint8_t> png;
    ASSERT_TRUE(platform::encodePNG(picture, png, nullptr));
    ASSERT_TRUE(platform::writeFileAtomically(dir / "in.png", png, nullptr));
    platform::RGBAImage drawn[2];
    // The same rule is run through the zav-filter tool twice, once with ZAV_STEP_BY_STEP=0 (fused)
    // and once with 1 (step by step). drawn[0] and drawn[1] hold the two results.
    for (int stepByStep = 0; stepByStep < 2; ++stepByStep) {
        ProcessOptions options;
        options.env = {{"ZAV_STEP_BY_STEP", stepByStep ? "1" : "0"}};
        const std::string out = dir / (stepByStep ? "steps.png" : "fused.png");
        const ProcessResult r = runTool("zav-filter", {"-r", five->rule, dir / "in.png", out}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(platform::decodeImageFile(out, drawn[stepByStep], nullptr));
    }
    // The largest absolute byte difference over all channels. The loop stops at the shorter
    // buffer.
    int most = 0;
    for (size_t i = 0; i < drawn[0].pixels.size() && i < drawn[1].pixels.size(); ++i)
        most = std::max(most, std::abs(int(drawn[0].pixels[i]) - int(drawn[1].pixels[i])));
    // Records the measured difference in the test's result output.
    RecordProperty("levels", most);
    EXPECT_LE(most, levels);
    // The two paths must differ by more than two levels, so the page's claim that they differ is
    // tested as well as its bound.
    EXPECT_GT(most, 2) << "more than a level or two apart";
}

TEST(LooksDocText, NamesEveryKeywordSubKeywordAndBlendMode) {
    const std::string text = readText(kDocs + "/looks.md");
    for (const zavtools::RuleKeyword& k : zavtools::ruleKeywords()) {
        // Each keyword must appear written as "`@name", with every name of each of its
        // sub-keywords in backquotes.
        EXPECT_NE(text.find("`@" + k.name), std::string::npos) << "@" << k.name;
        EXPECT_NE(text.find("```look"), std::string::npos);
        for (const zavtools::RuleSubKeyword& s : k.subKeywords)
            for (const std::string& n : s.names)
                EXPECT_NE(text.find("`" + n + "`"), std::string::npos) << "@" << k.name << " " << n;
    }
    const auto modes = zavtools::blendModeWords();
    // There must be exactly 30 blend modes. Row i must read "| i | `name` | `abbr` |", or "| i |
    // `name` | |" when the mode has no abbreviation.
    ASSERT_EQ(modes.size(), 30u);
    for (size_t i = 0; i < modes.size(); ++i) {
        const std::string row = "| " + std::to_string(i) + " | `" + modes[i].name + "` | " +
                                (modes[i].abbreviation.empty() ? "" : "`" + modes[i].abbreviation + "` ") + "|";
        EXPECT_NE(text.find(row), std::string::npos) << row;
    }
}

TEST(LooksDocText, NamesEveryValueOfEveryKeywordRow) {
    // Each value a row of the keyword table reads is named in the document ("SPEED | MOTION"
    // goes by either name), so that a row's values and the page stay in step.
    const std::string text = readText(kDocs + "/looks.md");
    // A value's name may hold alternatives separated by " | ". For "SPEED | MOTION", the separator
    // is found at 5, giving "SPEED"; start becomes 8, no separator follows, so end is 14, giving
    // "MOTION"; start becomes 17 and the loop ends. An empty name yields the empty string once,
    // which is always found.
    auto named = [&](const ZAV::ZAVRuleRow& row, const std::string& where) {
        for (const ZAV::ZAVRuleValue& value : row.values) {
            const std::string names = value.name;
            for (size_t start = 0; start <= names.size();) {
                size_t end = names.find(" | ", start);
                if (end == std::string::npos) end = names.size();
                const std::string name = names.substr(start, end - start);
                EXPECT_NE(text.find(name), std::string::npos) << where << ": " << name;
                start = end + 3;
            }
        }
    };
    size_t rows = 0;
    // Walks every keyword row and, when the row has a subKeywords callable, every row it returns.
    // At least 55 rows must be visited.
    for (const ZAV::ZAVRuleRow& k : ZAV::ZAVDataParsingEngine::keywords()) {
        named(k, std::string("@") + k.word);
        ++rows;
        if (k.subKeywords)
            for (const ZAV::ZAVRuleRow& s : k.subKeywords()) named(s, std::string("@") + k.word + " " + s.word), ++rows;
    }
    EXPECT_GE(rows, 55u);
}

TEST(LooksDocText, AdjustValuesAreNamedAsTheListNamesThem) {
    // The first word of each @adjust row's values is the first word `--list` gives
    // (the list once said DEGREES where the engine takes radians).
    const std::string text = readText(kDocs + "/looks.md");
    const zavtools::RuleKeyword* adjust = zavtools::findRuleKeyword("adjust");
    ASSERT_NE(adjust, nullptr);
    // Skips leading spaces and cuts at the first space, comma, semicolon or parenthesis. An
    // all-space string gives an empty word. With no delimiter, npos minus start makes substr run
    // to the end, so "RADIANS" stays "RADIANS".
    auto firstWord = [](const std::string& s) {
        const size_t start = s.find_first_not_of(' ');
        if (start == std::string::npos) return std::string();
        return s.substr(start, s.find_first_of(" ,;(", start) - start);
    };
    for (const zavtools::RuleSubKeyword& sub : adjust->subKeywords) {
        // The table row for a sub-keyword starts a line with "| `name`". Its values cell begins
        // after the first " | " that follows and runs to the end of that line.
        const std::string start = "\n| `" + sub.names[0] + "`";
        const size_t row = text.find(start);
        ASSERT_NE(row, std::string::npos) << sub.names[0];
        const size_t values = text.find(" | ", row + 1);
        ASSERT_NE(values, std::string::npos);
        const std::string rest = text.substr(values + 3, text.find('\n', values) - values - 3);
        EXPECT_EQ(firstWord(rest), firstWord(sub.arguments)) << sub.names[0];
    }
    // The hue row's arguments must begin with RADIANS.
    EXPECT_EQ(firstWord(zavtools::findRuleSubKeyword(*adjust, "hue")->arguments), "RADIANS");
}

TEST(LooksDocText, EveryGalleryPictureItShowsExists) {
    const std::string text = readText(kDocs + "/looks.md");
    // Matches markdown images whose target starts with gallery/ and captures that path up to the
    // closing parenthesis.
    const std::regex image(R"(!\[[^\]]*\]\((gallery/[^)]+)\))");
    int count = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), image); it != std::sregex_iterator(); ++it) {
        ++count;
        const std::string path = kDocs + "/" + (*it)[1].str();
        EXPECT_TRUE(fs::is_regular_file(path)) << path << " (tools/make-gallery.sh makes it)";
    }
    EXPECT_GE(count, 40);
    // The README points newcomers at the document.
    EXPECT_NE(readText(std::string(ZAV_SOURCE_DIR) + "/README.md").find("docs/looks.md"), std::string::npos);
}

}  // namespace
