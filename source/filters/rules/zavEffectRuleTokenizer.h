#pragma once
// Splits an effect-rule string into its optional "#" directive and its "@" steps.
// Pure text work: no GL.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ZAV {

struct ZAVEffectRuleStep {
    std::string keyword;  // may be empty (an "@" followed by a newline)
    size_t argsOffset;    // where the step's argument text starts in the rule
};

struct ZAVEffectRuleTokens {
    bool refused = false;       // null, empty or "@unavailable..."
    bool hasDirective = false;  // the rule starts with "#"
    std::string directive;      // the word after "#"
    std::vector<ZAVEffectRuleStep> steps;
};

constexpr size_t kZAVMaxRuleWord = 128;

ZAVEffectRuleTokens zavTokenizeEffectRule(const char* text);

// A rule read once: its text with its tokens (the steps' offsets point into the text).
// Filters are built from it without reading the text again.
struct ZAVEffectRule {
    std::string text;
    ZAVEffectRuleTokens tokens;
};

// The rule of the text (up to its first NUL), tokenized; a null text gives an empty,
// refused rule.
ZAVEffectRule zavReadEffectRule(const char* text);

// How many times a rule's text has been tokenized in this process: lets a test see
// that a look taken once is not read again on its way to the filters.
uint64_t zavEffectRuleTokenizations();

// Limits on a look taken from outside (a command line, a view property): real
// looks are far shorter, and each step costs memory and time.
constexpr size_t kZAVMaxLookBytes = 32 * 1024;
constexpr size_t kZAVMaxLookSteps = 128;

// True when the rule is within both limits; otherwise why says which is passed.
bool zavLookWithinLimits(const char* text, std::string* why);
// A look taken from outside, read once: its rule when within both limits; otherwise
// null, with why saying which is passed.
std::shared_ptr<const ZAVEffectRule> zavReadLook(const std::string& text, std::string* why);

// An intensity given as text from outside (a program's -i, a view's "intensity" string)
// is a number written plainly: an optional sign, decimal digits with at most one point, an
// optional exponent, and nothing before or after it (no space, no hexadecimal, no "inf").
// Its value (infinite when it overflows), or none; the range, 0 to 1, is the caller's.
std::optional<double> zavPlainNumber(const std::string& text);

}  // namespace ZAV
