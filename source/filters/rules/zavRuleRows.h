#pragma once
// The rows of the rule language's tables. A word of the language, keyword or
// sub-keyword, is one row: the format of its values (read by zavScanArgs's scanner)
// with each value's range and default, the builder of its filter and its help.
//
// Messages of the rows go through the engine's error frame:
//   ZAV_LOG_ERROR(...)        empty line before the closing banner (most messages)
//   ZAV_LOG_ERROR_TIGHT(...)  no empty line
// with the argument text as it was given to the row.

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "source/common/zavImageFilter.h"
#include "source/common/zavLog.h"

namespace ZAV {

class ZAVMutipleEffectFilter;

// The text, or "" for null.
inline const char* zavOrEmpty(const char* text) { return text ? text : ""; }

// A new filter of type T, initialised; null (nothing kept) when init fails.
template <class T>
T* zavConstructAndInit() {
    return ZAVImageFilterInterface::createFilter<T>();
}

// Appends the filter to the effect filter when both are given; returns the filter.
ZAVImageFilterInterfaceAbstract* zavAppendFilter(ZAVImageFilterInterfaceAbstract* filter, ZAVMutipleEffectFilter* fltr);

// The message of values that do not fit a sub-keyword or keyword (given the value text).
constexpr const char* kZAVInvalidParameters = "Invalid Parameters: %s";

// What becomes of a value outside the range its row gives it.
enum class ZAVOutOfRange {
    kPassedOn,  // given to the filter as it is: the filter's setters decide
    kRefused,   // the step builds nothing, after the value's message or its row's
};

// One value of a keyword or sub-keyword, as its row holds it (like an option of a
// command line): its name in listings, the range it may take and what becomes of a
// value outside it, and the default a step that leaves it out gets.
struct ZAVRuleValue {
    const char* name;
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
    ZAVOutOfRange outside = ZAVOutOfRange::kPassedOn;
    // The value when the step leaves it out (set before the builder runs); none: the
    // value is required, or the builder tells what its absence means.
    std::optional<double> defaultValue = std::nullopt;
    // The range holds only when the step gives exactly this many values (0: always).
    int onlyWhenRead = 0;
    // printf format of the message for a value outside the range, given the value
    // ("%d" for an int, "%f" for a float), framed tight or loose; null: the row's message.
    const char* refusedMessage = nullptr;
    bool refusedTight = false;
    // 0 is outside the range too (a value the filter divides by).
    bool zeroOutside = false;
};

// The values of one step, as a row's format read them.
constexpr int kZAVMaxRuleValues = 9;      // of each kind
constexpr int kZAVMaxRuleWords = 2;
constexpr size_t kZAVMaxRuleWordBytes = 1024;  // with the terminating zero
struct ZAVRuleValues {
    const char* text = "";  // the value text (where the row's reading began)
    int read = 0;           // how many values the row's format read
    float f[kZAVMaxRuleValues] = {};  // the "%f" values, in order
    int i[kZAVMaxRuleValues] = {};    // the "%d" values, in order
    char word[kZAVMaxRuleWords][kZAVMaxRuleWordBytes] = {};  // the "%s" and "%[...]" values, in order
    const char* step = "";  // the whole argument text of the step (after its keyword)
};
using ZAVSubKeywordValues = ZAVRuleValues;

// A word of the rule language, keyword or sub-keyword, is one row of a table: the
// word, the format of its values and how many it needs, the message for too few, what
// it builds from them, what they are for listings, and each value's range and default.
// A keyword that takes a sub-keyword has no format nor builder of its own: its row
// names the table of its sub-keywords.
struct ZAVRuleRow {
    const char* word;
    // The zavScanArgs format of the values (floats "%f", ints "%d" and words "%Ns",
    // "%N[...]" in any order; at most kZAVMaxRuleValues of each kind and
    // kZAVMaxRuleWords words). Null when the builder reads the text itself.
    const char* format;
    int minRead;  // fewer values read are invalid
    // printf format of the message for invalid values (given the value text); null: none.
    const char* invalidMessage;
    // The filter built from the values (null after its own message when none is made).
    ZAVImageFilterInterfaceAbstract* (*build)(const ZAVRuleValues& values, ZAVMutipleEffectFilter* fltr);
    // What the values are, for listings of the language; kZAVOtherSpelling for another
    // spelling of the row before; null for a word left out of listings.
    const char* arguments = nullptr;
    // The values the format reads, in its order.
    std::vector<ZAVRuleValue> values = {};
    // Where the reading of the values begins in the text (null: right at it).
    const char* (*start)(const char* text) = nullptr;
    // The sub-keywords of a keyword that takes one, and whether they are matched in lower case.
    std::span<const ZAVRuleRow> (*subKeywords)() = nullptr;
    bool subKeywordIgnoresCase = false;
};
using ZAVSubKeyword = ZAVRuleRow;

// One object, so that rows in any file point at the same address (literals with equal
// text need not share one).
inline constexpr char kZAVOtherSpelling[] = "=";

// A word of the rule language and its other spellings, with what its values are.
struct ZAVRuleWordHelp {
    std::vector<std::string> names;
    std::string arguments;
};
// The listed rows of a sub-keyword table, other spellings joined to their row.
std::vector<ZAVRuleWordHelp> zavSubKeywordHelp(const ZAVSubKeyword* rows, size_t rowCount);
template <size_t N>
std::vector<ZAVRuleWordHelp> zavSubKeywordHelp(const ZAVSubKeyword (&rows)[N]) {
    return zavSubKeywordHelp(rows, N);
}

// The builder of a row whose filter takes the values in order, one a setter:
// {"sketch", "%f", 1, msg, zavSetEachValue<ZAVSketchFilter, &ZAVSketchFilter::setIntensity>}.
template <class F, auto... Setters>
ZAVImageFilterInterfaceAbstract* zavSetEachValue(const ZAVSubKeywordValues& values, ZAVMutipleEffectFilter*) {
    F* f = zavConstructAndInit<F>();
    if (!f) return nullptr;
    int k = 0;
    ((f->*Setters)(values.f[k++]), ...);
    return f;
}

// Runs a row on the text after its word: reads its values with its format, gives the
// values left out their defaults, refuses values outside their ranges, builds its filter
// and appends that to the effect filter (when one is given). A keyword that takes a
// sub-keyword reads it and runs its row on the rest. Too few values or a refused one
// give their message and null. step: the whole argument text of the step.
ZAVImageFilterInterfaceAbstract* zavRunRuleRow(const ZAVRuleRow& row, const char* text, const char* step,
                                               ZAVMutipleEffectFilter* fltr);

// Runs the row of the word (see zavRunRuleRow). An unknown word gives the message and null.
ZAVImageFilterInterfaceAbstract* zavRunSubKeyword(const ZAVSubKeyword* rows, size_t rowCount, const std::string& word,
                                                  const char* values, ZAVMutipleEffectFilter* fltr,
                                                  const char* step = nullptr);

template <size_t N>
ZAVImageFilterInterfaceAbstract* zavRunSubKeyword(const ZAVSubKeyword (&rows)[N], const std::string& word,
                                                  const char* values, ZAVMutipleEffectFilter* fltr) {
    return zavRunSubKeyword(rows, N, word, values, fltr);
}

}  // namespace ZAV
