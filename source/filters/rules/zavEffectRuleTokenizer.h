#pragma once
// Splits an effect-rule string into its optional "#" directive and its "@" steps.
// Pure text work: no GL.

#include <cstddef>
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

// Limits on a look taken from outside (a command line, a view property): real
// looks are far shorter, and each step costs memory and time.
constexpr size_t kZAVMaxLookBytes = 32 * 1024;
constexpr size_t kZAVMaxLookSteps = 128;

// True when the rule is within both limits; otherwise why says which is passed.
bool zavLookWithinLimits(const char* text, std::string* why);

}  // namespace ZAV
