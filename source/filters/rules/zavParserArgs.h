#pragma once
// Argument scanning shared by the keyword parsers of the effect-rule language.
//
// Values are read with scanf-style format strings ("%f%*c%f", "%31s%255s%f",
// "%31[^( \t\n]%*[^-0-9.]%f", ...), but by a scanner of our own rather than the
// C library's: it never depends on the locale, and an int that does not fit is
// clamped instead of being undefined. "%*c" consumes exactly one character of
// any kind, so in "%f%*c%f" each value is followed by exactly one separator
// and more white space may come before the next value.

#include <cstddef>
#include <string>
#include <vector>

namespace ZAV {

// Longest sub-keyword (and mode word) read by zavReadSubKeyword.
constexpr size_t kZAVMaxSubKeyword = 128;

// Reads the text with a scanf-style format and stores the values into the
// pointers that follow, like sscanf. Understood directives:
//   %d  %f  %s  %c  %[set]  %[^set]   each optionally with "*" (no assignment)
//   and a width (for %s and %[...] the longest word; for %c the count, 1 only),
//   %n (characters consumed so far, not counted), %%,
//   white space in the format (skips any white space in the text),
//   any other character (must match the text exactly).
// Returns the number of values assigned (%n and "*" not counted); reading
// stops at the first directive that cannot be satisfied. A null text or
// format gives 0. Word buffers for %s and %[...] must hold width + 1 chars
// (a width is required for them).
int zavScanArgs(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));

// Where the values of a scan go, one call a value stored, in the order of the format:
// zavScanArgs' pointers, or a row's values. A null target ends the scan there.
class ZAVScanTargets {
public:
    virtual ~ZAVScanTargets() = default;
    virtual int* nextInt() = 0;               // "%d"
    virtual float* nextFloat() = 0;           // "%f"
    virtual char* nextChar() = 0;             // "%c"
    virtual char* nextWord(size_t width) = 0;  // "%s", "%[...]": width + 1 chars
    virtual int* nextPosition() = 0;          // "%n" (null: not kept)
};

// zavScanArgs into the targets.
int zavScanTargets(const char* text, const char* format, ZAVScanTargets& targets);

// The kind of each value the format stores, in order: 'd', 'f', 'c' or 's' (also "%[...]").
std::vector<char> zavFormatValueKinds(const char* format);

// Reads up to `count` floats written as "%f%*c%f%*c..." (one separator after
// each value). Returns how many were read; `*end`, when given, is set to the
// text after the last value read (before its separator).
int zavScanFloatList(const char* text, float* values, int count, const char** end = nullptr);

// The sub-keyword of adjust, style, beautify, blur and dynamic: the first word
// after any leading blanks, ended by white space or the text's end and cut to
// kZAVMaxSubKeyword characters. With lowerCase the word is folded to
// lower case (ASCII). Returns the text right after the word (where the values
// begin). A null text gives an empty word and an empty rest.
const char* zavReadSubKeyword(const char* text, std::string& word, bool lowerCase = false);

// True for the six white-space characters of the C locale (they end keywords,
// directives and sub-keywords, and separate values).
inline bool zavIsArgSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// ASCII lower case; every other character as it is.
inline char zavLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Colours in rule arguments are r, g, b, a in 0..1; when a is above 1.00001
// all four are taken to be 0..255 and divided by 255.
void zavNormalizeRuleColor(float& r, float& g, float& b, float& a);

}  // namespace ZAV
