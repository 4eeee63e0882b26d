// Long looks: failing steps quote at most a few hundred bytes of the rule, and
// the limits on a look taken from outside.

#include <string>

#include "source/filters/rules/zavEffectRuleTokenizer.h"
#include "source/common/zavLog.h"
#include "source/filters/zavMutipleEffectFilter.h"
#include "tests/support/zavTestSupport.h"

using namespace ZAV;
using namespace zavtest;

namespace {

class LookEcho : public GLTest {};

TEST_F(LookEcho, FailingStepsQuoteAShortPieceOfTheRule) {
    // 10,000 steps that each fail; each message used to carry the rest of the rule.
    std::string rule;
    for (int i = 0; i < 10000; ++i) rule += "@nope 1 ";
    LogCapture log;
    ZAVMutipleEffectFilter filter;
    EXPECT_FALSE(filter.loadEffectString(rule.c_str()));
    const std::string text = log.text();
    EXPECT_EQ(log.count("指令未被解析(Invalid parameters):"), 10000);
    EXPECT_LT(text.size(), size_t(10001) * 400);  // was about 400 MB
    // The message's words stay; the quote ends in "…" where it was cut.
    EXPECT_NE(text.find("指令未被解析(Invalid parameters): 1 @nope 1 @nope"), std::string::npos);
    EXPECT_NE(text.find(" @nope…"), std::string::npos);
    EXPECT_NE(text.find("无法生成任何特效!"), std::string::npos);
}

TEST(LookLimits, LengthAndStepsTable) {
    auto steps = [](size_t n) {
        std::string r;
        for (size_t i = 0; i < n; ++i) r += "@adjust brightness 0.1 ";
        return r;
    };
    struct Case {
        std::string rule;
        bool ok;
        const char* why;
    } cases[] = {
        {"@adjust brightness 0.2", true, ""},
        {steps(kZAVMaxLookSteps), true, ""},
        {steps(kZAVMaxLookSteps + 1), false, "the look has 129 steps, more than 128"},
        {std::string(kZAVMaxLookBytes, ' '), true, ""},
        {std::string(kZAVMaxLookBytes + 1, ' '), false, "the look is longer than 32768 bytes"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(zavLookWithinLimits(c.rule.c_str(), &why), c.ok) << c.rule.size();
        EXPECT_EQ(why, c.why);
        // A look read for keeping has the same limits and says the same; what it keeps is
        // the text with its tokens.
        std::string keptWhy;
        const std::shared_ptr<const ZAVEffectRule> kept = zavReadLook(c.rule, &keptWhy);
        EXPECT_EQ(kept != nullptr, c.ok) << c.rule.size();
        EXPECT_EQ(keptWhy, c.why);
        if (kept) {
            EXPECT_EQ(kept->text, c.rule);
            EXPECT_EQ(kept->tokens.steps.size(), zavTokenizeEffectRule(c.rule.c_str()).steps.size());
        }
    }
    EXPECT_TRUE(zavLookWithinLimits(nullptr, nullptr));
    EXPECT_EQ(zavEchoText(nullptr), "");
    EXPECT_EQ(zavEchoText("short"), "short");
    EXPECT_EQ(zavEchoText(std::string(300, 'a').c_str()), std::string(256, 'a') + "…");
    EXPECT_EQ(zavEchoText((std::string(255, 'a') + "é").c_str()), std::string(255, 'a') + "…");
}

}  // namespace
