// Argument scanning shared by the keyword parsers of the effect-rule language.

#include "zavParserArgs.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <string>

#include "zavMutipleEffectFilter.h"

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

}  // namespace

int zavScanArgs(const char* text, const char* format, ...) {
    if (!text || !format) return 0;
    va_list args;
    va_start(args, format);
    const char* p = text;
    const char* f = format;
    int assigned = 0;
    bool ok = true;
    while (ok && *f) {
        if (zavIsArgSpace(*f)) {
            while (zavIsArgSpace(*f)) ++f;
            p = skipSpace(p);
            continue;
        }
        if (*f != '%') {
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
        bool suppress = false;
        if (*f == '*') suppress = true, ++f;
        size_t width = 0;
        while (isDigit(*f)) width = width * 10 + static_cast<size_t>(*f++ - '0');
        const char conv = *f ? *f++ : '\0';
        switch (conv) {
            case 'd': {
                int v = 0;
                if (!(ok = scanInt(p, &v))) break;
                if (!suppress) *va_arg(args, int*) = v, ++assigned;
                break;
            }
            case 'f': {
                float v = 0.0f;
                if (!(ok = scanFloat(p, &v))) break;
                if (!suppress) *va_arg(args, float*) = v, ++assigned;
                break;
            }
            case 'c': {
                if (*p == '\0') {
                    ok = false;
                    break;
                }
                if (!suppress) *va_arg(args, char*) = *p, ++assigned;
                ++p;
                break;
            }
            case 's': {
                p = skipSpace(p);
                if (*p == '\0') {
                    ok = false;
                    break;
                }
                if (!suppress && width == 0) {
                    ok = false;  // an unbounded word cannot be stored safely
                    break;
                }
                char* out = suppress ? nullptr : va_arg(args, char*);
                size_t n = 0;
                while (*p && !zavIsArgSpace(*p) && (width == 0 || n < width)) {
                    if (out) out[n] = *p;
                    ++n, ++p;
                }
                if (out) out[n] = '\0', ++assigned;
                break;
            }
            case '[': {
                bool table[256];
                const char* next = parseScanset(f, table);
                if (!next) {
                    ok = false;
                    break;
                }
                f = next;
                if (!suppress && width == 0) {
                    ok = false;
                    break;
                }
                char* out = suppress ? nullptr : va_arg(args, char*);
                size_t n = 0;
                while (table[static_cast<unsigned char>(*p)] && (width == 0 || n < width)) {
                    if (out) out[n] = *p;
                    ++n, ++p;
                }
                if (n == 0) {
                    ok = false;
                    break;
                }
                if (out) out[n] = '\0', ++assigned;
                break;
            }
            case 'n':
                if (!suppress) *va_arg(args, int*) = static_cast<int>(p - text);
                break;
            default:
                ok = false;
                break;
        }
    }
    va_end(args);
    return assigned;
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

ZAVImageFilterInterfaceAbstract* zavAppendFilter(ZAVImageFilterInterfaceAbstract* filter, ZAVMutipleEffectFilter* fltr) {
    if (fltr && filter) fltr->appendFilter(filter);
    return filter;
}

std::vector<ZAVRuleWordHelp> zavSubKeywordHelp(const ZAVSubKeyword* rows, size_t rowCount) {
    std::vector<ZAVRuleWordHelp> help;
    for (size_t k = 0; k < rowCount; ++k) {
        const char* arguments = rows[k].arguments;
        if (!arguments) continue;
        if (arguments == kZAVOtherSpelling && !help.empty())
            help.back().names.push_back(rows[k].word);
        else
            help.push_back({{rows[k].word}, arguments});
    }
    return help;
}

ZAVImageFilterInterfaceAbstract* zavRunSubKeyword(const ZAVSubKeyword* rows, size_t rowCount, const std::string& word,
                                                  const char* values, ZAVMutipleEffectFilter* fltr) {
    values = zavOrEmpty(values);
    const ZAVSubKeyword* row = nullptr;
    for (size_t k = 0; k < rowCount && !row; ++k)
        if (word == rows[k].word) row = &rows[k];
    if (!row) {
        ZAV_LOG_ERROR(kZAVInvalidParameters, ZAV_ECHO(values));
        return nullptr;
    }
    ZAVSubKeywordValues v;
    v.text = values;
    if (row->format) {
        if (std::strstr(row->format, "%d"))
            v.read = zavScanArgs(values, row->format, &v.i[0], &v.i[1], &v.i[2], &v.i[3], &v.i[4], &v.i[5], &v.i[6],
                                 &v.i[7], &v.i[8]);
        else
            v.read = zavScanArgs(values, row->format, &v.f[0], &v.f[1], &v.f[2], &v.f[3], &v.f[4], &v.f[5], &v.f[6],
                                 &v.f[7], &v.f[8]);
        if (v.read < row->minRead) {
            if (row->invalidMessage) ZAV_LOG_ERROR(row->invalidMessage, ZAV_ECHO(values));
            return nullptr;
        }
    }
    return zavAppendFilter(row->build(v, fltr), fltr);
}

}  // namespace ZAV
