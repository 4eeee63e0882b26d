// Splits an effect-rule string into its optional "#" directive and its "@" steps.

#include "source/filters/rules/zavEffectRuleTokenizer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "source/filters/rules/zavParserArgs.h"

namespace ZAV {

namespace {

// Reads a word up to white space or the end, at most kZAVMaxRuleWord characters.
size_t wordLength(const char* p) {
    // A word longer than kZAVMaxRuleWord is cut there. Its remaining characters then begin the
    // step's argument text, or follow the directive.
    size_t n = 0;
    while (p[n] != '\0' && !zavIsArgSpace(p[n]) && n < kZAVMaxRuleWord) ++n;
    return n;
}

// This counts every tokenization. Relaxed order is enough because it is only a tally read by
// zavEffectRuleTokenizations.
std::atomic<uint64_t> g_tokenizations{0};

// The look's length is checked before anything is read of it.
bool lengthWithinLimits(const char* text, std::string* why) {
    // Counting stops one past the limit, so an overlong look is never walked to its end.
    size_t length = 0;
    while (text[length] != '\0' && length <= kZAVMaxLookBytes) ++length;
    if (length > kZAVMaxLookBytes) {
        if (why) *why = "the look is longer than " + std::to_string(kZAVMaxLookBytes) + " bytes";
        return false;
    }
    return true;
}

bool stepsWithinLimits(const ZAVEffectRuleTokens& tokens, std::string* why) {
    const size_t steps = tokens.steps.size();
    if (steps > kZAVMaxLookSteps) {
        if (why) *why = "the look has " + std::to_string(steps) + " steps, more than " + std::to_string(kZAVMaxLookSteps);
        return false;
    }
    return true;
}

}  // namespace

// Null, empty or "@unavailable…" text gives refused tokens. A directive is read only at the very
// first character. Any text before the first '@' is skipped. Runs of '@', spaces and tabs before a
// keyword are skipped too. argsOffset indexes the original text just past the keyword, and the
// arguments run from there to the end of the text, later steps included. For "#unpack @lomo 1,2
// @blur x", the directive is "unpack", followed by the steps lomo and blur.
ZAVEffectRuleTokens zavTokenizeEffectRule(const char* text) {
    g_tokenizations.fetch_add(1, std::memory_order_relaxed);
    ZAVEffectRuleTokens tokens;
    if (!text || text[0] == '\0' || std::strncmp(text, "@unavailable", 12) == 0) {
        tokens.refused = true;
        return tokens;
    }
    const char* p = text;
    if (*p == '#') {
        ++p;
        const size_t n = wordLength(p);
        tokens.hasDirective = true;
        tokens.directive.assign(p, n);
        p += n;
    }
    while (*p != '\0') {
        p = std::strchr(p, '@');
        if (!p) break;
        while (*p == '@' || *p == ' ' || *p == '\t') ++p;
        if (*p == '\0') break;
        const size_t n = wordLength(p);
        ZAVEffectRuleStep step;
        step.keyword.assign(p, n);
        step.argsOffset = static_cast<size_t>(p - text) + n;
        tokens.steps.push_back(std::move(step));
        p += n;
    }
    return tokens;
}

// The text is kept beside the tokens because each step's argsOffset indexes into it. A null text
// leaves the text empty and the tokens refused.
ZAVEffectRule zavReadEffectRule(const char* text) {
    ZAVEffectRule rule;
    if (text) rule.text = text;
    rule.tokens = zavTokenizeEffectRule(text);
    return rule;
}

uint64_t zavEffectRuleTokenizations() { return g_tokenizations.load(std::memory_order_relaxed); }

// Null passes. The length is checked before the text is tokenized.
bool zavLookWithinLimits(const char* text, std::string* why) {
    if (!text) return true;
    return lengthWithinLimits(text, why) && stepsWithinLimits(zavTokenizeEffectRule(text), why);
}

// The text is stored only once both limits hold.
std::shared_ptr<const ZAVEffectRule> zavReadLook(const std::string& text, std::string* why) {
    if (!lengthWithinLimits(text.c_str(), why)) return nullptr;
    auto rule = std::make_shared<ZAVEffectRule>();
    rule->tokens = zavTokenizeEffectRule(text.c_str());
    if (!stepsWithinLimits(rule->tokens, why)) return nullptr;
    rule->text = text;
    return rule;
}

// This accepts only an optional sign, then digits with an optional fraction, then an optional
// exponent, with nothing around them. "1.5e3", ".5" and "5." pass, while ".", "1e", " 1", "inf"
// and "0x10" give nullopt. Once the shape is checked, strtod reads the whole string.
std::optional<double> zavPlainNumber(const std::string& text) {
    size_t i = 0;
    const size_t n = text.size();
    auto digitsFrom = [&](size_t& at) {
        const size_t start = at;
        while (at < n && text[at] >= '0' && text[at] <= '9') ++at;
        return at - start;
    };
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t mantissa = digitsFrom(i);
    if (i < n && text[i] == '.') {
        ++i;
        mantissa += digitsFrom(i);
    }
    if (mantissa == 0) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (digitsFrom(i) == 0) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace ZAV
