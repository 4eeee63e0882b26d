#pragma once
// Media times: a rational value / timescale with flags for invalid, positive and
// negative infinity and indefinite, and time ranges (start, duration).
//
// Arithmetic works in a common timescale (the least common multiple of both
// when it fits in 32 bits, else the larger one, rounding); an invalid operand
// gives an invalid result, infinities follow the usual rules (+inf + -inf and
// anything with indefinite give indefinite).

#include <cstdint>
#include <string>

namespace platform {

struct MediaTime {
    enum Flags : uint32_t {
        kValid = 1u << 0,
        kHasBeenRounded = 1u << 1,
        kPositiveInfinity = 1u << 2,
        kNegativeInfinity = 1u << 3,
        kIndefinite = 1u << 4,
    };

    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;

    // value / timescale; invalid when timescale is not positive.
    static MediaTime make(int64_t value, int32_t timescale);
    // The seconds rounded to the nearest tick of the preferred timescale; a
    // non-finite number gives indefinite (NaN) or an infinity.
    static MediaTime makeWithSeconds(double seconds, int32_t preferredTimescale);
    static MediaTime zero() { return make(0, 1); }
    static MediaTime invalid() { return MediaTime{}; }
    static MediaTime positiveInfinity() { return MediaTime{0, 0, kValid | kPositiveInfinity}; }
    static MediaTime negativeInfinity() { return MediaTime{0, 0, kValid | kNegativeInfinity}; }
    static MediaTime indefinite() { return MediaTime{0, 0, kValid | kIndefinite}; }

    bool isValid() const { return (flags & kValid) != 0; }
    bool isPositiveInfinity() const { return isValid() && (flags & kPositiveInfinity) != 0; }
    bool isNegativeInfinity() const { return isValid() && (flags & kNegativeInfinity) != 0; }
    bool isIndefinite() const { return isValid() && (flags & kIndefinite) != 0; }
    // Valid and neither infinite nor indefinite.
    bool isNumeric() const {
        return isValid() && (flags & (kPositiveInfinity | kNegativeInfinity | kIndefinite)) == 0;
    }

    // NaN for invalid and indefinite, +/-infinity for the infinities.
    double seconds() const;
    // The same instant in another timescale, rounded half away from zero.
    MediaTime convertScale(int32_t newTimescale) const;
    // "{value/timescale = seconds}", "{INVALID}", "{+INFINITY}", "{-INFINITY}", "{INDEFINITE}".
    std::string description() const;
};

// -1, 0 or 1. Order: invalid < -inf < numbers < +inf < indefinite (the platform's order).
int compare(const MediaTime& a, const MediaTime& b);
MediaTime add(const MediaTime& a, const MediaTime& b);
MediaTime subtract(const MediaTime& a, const MediaTime& b);
MediaTime multiplyByFloat64(const MediaTime& t, double multiplier);
MediaTime minimum(const MediaTime& a, const MediaTime& b);
MediaTime maximum(const MediaTime& a, const MediaTime& b);

inline MediaTime operator+(const MediaTime& a, const MediaTime& b) { return add(a, b); }
inline MediaTime operator-(const MediaTime& a, const MediaTime& b) { return subtract(a, b); }
inline bool operator==(const MediaTime& a, const MediaTime& b) { return compare(a, b) == 0; }
inline bool operator!=(const MediaTime& a, const MediaTime& b) { return compare(a, b) != 0; }
inline bool operator<(const MediaTime& a, const MediaTime& b) { return compare(a, b) < 0; }
inline bool operator<=(const MediaTime& a, const MediaTime& b) { return compare(a, b) <= 0; }
inline bool operator>(const MediaTime& a, const MediaTime& b) { return compare(a, b) > 0; }
inline bool operator>=(const MediaTime& a, const MediaTime& b) { return compare(a, b) >= 0; }

struct MediaTimeRange {
    MediaTime start;
    MediaTime duration;

    static MediaTimeRange make(MediaTime start, MediaTime duration) { return {start, duration}; }
    static MediaTimeRange fromStartToEnd(MediaTime start, MediaTime end) { return {start, subtract(end, start)}; }
    static MediaTimeRange zero() { return {MediaTime::zero(), MediaTime::zero()}; }
    static MediaTimeRange invalid() { return {}; }

    // Both times valid and the duration numeric and not negative (or +infinity).
    bool isValid() const;
    bool isEmpty() const;
    MediaTime end() const { return add(start, duration); }
    std::string description() const;
};

inline bool operator==(const MediaTimeRange& a, const MediaTimeRange& b) {
    return a.start == b.start && a.duration == b.duration;
}

}  // namespace platform
