// Tests of the sub-keyword tables: each row reads its values and builds its filter.

#include <gtest/gtest.h>

#include <string>

#include "source/filters/rules/zavRuleRows.h"
#include "tests/support/zavTestSupport.h"

using namespace ZAV;

namespace {

// What the last builder was given.
struct Seen {
    int calls = 0;
    ZAVSubKeywordValues values;
    std::string row;
};
Seen g_seen;

template <const char* Row>
ZAVImageFilterInterfaceAbstract* record(const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter*) {
    ++g_seen.calls;
    g_seen.values = v;
    g_seen.row = Row;
    return nullptr;
}

constexpr char kPair[] = "pair";
constexpr char kInts[] = "ints";
constexpr char kText[] = "text";
constexpr char kQuiet[] = "quiet";

const ZAVSubKeyword kRows[] = {
    {"pair", "%f%*c%f", 2, "pair - Invalid Parameters: %s", record<kPair>},
    {"ints", "%d%*c%d", 2, kZAVInvalidParameters, record<kInts>},
    {"text", nullptr, 0, nullptr, record<kText>},
    {"quiet", "%f", 1, nullptr, record<kQuiet>},
};

struct RowCase {
    const char* word;
    const char* values;
    const char* row;      // the builder that runs, or null for none
    int read;             // values the row's format read
    float f0, f1;         // the float values (format "%f")
    int i0, i1;           // the int values (format "%d")
    const char* message;  // logged text, or null for none
};

// The row of the word reads the values with its format and builds only when enough
// were read; an unknown word and too few values give their messages.
TEST(SubKeywordTable, RowsReadTheirValuesAndBuild) {
    const RowCase cases[] = {
        {"pair", " 0.5, 2", kPair, 2, 0.5f, 2.0f, 0, 0, nullptr},
        {"pair", " 0.5", nullptr, 0, 0, 0, 0, 0, "pair - Invalid Parameters:  0.5"},
        {"ints", " 3.5 7", kInts, 2, 0, 0, 3, 5, nullptr},  // "%d" stops at the point; the point is the separator
        {"ints", " x", nullptr, 0, 0, 0, 0, 0, "Invalid Parameters:  x"},
        {"text", " anything at all", kText, 0, 0, 0, 0, 0, nullptr},
        {"quiet", " nope", nullptr, 0, 0, 0, 0, 0, ""},
        {"Pair", " 1 2", nullptr, 0, 0, 0, 0, 0, "Invalid Parameters:  1 2"},  // words match exactly
        {"", "", nullptr, 0, 0, 0, 0, 0, "Invalid Parameters: \n"},
    };
    for (const RowCase& c : cases) {
        g_seen = Seen{};
        zavtest::LogCapture log;
        EXPECT_EQ(zavRunSubKeyword(kRows, c.word, c.values, nullptr), nullptr) << c.word << c.values;
        if (c.row) {
            ASSERT_EQ(g_seen.calls, 1) << c.word << c.values;
            EXPECT_EQ(g_seen.row, c.row);
            EXPECT_STREQ(g_seen.values.text, c.values);
            EXPECT_EQ(g_seen.values.read, c.read) << c.word << c.values;
            EXPECT_FLOAT_EQ(g_seen.values.f[0], c.f0);
            EXPECT_FLOAT_EQ(g_seen.values.f[1], c.f1);
            EXPECT_EQ(g_seen.values.i[0], c.i0);
            EXPECT_EQ(g_seen.values.i[1], c.i1);
        } else {
            EXPECT_EQ(g_seen.calls, 0) << c.word << c.values;
        }
        if (!c.message)
            EXPECT_EQ(log.text(), "") << c.word << c.values;
        else if (!*c.message)
            EXPECT_EQ(log.text(), "") << "a row without a message stays silent: " << c.word;
        else
            EXPECT_TRUE(log.contains(c.message)) << c.word << c.values << " logged:\n" << log.text();
    }
}

TEST(SubKeywordTable, NullValuesReadAsEmpty) {
    g_seen = Seen{};
    zavtest::LogCapture log;
    EXPECT_EQ(zavRunSubKeyword(kRows, "text", nullptr, nullptr), nullptr);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_STREQ(g_seen.values.text, "");
    EXPECT_EQ(log.text(), "");
}

}  // namespace
