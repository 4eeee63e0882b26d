#pragma once
// Argument scanning shared by the keyword parsers of the effect-rule language.
//
// Values are read with scanf-style format strings ("%f%*c%f", "%31s%255s%f",
// "%31[^( \t\n]%*[^-0-9.]%f", ...), but by a scanner of our own rather than the
// C library's: it never depends on the locale, and an int that does not fit is
// clamped instead of being undefined. "%*c" consumes exactly one character of
// any kind, so in "%f%*c%f" each value is followed by exactly one separator
// and more white space may come before the next value.
//
// Messages of the parsers go through the engine's error frame:
//   ZAV_LOG_ERROR(...)        empty line before the closing banner (most messages)
//   ZAV_LOG_ERROR_TIGHT(...)  no empty line
// with the argument text as it was given to the parser.

#include <cstddef>
#include <string>

#include "zavLog.h"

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

// Reads up to `count` floats written as "%f%*c%f%*c..." (one separator after
// each value). Returns how many were read; `*end`, when given, is set to the
// text after the last value read (before its separator).
int zavScanFloatList(const char* text, float* values, int count, const char** end = nullptr);

// The sub-keyword of adjust, style, beautify, blur and dynamic: spaces and tabs
// are skipped, the word runs up to the next white-space character or the end,
// at most kZAVMaxSubKeyword characters. With lowerCase the word is folded to
// lower case (ASCII). Returns the text right after the word (where the values
// begin). A null text gives an empty word and an empty rest.
const char* zavReadSubKeyword(const char* text, std::string& word, bool lowerCase = false);

// True for the six white-space characters of the C locale.
inline bool zavIsArgSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Colours in rule arguments are r, g, b, a in 0..1; when a is above 1.00001
// all four are taken to be 0..255 and divided by 255.
void zavNormalizeRuleColor(float& r, float& g, float& b, float& a);

}  // namespace ZAV
