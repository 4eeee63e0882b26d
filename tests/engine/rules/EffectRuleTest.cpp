// Tests of the effect-rule language: tokens, keywords, refused texts and unknown keywords.

#include <cstring>

#include "source/filters/rules/zavDataParsingEngine.h"
#include "source/filters/rules/zavEffectRuleTokenizer.h"
#include "tests/engine/zavFilterTestUtil.h"
#include "source/filters/zavMutipleEffectFilter.h"
#include "tests/support/zavTestSupport.h"

using namespace ZAV;
using namespace zavtest;

namespace {

// Each expected argument text runs from the step's offset to the end of the whole rule, not to the
// next step. So "@foo 1 @adjust..." gives " 1 @adjust brightness 0.5" for `foo`.
struct TokenCase {
    const char* text;
    bool refused;
    const char* directive;  // null: no directive
    std::vector<std::pair<std::string, std::string>> steps;  // keyword, argument text
};

TEST(EffectRuleTokens, Table) {
    // A 129-letter keyword is cut at 128 letters, and the 129th 'k' becomes the start of the
    // argument text "k x".
    const std::string k128(128, 'k');
    const std::string long129 = "@" + std::string(129, 'k') + " x";
    const TokenCase cases[] = {
        {nullptr, true, nullptr, {}},
        {"", true, nullptr, {}},
        {"@unavailable @curve R(0, 0)(255, 255)", true, nullptr, {}},
        {"@unavailabl x", false, nullptr, {{"unavailabl", " x"}}},
        {"@adjust brightness 0.5", false, nullptr, {{"adjust", " brightness 0.5"}}},
        {"  @ @@adjust\tbrightness 0.5", false, nullptr, {{"adjust", "\tbrightness 0.5"}}},
        {"@foo 1 @adjust brightness 0.5", false, nullptr,
         {{"foo", " 1 @adjust brightness 0.5"}, {"adjust", " brightness 0.5"}}},
        {"#unpack @adjust brightness 0.5", false, "unpack", {{"adjust", " brightness 0.5"}}},
        {"#other @adjust brightness 0.5", false, "other", {{"adjust", " brightness 0.5"}}},
        {"#unpack@curve R(0, 0)(255, 255)", false, "unpack@curve", {}},
        {"#", false, "", {}},
        {"@ADJUST brightness 0.5", false, nullptr, {{"ADJUST", " brightness 0.5"}}},
        {"@\nadjust brightness 0.5", false, nullptr, {{"", "\nadjust brightness 0.5"}}},
        {"@curve", false, nullptr, {{"curve", ""}}},
        {"@curveR(0, 0)", false, nullptr, {{"curveR(0,", " 0)"}}},
        {"@adjust@curve x", false, nullptr, {{"adjust@curve", " x"}}},
        {"text before @a 1\n@b 2\r\n", false, nullptr, {{"a", " 1\n@b 2\r\n"}, {"b", " 2\r\n"}}},
        {"@a\v1 @b\f2", false, nullptr, {{"a", "\v1 @b\f2"}, {"b", "\f2"}}},
        {"@@@ \t", false, nullptr, {}},
        {"no steps", false, nullptr, {}},
        {long129.c_str(), false, nullptr, {{k128, "k x"}}},
    };
    for (const TokenCase& c : cases) {
        const std::string label = c.text ? c.text : "(null)";
        // Null, empty, and text starting with "@unavailable" are refused, while "@unavailabl" is
        // an ordinary step. "#unpack@curve" is a single directive that runs to the next
        // whitespace.
        ZAVEffectRuleTokens t = zavTokenizeEffectRule(c.text);
        EXPECT_EQ(t.refused, c.refused) << label;
        EXPECT_EQ(t.hasDirective, c.directive != nullptr) << label;
        if (c.directive) {
            EXPECT_EQ(t.directive, c.directive) << label;
        }
        ASSERT_EQ(t.steps.size(), c.steps.size()) << label;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(t.steps[i].keyword, c.steps[i].first) << label;
            // `argsOffset` counts from the start of the original text. The null text never reaches
            // this line, because its row expects no steps.
            EXPECT_EQ(std::string(c.text + t.steps[i].argsOffset), c.steps[i].second) << label;
        }
    }
}

TEST(EffectRuleKeywords, ExactCaseSensitiveMatch) {
    const char* keywords[] = {"blend",    "curve",    "adjust",   "cvlomo",    "lomo",  "colorscale", "pixblend",
                              "krblend",  "vignette", "selfblend", "colormul", "vigblend", "selcolor", "tileblend",
                              "style",    "beautify", "bloom",    "clarity",   "blur",  "dynamic"};
    // Lookup is exact: a different case, a prefix or an extended word finds no parser.
    for (const char* k : keywords) EXPECT_NE(ZAVDataParsingEngine::parserFor(k), nullptr) << k;
    for (const char* k : {"Blend", "BLUR", "", "blend2", "lom", "adjus"})
        EXPECT_EQ(ZAVDataParsingEngine::parserFor(k), nullptr) << k;
    // "lomo" and "cvlomo" must resolve to different parsers, not one shared entry.
    EXPECT_NE(ZAVDataParsingEngine::parserFor("lomo"), ZAVDataParsingEngine::parserFor("cvlomo"));
}

// The effect filter reading a rule.
class EffectRuleLoading : public GLTest {};

TEST_F(EffectRuleLoading, RefusedTextsSayNothing) {
    LogCapture log;
    // The cast lets the braced list deduce `const char*`, which a bare `nullptr` mixed with string
    // literals would not.
    for (const char* text : {static_cast<const char*>(nullptr), "", "@unavailable @curve R(0, 0)(255, 255)"}) {
        ZAVMutipleEffectFilter f;
        EXPECT_FALSE(f.loadEffectString(text));
    }
    // Refused texts log nothing at all, unlike unknown keywords, which the next test shows are
    // reported.
    EXPECT_EQ(log.text(), "");
}

TEST_F(EffectRuleLoading, UnknownKeywordsAreLoggedThenNoFilterMessage) {
    LogCapture log;
    ZAVMutipleEffectFilter f;
    // This text makes two steps, `foo` with " 1 @BAR\n@" and `BAR` with "\n@". The trailing bare
    // "@" makes none, hence exactly two not-parsed messages.
    const char* text = "@foo 1 @BAR\n@";
    EXPECT_FALSE(f.loadEffectString(text));
    EXPECT_TRUE(log.contains("\n❌❌❌\n指令未被解析(Invalid parameters): 1 @BAR\n@\n❌❌❌\n"));
    EXPECT_TRUE(log.contains("\n❌❌❌\n指令未被解析(Invalid parameters):\n@\n❌❌❌\n"));
    EXPECT_TRUE(log.contains("\n❌❌❌\n特效指令 \"@foo 1 @BAR\n@\" 无法生成任何特效!\n\n❌❌❌\n"));
    EXPECT_EQ(log.count("指令未被解析"), 2);

    log.clear();
    ZAVMutipleEffectFilter g;
    // Per the token table, this text is one directive and no step: nothing is reported as not
    // parsed, no wrapper is set, and the no-filter message still appears.
    EXPECT_FALSE(g.loadEffectString("#unpack@curve R(0, 0)(255, 255)"));
    EXPECT_FALSE(g.isWrapper());
    EXPECT_EQ(log.count("指令未被解析"), 0);
    EXPECT_TRUE(log.contains("无法生成任何特效!"));
}

// A rule tokenized once builds, without its text being read again, the filters and the
// pixels its text builds.
TEST_F(EffectRuleLoading, KeptTokensBuildWhatTheTextBuilds) {
    const char* text = "@adjust contrast 1.4 @curve RGB(0,30)(255,220) @adjust brightness 0.1";
    const ZAVEffectRule rule = zavReadEffectRule(text);
    ASSERT_EQ(rule.tokens.steps.size(), 3u);
    // The tokenization counter is read before loading, so the rule path can be shown to add
    // nothing and the text path exactly one.
    const uint64_t before = zavEffectRuleTokenizations();
    ZAVMutipleEffectFilter fromRule, fromText;
    ASSERT_TRUE(fromRule.loadEffectRule(rule));
    EXPECT_EQ(zavEffectRuleTokenizations(), before);
    ASSERT_TRUE(fromText.loadEffectString(text));
    EXPECT_EQ(zavEffectRuleTokenizations(), before + 1);
    EXPECT_EQ(fromRule.filters().size(), fromText.filters().size());
    const Pixels in = fixtureImage(16, 16);
    const Pixels a = runFilterOn(&fromRule, in, 16, 16);
    // Both loads must give identical pixels, not just the same number of filters.
    EXPECT_EQ(a, runFilterOn(&fromText, in, 16, 16));
    EXPECT_NE(a, in);  // the look shows

    // A refused rule and one that builds nothing say what the text says.
    LogCapture log;
    ZAVMutipleEffectFilter refused, unknown;
    EXPECT_FALSE(refused.loadEffectRule(zavReadEffectRule(nullptr)));
    EXPECT_EQ(log.text(), "");
    EXPECT_FALSE(unknown.loadEffectRule(zavReadEffectRule("@foo 1")));
    EXPECT_TRUE(log.contains("特效指令 \"@foo 1\" 无法生成任何特效!"));
}

}  // namespace
