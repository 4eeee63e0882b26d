// Tests of the argument scanning shared by the keyword parsers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <string>

#include "source/filters/rules/zavParserArgs.h"

using namespace ZAV;

namespace {

struct FloatListCase {
    const char* text;
    int count;
    int expectedRead;
    float expected[6];
};

// "%f%*c%f..." lists: one separator after each value, white space before a value.
TEST(ParserArgs, FloatListSeparators) {
    const FloatListCase cases[] = {
        {"0.5,0.2", 2, 2, {0.5f, 0.2f}},
        {"0.5, 0.2", 2, 2, {0.5f, 0.2f}},
        {"0.5 0.2", 2, 2, {0.5f, 0.2f}},
        {"  0.5 ,0.2", 2, 1, {0.5f}},       // the space is the separator, then ",0.2" is no number
        {"0.5;\t\n0.2", 2, 2, {0.5f, 0.2f}},
        {"-1e2,+.5,3.", 3, 3, {-100.0f, 0.5f, 3.0f}},
        {"1,2,3,4,5,6", 6, 6, {1, 2, 3, 4, 5, 6}},
        {"1,2,3", 6, 3, {1, 2, 3}},
        {"", 2, 0, {}},
        {"abc", 1, 0, {}},
        {"0.5,", 2, 1, {0.5f}},
        {"1.5e3x2", 2, 2, {1500.0f, 2.0f}},
        {"1.5e3x,2", 2, 1, {1500.0f}},
    };
    for (const FloatListCase& c : cases) {
        float v[6] = {};
        EXPECT_EQ(zavScanFloatList(c.text, v, c.count), c.expectedRead) << c.text;
        for (int i = 0; i < c.expectedRead; ++i) EXPECT_FLOAT_EQ(v[i], c.expected[i]) << c.text << " value " << i;
    }
}

// On ordinary text the scanner reads what the C library's sscanf reads (we never
// change the locale, so sscanf is a fair reference here).
TEST(ParserArgs, AgreesWithCLibraryOnOrdinaryText) {
    const char* texts[] = {"0.2, 0.8, 0.1, 0.3, 1.0, 1", "0.2,0.8 ,0.1", "1e", "1ex 2", "-.5 .5", "0x1.8p1,2",
                           "  7\t8", "5.e1,2", "-", "+3,,4", "12abc", "3 4 5 6 7 8 9"};
    for (const char* t : texts) {
        float a[6] = {}, b[6] = {};
        int d0 = 0, d1 = 0;
        const int mine = zavScanArgs(t, "%f%*c%f%*c%f%*c%f%*c%f%*c%d", &a[0], &a[1], &a[2], &a[3], &a[4], &d0);
        const int ref = std::sscanf(t, "%f%*c%f%*c%f%*c%f%*c%f%*c%d", &b[0], &b[1], &b[2], &b[3], &b[4], &d1);
        EXPECT_EQ(mine, ref < 0 ? 0 : ref) << t;
        for (int i = 0; i < std::min(mine, 5); ++i) EXPECT_FLOAT_EQ(a[i], b[i]) << t << " value " << i;
        if (mine == 6) {
            EXPECT_EQ(d0, d1) << t;
        }

        char w1[32] = {}, w2[32] = {}, r1[32] = {}, r2[32] = {};
        float f1 = 0, f2 = 0;
        const int m2 = zavScanArgs(t, "%31s%f", w1, &f1);
        const int s2 = std::sscanf(t, "%31s%f", w2, &f2);
        EXPECT_EQ(m2, s2 < 0 ? 0 : s2) << t;
        if (m2 >= 1) {
            EXPECT_STREQ(w1, w2) << t;
        }
        if (m2 == 2) {
            EXPECT_FLOAT_EQ(f1, f2) << t;
        }
        const int m3 = zavScanArgs(t, "%31[^( \t\n]%*[^-0-9.]%f", r1, &f1);
        const int s3 = std::sscanf(t, "%31[^( \t\n]%*[^-0-9.]%f", r2, &f2);
        EXPECT_EQ(m3, s3 < 0 ? 0 : s3) << t;
        if (m3 >= 1) {
            EXPECT_STREQ(r1, r2) << t;
        }
    }
}

TEST(ParserArgs, WordsScansetsAndLiterals) {
    char name[32], word[256];
    int t = 0, w = 0, h = 0, pos = -1;
    float a = 0, b = 0, c = 0, d = 0;

    // A word longer than its width leaves the rest for the next directive.
    EXPECT_EQ(zavScanArgs("abcdefghij 5", "%3s%255s", name, word), 2);
    EXPECT_STREQ(name, "abc");
    EXPECT_STREQ(word, "defghij");

    // The bracketed texture form.
    EXPECT_EQ(zavScanArgs("[12,256,128]", "[%d%*c%d%*c%d]", &t, &w, &h), 3);
    EXPECT_EQ(t, 12);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 128);
    EXPECT_EQ(zavScanArgs("tex.png", "[%d%*c%d%*c%d]", &t, &w, &h), 0);

    // The colour group of selective colour: name, skipped "(", four values.
    EXPECT_EQ(zavScanArgs("red(10, 0, -20, 0) blue", "%31[^( \t\n]%*[^-0-9.]%f%*c%f%*c%f%*c%f%n", name, &a, &b, &c,
                          &d, &pos),
              5);
    EXPECT_STREQ(name, "red");
    EXPECT_FLOAT_EQ(c, -20.0f);
    EXPECT_EQ(pos, 17);  // right before ")"
    EXPECT_EQ(zavScanArgs("red -1,2,3,4", "%31[^( \t\n]%*[^-0-9.]%f", name, &a), 2);
    EXPECT_FLOAT_EQ(a, -1.0f);

    // "%*s" skips a word; a mode word is then read again.
    EXPECT_EQ(zavScanArgs("vec3 1 2 3", "%*s%f%*c%f%*c%f", &a, &b, &c), 3);
    EXPECT_FLOAT_EQ(c, 3.0f);

    // An unbounded word into a buffer is refused rather than overflowing.
    EXPECT_EQ(zavScanArgs("abc", "%s", word), 0);
    EXPECT_EQ(zavScanArgs(nullptr, "%f", &a), 0);
}

TEST(ParserArgs, ValuesStayFiniteAndInRange) {
    float v[2] = {1, 1};
    EXPECT_EQ(zavScanFloatList("nan, 1", v, 2), 0);
    EXPECT_EQ(zavScanFloatList("inf", v, 1), 0);
    EXPECT_EQ(zavScanFloatList("1e99,-1e999", v, 2), 2);
    EXPECT_EQ(v[0], FLT_MAX);
    EXPECT_EQ(v[1], -FLT_MAX);
    EXPECT_EQ(zavScanFloatList("1e-999", v, 1), 1);
    EXPECT_EQ(v[0], 0.0f);
    int i = 0;
    EXPECT_EQ(zavScanArgs("99999999999", "%d", &i), 1);
    EXPECT_EQ(i, INT_MAX);
    EXPECT_EQ(zavScanArgs("-99999999999", "%d", &i), 1);
    EXPECT_EQ(i, INT_MIN);
}

TEST(ParserArgs, SubKeywordAndColour) {
    std::string word;
    const char* text = " \t brightness 0.5";
    const char* rest = zavReadSubKeyword(text, word);
    EXPECT_EQ(word, "brightness");
    EXPECT_STREQ(rest, " 0.5");
    rest = zavReadSubKeyword("Wave\t1.5", word, true);
    EXPECT_EQ(word, "wave");
    EXPECT_STREQ(rest, "\t1.5");
    rest = zavReadSubKeyword("\nbrightness", word);  // a newline is not skipped
    EXPECT_EQ(word, "");
    const std::string longWord(200, 'x');
    rest = zavReadSubKeyword(longWord.c_str(), word);
    EXPECT_EQ(word.size(), kZAVMaxSubKeyword);
    EXPECT_EQ(std::string(rest), std::string(200 - kZAVMaxSubKeyword, 'x'));

    float r = 255, g = 0, b = 127.5f, a = 255;
    zavNormalizeRuleColor(r, g, b, a);
    EXPECT_FLOAT_EQ(r, 1.0f);
    EXPECT_FLOAT_EQ(b, 0.5f);
    EXPECT_FLOAT_EQ(a, 1.0f);
    r = 0.5f, a = 1.00001f;
    zavNormalizeRuleColor(r, g, b, a);
    EXPECT_FLOAT_EQ(r, 0.5f);
}

}  // namespace
