// Walks the keyword table, keywords and sub-keywords alike, and holds each row to what
// the rule language does with it: a step with the row's required values builds its
// filter; a step that leaves its optional values out draws what it draws with them given
// at the row's defaults; a value outside a range the row refuses builds nothing and says
// so, while the ends of the range build; and the row's help names every value.

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "source/filters/rules/zavDataParsingEngine.h"
#include "tests/engine/zavFilterRunner.h"
#include "source/filters/zavMutipleEffectFilter.h"
#include "source/filters/rules/zavParserArgs.h"
#include "tests/engine/rules/zavRuleTestSupport.h"

using namespace ZAV;
using namespace zavtest;

namespace {

// A row with the text that reaches it: "@keyword" or "@keyword sub-keyword".
struct Row {
    std::string prefix;
    const ZAVRuleRow* row;
    const char* help;  // its own, or that of the spelling it is another of
};

std::vector<Row> allRows() {
    std::vector<Row> rows;
    for (const ZAVRuleRow& k : ZAVDataParsingEngine::keywords()) {
        if (!k.subKeywords) {
            rows.push_back({std::string("@") + k.word, &k, k.arguments});
            continue;
        }
        const char* help = nullptr;
        for (const ZAVRuleRow& s : k.subKeywords()) {
            if (s.arguments != kZAVOtherSpelling) help = s.arguments;
            rows.push_back({std::string("@") + k.word + " " + s.word, &s, help});
        }
    }
    return rows;
}

std::string number(double v, char kind) {
    char text[64];
    if (kind == 'd')
        std::snprintf(text, sizeof text, "%d", static_cast<int>(v));
    else
        std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// A value a step may give: its default, else the low end of a refusing range, else a
// middling one. Words are "mix": a blend mode, and a texture the test loader loads.
std::string sample(const ZAVRuleValue& value, char kind) {
    if (kind == 's') return "mix";
    if (value.defaultValue) return number(*value.defaultValue, kind);
    if (value.outside == ZAVOutOfRange::kRefused && std::isfinite(value.low)) return number(value.low, kind);
    return kind == 'd' ? "1" : "0.5";
}

// The step giving the row's first n values, value `replaced` (when not -1) as `instead`.
std::string step(const Row& r, size_t n, int replaced = -1, const std::string& instead = "") {
    const std::vector<char> kinds = zavFormatValueKinds(r.row->format);
    std::string text = r.prefix;
    for (size_t k = 0; k < n; ++k)
        text += " " + (static_cast<int>(k) == replaced ? instead : sample(r.row->values[k], kinds[k]));
    return text;
}

// Rows whose values the table knows: those read with a format, every value named.
bool walkable(const Row& r) {
    return r.row->format && r.row->values.size() == zavFormatValueKinds(r.row->format).size();
}

std::unique_ptr<ZAVMutipleEffectFilter> loadKeywordRule(const std::string& rule) {
    auto e = std::make_unique<ZAVMutipleEffectFilter>();
    e->setTextureLoader(&fakeTextureLoader, nullptr);
    e->loadEffectString(rule.c_str());
    return e;
}

class KeywordRows : public GLTest {};

TEST_F(KeywordRows, EveryRowBuildsFromItsRequiredValues) {
    size_t walked = 0;
    for (const Row& r : allRows()) {
        if (!walkable(r)) continue;
        ++walked;
        const std::string rule = step(r, static_cast<size_t>(r.row->minRead));
        LogCapture log;
        EXPECT_EQ(loadKeywordRule(rule)->filters().size(), 1u) << rule << "\n" << log.text();
    }
    EXPECT_GE(walked, 45u);  // nearly every row reads its values with a format
}

TEST_F(KeywordRows, LeftOutValuesTakeTheRowsDefaults) {
    const int w = 24, h = 16;
    const Pixels input = makeImage(w, h, [](int x, int y) { return std::array<int, 4>{x * 10, y * 15, 90, 255}; });
    size_t compared = 0;
    for (const Row& r : allRows()) {
        if (!walkable(r)) continue;
        const std::vector<ZAVRuleValue>& values = r.row->values;
        const size_t required = static_cast<size_t>(r.row->minRead);
        // Given up to value k, every value left out of the shorter step at its default.
        for (size_t k = required; k < values.size() && values[k].defaultValue; ++k) {
            const std::string shorter = step(r, required), longer = step(r, k + 1);
            LogCapture log;  // cvlomo without curve groups warns
            auto a = loadKeywordRule(shorter), b = loadKeywordRule(longer);
            ASSERT_EQ(a->filters().size(), 1u) << shorter;
            ASSERT_EQ(b->filters().size(), 1u) << longer;
            FilterRunner runA(input, w, h), runB(input, w, h);
            EXPECT_TRUE(imagesNear(runA.run(a.get()), runB.run(b.get()), w, h, 0))
                << shorter << " draws unlike " << longer;
            ++compared;
        }
    }
    // lomo, cvlomo, vignette (both), vigblend, bilateral, face (both).
    EXPECT_GE(compared, 8u);
}

TEST_F(KeywordRows, ValuesOutsideARefusingRangeBuildNothingAndSaySo) {
    size_t refused = 0;
    for (const Row& r : allRows()) {
        if (!walkable(r)) continue;
        const std::vector<char> kinds = zavFormatValueKinds(r.row->format);
        for (size_t k = 0; k < r.row->values.size(); ++k) {
            const ZAVRuleValue& value = r.row->values[k];
            if (value.outside != ZAVOutOfRange::kRefused) continue;
            const size_t n = value.onlyWhenRead ? static_cast<size_t>(value.onlyWhenRead)
                                                : std::max(static_cast<size_t>(r.row->minRead), k + 1);
            const bool isInt = kinds[k] == 'd';
            std::vector<double> outside, inside;
            if (std::isfinite(value.low)) {
                inside.push_back(value.low);
                outside.push_back(isInt || value.low <= 0 ? value.low - 1 : 0.0);
            }
            if (std::isfinite(value.high)) {
                inside.push_back(value.high);
                outside.push_back(value.high + 1);
            }
            for (double v : inside) {
                const std::string rule = step(r, n, static_cast<int>(k), number(v, kinds[k]));
                LogCapture log;
                EXPECT_EQ(loadKeywordRule(rule)->filters().size(), 1u) << rule << "\n" << log.text();
            }
            for (double v : outside) {
                const std::string rule = step(r, n, static_cast<int>(k), number(v, kinds[k]));
                const std::string values = rule.substr(r.prefix.size());
                std::string message;
                if (value.refusedMessage)
                    message = isInt ? zavFormat(value.refusedMessage, static_cast<int>(v))
                                    : zavFormat(value.refusedMessage, v);
                else
                    message = zavFormat(r.row->invalidMessage, values.c_str());
                message += value.refusedTight ? "\n❌❌❌" : "\n\n❌❌❌";
                LogCapture log;
                EXPECT_TRUE(loadKeywordRule(rule)->filters().empty()) << rule;
                EXPECT_TRUE(log.contains(message)) << rule << " should say " << message << "\n" << log.text();
                ++refused;
            }
        }
    }
    // vigblend's kind (both ends), the colour-mapping area and counts (both spellings), a lone wave speed.
    EXPECT_GE(refused, 15u);
}

TEST(KeywordRowsHelp, EveryValueIsNamedInItsRowsHelp) {
    for (const Row& r : allRows()) {
        if (!r.help) continue;  // left out of listings
        EXPECT_STRNE(r.help, "") << r.prefix;
        for (const ZAVRuleValue& value : r.row->values) {
            // "SPEED | MOTION": each name the value goes by.
            std::string names = value.name;
            for (size_t start = 0; start <= names.size();) {
                size_t end = names.find(" | ", start);
                if (end == std::string::npos) end = names.size();
                const std::string name = names.substr(start, end - start);
                EXPECT_NE(std::string(r.help).find(name), std::string::npos)
                    << r.prefix << ": " << name << " is not in \"" << r.help << "\"";
                start = end + 3;
            }
        }
    }
}

}  // namespace
