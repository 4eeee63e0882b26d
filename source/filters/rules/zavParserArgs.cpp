// Argument scanning shared by the keyword parsers of the effect-rule language.

#include "source/filters/rules/zavParserArgs.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <string>


namespace ZAV {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

const char* skipSpace(const char* p) {
    while (zavIsArgSpace(*p)) ++p;
    return p;
}

// White space and an optional sign before a number.
const char* skipSpaceAndSign(const char* p, bool& negative) {
    const char* q = skipSpace(p);
    if (*q == '+' || *q == '-') negative = (*q++ == '-');
    return q;
}

// Converts the digits of a number (no sign) as a finite float: values too large
// for a float become FLT_MAX, values too small become 0.
float toFiniteFloat(const std::string& digits, bool hex) {
    const std::chars_format fmt = hex ? std::chars_format::hex : std::chars_format::general;
    const char* first = digits.data();
    const char* last = first + digits.size();
    float f = 0.0f;
    auto r = std::from_chars(first, last, f, fmt);
    if (r.ec == std::errc()) return f;
    double d = 0.0;
    auto rd = std::from_chars(first, last, d, fmt);
    if (rd.ec == std::errc()) {
        if (d > static_cast<double>(FLT_MAX)) return FLT_MAX;
        return static_cast<float>(d);
    }
    // Out of even a double's range: the sign of the exponent says which way.
    const char expMark = hex ? 'p' : 'e';
    for (size_t i = 0; i < digits.size(); ++i)
        if (zavLowerAscii(digits[i]) == expMark) return (i + 1 < digits.size() && digits[i + 1] == '-') ? 0.0f : FLT_MAX;
    return FLT_MAX;
}

// The digits of a number with an optional point and, after at least one digit, an
// exponent (the mark in either case, an optional sign, decimal digits); appended to
// digits (a mark without exponent digits is consumed but not kept). Returns whether
// any digit was read.
bool scanMantissa(const char*& q, std::string& digits, bool (*isNumberDigit)(char), char expMark) {
    bool any = false;
    while (isNumberDigit(*q)) digits += *q++, any = true;
    if (*q == '.') {
        digits += *q++;
        while (isNumberDigit(*q)) digits += *q++, any = true;
    }
    if (any && zavLowerAscii(*q) == expMark) {
        const char* e = q + 1;
        std::string exp(1, expMark);
        if (*e == '+' || *e == '-') exp += *e++;
        bool expDigits = false;
        while (isDigit(*e)) exp += *e++, expDigits = true;
        if (expDigits) digits += exp;
        q = e;
    }
    return any;
}

// "%f": optional white space, then the longest prefix of a decimal or
// hexadecimal number. Like the C library, a trailing exponent mark without
// digits ("1e", "1e+") is consumed with the number. Words such as "nan" and
// "inf" are not numbers here: every value read is finite.
bool scanFloat(const char*& p, float* out) {
    bool negative = false;
    const char* q = skipSpaceAndSign(p, negative);
    std::string digits;
    bool hex = false;
    bool any = false;
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X') && (isHexDigit(q[2]) || (q[2] == '.' && isHexDigit(q[3])))) {
        hex = true;
        q += 2;
        any = scanMantissa(q, digits, isHexDigit, 'p');
    } else {
        any = scanMantissa(q, digits, isDigit, 'e');
    }
    if (!any) return false;
    if (digits.back() == '.') digits.pop_back();
    if (!digits.empty() && digits.front() == '.') digits.insert(digits.begin(), '0');
    float v = toFiniteFloat(digits, hex);
    if (negative) v = -v;
    if (out) *out = v;
    p = q;
    return true;
}

// "%d": optional white space, an optional sign and decimal digits; a value
// beyond the int range is clamped to it.
bool scanInt(const char*& p, int* out) {
    bool negative = false;
    const char* q = skipSpaceAndSign(p, negative);
    if (!isDigit(*q)) return false;
    long long v = 0;
    while (isDigit(*q)) {
        if (v <= static_cast<long long>(INT_MAX) + 1) v = v * 10 + (*q - '0');
        ++q;
    }
    if (negative) v = -v;
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    if (out) *out = static_cast<int>(v);
    p = q;
    return true;
}

// A scanset "[...]" starting after the "[": fills the 256-entry table and
// returns the format position after the closing "]", or null when unclosed.
const char* parseScanset(const char* f, bool table[256]) {
    bool invert = false;
    if (*f == '^') invert = true, ++f;
    bool member[256] = {};
    const char* start = f;
    while (*f && (*f != ']' || f == start)) {
        const unsigned char c = static_cast<unsigned char>(*f);
        if (f[1] == '-' && f[2] && f[2] != ']' && static_cast<unsigned char>(f[2]) >= c) {
            for (int k = c; k <= static_cast<unsigned char>(f[2]); ++k) member[k] = true;
            f += 3;
        } else {
            member[c] = true;
            ++f;
        }
    }
    if (*f != ']') return nullptr;
    for (int k = 0; k < 256; ++k) table[k] = invert ? !member[k] : member[k];
    table[0] = false;
    return f + 1;
}

// One "%" directive of a format: "*" (no assignment), a width and the conversion,
// with the scanset of "%[...]".
struct Directive {
    bool suppress = false;
    size_t width = 0;
    char conversion = '\0';
    bool scanset[256] = {};
    bool valid = true;  // false: an unclosed scanset
};

// Reads the directive after a "%"; returns the format position after it.
const char* readDirective(const char* f, Directive& d) {
    if (*f == '*') d.suppress = true, ++f;
    while (isDigit(*f)) d.width = d.width * 10 + static_cast<size_t>(*f++ - '0');
    d.conversion = *f ? *f++ : '\0';
    if (d.conversion == '[') {
        const char* next = parseScanset(f, d.scanset);
        if (!next) {
            d.valid = false;
            return f;
        }
        f = next;
    }
    return f;
}

// Whether the directive stores a value (and counts as one).
bool assigns(const Directive& d) {
    return !d.suppress && (d.conversion == 'd' || d.conversion == 'f' || d.conversion == 'c' ||
                           d.conversion == 's' || d.conversion == '[');
}

// A word of "%s" (up to white space) or "%[...]" (while in the set), at most the
// directive's width (0: unbounded, only when nothing is stored), into out when given.
// False when nothing could be read.
bool scanWord(const char*& p, const Directive& d, char* out) {
    size_t n = 0;
    if (d.conversion == 's') {
        p = skipSpace(p);
        if (*p == '\0') return false;
        while (*p && !zavIsArgSpace(*p) && (d.width == 0 || n < d.width)) {
            if (out) out[n] = *p;
            ++n, ++p;
        }
    } else {
        while (d.scanset[static_cast<unsigned char>(*p)] && (d.width == 0 || n < d.width)) {
            if (out) out[n] = *p;
            ++n, ++p;
        }
        if (n == 0) return false;
    }
    if (out) out[n] = '\0';
    return true;
}

// Stores a value read into the next target of its kind, unless the directive suppresses it.
template <class T>
bool store(const Directive& d, T value, T* (ZAVScanTargets::*next)(), ZAVScanTargets& targets, int& assigned) {
    if (d.suppress) return true;
    T* out = (targets.*next)();
    if (!out) return false;
    *out = value, ++assigned;
    return true;
}

// Scans one directive at p into the next of the targets (unless suppressed); counts
// what it stores. False when the text does not satisfy it.
bool scanDirective(const char*& p, const char* text, const Directive& d, ZAVScanTargets& targets, int& assigned) {
    switch (d.conversion) {
        case 'd': {
            int v = 0;
            return scanInt(p, &v) && store(d, v, &ZAVScanTargets::nextInt, targets, assigned);
        }
        case 'f': {
            float v = 0.0f;
            return scanFloat(p, &v) && store(d, v, &ZAVScanTargets::nextFloat, targets, assigned);
        }
        case 'c':
            if (*p == '\0' || !store(d, *p, &ZAVScanTargets::nextChar, targets, assigned)) return false;
            ++p;
            return true;
        case 's':
        case '[': {
            if (!d.valid) return false;
            if (d.conversion == 's' && *skipSpace(p) == '\0') return false;
            // An unbounded word cannot be stored safely.
            if (!d.suppress && d.width == 0) return false;
            char* out = d.suppress ? nullptr : targets.nextWord(d.width);
            if (!d.suppress && !out) return false;
            if (!scanWord(p, d, out)) return false;
            if (out) ++assigned;
            return true;
        }
        case 'n':
            if (!d.suppress) {
                if (int* out = targets.nextPosition()) *out = static_cast<int>(p - text);
            }
            return true;
        default:
            return false;
    }
}

// The values of zavScanArgs: the pointers after its format, in order.
class VariadicTargets : public ZAVScanTargets {
public:
    explicit VariadicTargets(va_list& args) : m_args(args) {}
    int* nextInt() override { return va_arg(m_args, int*); }
    float* nextFloat() override { return va_arg(m_args, float*); }
    char* nextChar() override { return va_arg(m_args, char*); }
    char* nextWord(size_t) override { return va_arg(m_args, char*); }
    int* nextPosition() override { return va_arg(m_args, int*); }

private:
    va_list& m_args;
};

}  // namespace

int zavScanTargets(const char* text, const char* format, ZAVScanTargets& targets) {
    if (!text || !format) return 0;
    const char* p = text;
    const char* f = format;
    int assigned = 0;
    while (*f) {
        if (zavIsArgSpace(*f)) {
            // White space in the format skips any white space in the text.
            f = skipSpace(f);
            p = skipSpace(p);
            continue;
        }
        if (*f != '%') {
            // Any other character must match the text exactly.
            if (*p != *f) break;
            ++p, ++f;
            continue;
        }
        ++f;
        if (*f == '%') {
            p = skipSpace(p);
            if (*p != '%') break;
            ++p, ++f;
            continue;
        }
        Directive d;
        f = readDirective(f, d);
        if (!scanDirective(p, text, d, targets, assigned)) break;
    }
    return assigned;
}

int zavScanArgs(const char* text, const char* format, ...) {
    if (!text || !format) return 0;
    va_list args;
    va_start(args, format);
    VariadicTargets targets(args);
    const int assigned = zavScanTargets(text, format, targets);
    va_end(args);
    return assigned;
}

std::vector<char> zavFormatValueKinds(const char* format) {
    std::vector<char> kinds;
    for (const char* f = format ? format : ""; *f;) {
        if (*f++ != '%') continue;
        if (*f == '%') {
            ++f;
            continue;
        }
        Directive d;
        f = readDirective(f, d);
        if (assigns(d)) kinds.push_back(d.conversion == '[' ? 's' : d.conversion);
    }
    return kinds;
}

int zavScanFloatList(const char* text, float* values, int count, const char** end) {
    if (end) *end = text;
    if (!text) return 0;
    const char* p = text;
    int n = 0;
    while (n < count) {
        if (n > 0) {
            // The separator after the previous value.
            if (*p == '\0') break;
            ++p;
        }
        if (!scanFloat(p, values ? &values[n] : nullptr)) break;
        ++n;
        if (end) *end = p;
    }
    return n;
}

const char* zavReadSubKeyword(const char* text, std::string& word, bool lowerCase) {
    word.clear();
    if (!text) return "";
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    while (*p && !zavIsArgSpace(*p) && word.size() < kZAVMaxSubKeyword) {
        word += lowerCase ? zavLowerAscii(*p) : *p;
        ++p;
    }
    return p;
}

void zavNormalizeRuleColor(float& r, float& g, float& b, float& a) {
    if (a > 1.00001f) {
        r /= 255.0f;
        g /= 255.0f;
        b /= 255.0f;
        a /= 255.0f;
    }
}

}  // namespace ZAV
