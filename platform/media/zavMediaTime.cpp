// Media times: a rational value / timescale with flags for invalid, positive and negative infinity and
// indefinite, and time ranges (start, duration).

#include "platform/media/zavMediaTime.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

namespace platform {

namespace {

// Rounds value x num / den half away from zero; false on overflow.
bool rescale(int64_t value, int64_t num, int64_t den, int64_t& out, bool& rounded) {
    // The product is formed in 128 bits, so it cannot overflow for 64-bit inputs. Division
    // truncates toward zero, and when twice the remainder reaches the divisor, q steps one further
    // from zero. For example, 5 x 1 / 2 gives q 2 and r 1, so q becomes 3; -5 gives -3. rounded is
    // only ever set, never cleared, so callers can seed it with earlier flags.
    __int128 p = static_cast<__int128>(value) * num;
    __int128 q = p / den;
    __int128 r = p % den;
    if (r != 0) {
        rounded = true;
        __int128 twice = r * 2;
        if (twice < 0) twice = -twice;
        __int128 d = den < 0 ? -static_cast<__int128>(den) : den;
        if (twice >= d) q += ((p < 0) != (den < 0)) ? -1 : 1;
    }
    // On overflow it returns false and leaves out untouched.
    if (q > std::numeric_limits<int64_t>::max() || q < std::numeric_limits<int64_t>::min()) return false;
    out = static_cast<int64_t>(q);
    return true;
}

// Timescales 48000 and 44100 meet at 7056000, and both values convert exactly. When the least
// common multiple passes 32 bits, the larger scale is used and the other value is rounded by
// rescale.
int32_t commonScale(int32_t a, int32_t b) {
    const int64_t l = std::lcm<int64_t>(a, b);
    if (l > 0 && l <= std::numeric_limits<int32_t>::max()) return static_cast<int32_t>(l);
    return std::max(a, b);
}

// Ranks give compare's order. Only rank 2, a numeric time, is ever compared by value.
int rank(const MediaTime& t) {
    if (!t.isValid()) return 0;
    if (t.isNegativeInfinity()) return 1;
    if (t.isPositiveInfinity()) return 3;
    if (t.isIndefinite()) return 4;
    return 2;
}

// Invalid is tested before indefinite, so invalid wins. For subtraction, b's infinity flips sign:
// +inf - +inf meets opposite signs and gives indefinite, while +inf - 5 gives +inf.
MediaTime addOrSubtract(const MediaTime& a, const MediaTime& b, bool subtract) {
    if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
    if (a.isIndefinite() || b.isIndefinite()) return MediaTime::indefinite();
    // Sign of each operand's infinity as it enters the sum.
    const int ia = a.isPositiveInfinity() ? 1 : a.isNegativeInfinity() ? -1 : 0;
    int ib = b.isPositiveInfinity() ? 1 : b.isNegativeInfinity() ? -1 : 0;
    if (subtract) ib = -ib;
    if (ia != 0 || ib != 0) {
        if (ia != 0 && ib != 0 && ia != ib) return MediaTime::indefinite();
        return (ia + ib) > 0 ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
    }
    const int32_t ts = commonScale(a.timescale, b.timescale);
    int64_t va = 0, vb = 0;
    // The result is flagged rounded if either operand was, or if either rescale rounds.
    bool rounded = ((a.flags | b.flags) & MediaTime::kHasBeenRounded) != 0;
    if (!rescale(a.value, ts, a.timescale, va, rounded) || !rescale(b.value, ts, b.timescale, vb, rounded))
        return MediaTime::invalid();
    __int128 sum = subtract ? static_cast<__int128>(va) - vb : static_cast<__int128>(va) + vb;
    // An overflowing sum becomes an infinity of its sign, whereas a failed rescale gives invalid.
    if (sum > std::numeric_limits<int64_t>::max()) return MediaTime::positiveInfinity();
    if (sum < std::numeric_limits<int64_t>::min()) return MediaTime::negativeInfinity();
    MediaTime r = MediaTime::make(static_cast<int64_t>(sum), ts);
    if (rounded) r.flags |= MediaTime::kHasBeenRounded;
    return r;
}

}  // namespace

MediaTime MediaTime::make(int64_t value, int32_t timescale) {
    if (timescale <= 0) return invalid();
    return MediaTime{value, timescale, kValid};
}

MediaTime MediaTime::makeWithSeconds(double seconds, int32_t preferredTimescale) {
    if (std::isnan(seconds)) return indefinite();
    if (std::isinf(seconds)) return seconds > 0 ? positiveInfinity() : negativeInfinity();
    if (preferredTimescale <= 0) return invalid();
    // The thresholds sit just under the int64 limit, so the cast stays in range; anything larger
    // becomes an infinity. The rounded flag is set whenever the long double product was not
    // already whole.
    const long double v = std::roundl(static_cast<long double>(seconds) * preferredTimescale);
    if (v >= 9.2e18L) return positiveInfinity();
    if (v <= -9.2e18L) return negativeInfinity();
    MediaTime t = make(static_cast<int64_t>(v), preferredTimescale);
    if (static_cast<long double>(seconds) * preferredTimescale != v) t.flags |= kHasBeenRounded;
    return t;
}

double MediaTime::seconds() const {
    if (!isValid() || isIndefinite()) return std::numeric_limits<double>::quiet_NaN();
    if (isPositiveInfinity()) return std::numeric_limits<double>::infinity();
    if (isNegativeInfinity()) return -std::numeric_limits<double>::infinity();
    return static_cast<double>(value) / static_cast<double>(timescale);
}

// Non-numeric times come back unchanged, even when the new timescale is not positive. Example:
// 1001/30000 to 600 is 600600 / 30000, which is 20 remainder 600; that rounds to 20 and is flagged
// rounded.
MediaTime MediaTime::convertScale(int32_t newTimescale) const {
    if (!isNumeric()) return *this;
    if (newTimescale <= 0) return invalid();
    if (newTimescale == timescale) return *this;
    int64_t v = 0;
    bool rounded = (flags & kHasBeenRounded) != 0;
    if (!rescale(value, newTimescale, timescale, v, rounded)) return value > 0 ? positiveInfinity() : negativeInfinity();
    MediaTime t = make(v, newTimescale);
    if (rounded) t.flags |= kHasBeenRounded;
    return t;
}

std::string MediaTime::description() const {
    if (!isValid()) return "{INVALID}";
    if (isIndefinite()) return "{INDEFINITE}";
    if (isPositiveInfinity()) return "{+INFINITY}";
    if (isNegativeInfinity()) return "{-INFINITY}";
    char buf[96];
    std::snprintf(buf, sizeof buf, "{%" PRId64 "/%d = %.3f}", value, timescale, seconds());
    return buf;
}

int compare(const MediaTime& a, const MediaTime& b) {
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra != 2) return 0;
    // Cross-multiplying in 128 bits makes 1/2 equal 300/600 without any rescaling.
    const __int128 l = static_cast<__int128>(a.value) * b.timescale;
    const __int128 r = static_cast<__int128>(b.value) * a.timescale;
    return l < r ? -1 : (l > r ? 1 : 0);
}

MediaTime add(const MediaTime& a, const MediaTime& b) { return addOrSubtract(a, b, false); }
MediaTime subtract(const MediaTime& a, const MediaTime& b) { return addOrSubtract(a, b, true); }

// An infinity times 0 gives indefinite, and -inf times a negative number gives +inf. A numeric
// time goes through double seconds and keeps its timescale, but its earlier rounded flag is not
// carried over.
MediaTime multiplyByFloat64(const MediaTime& t, double multiplier) {
    if (!t.isValid()) return t;
    if (std::isnan(multiplier)) return MediaTime::indefinite();
    if (!t.isNumeric()) {
        if (t.isIndefinite() || multiplier == 0) return MediaTime::indefinite();
        const bool positive = t.isPositiveInfinity() == (multiplier > 0);
        return positive ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
    }
    return MediaTime::makeWithSeconds(t.seconds() * multiplier, t.timescale);
}

// An invalid operand yields the other one, unlike add. On a tie, a is returned.
MediaTime minimum(const MediaTime& a, const MediaTime& b) {
    if (!a.isValid()) return b;
    if (!b.isValid()) return a;
    return compare(a, b) <= 0 ? a : b;
}

MediaTime maximum(const MediaTime& a, const MediaTime& b) {
    if (!a.isValid()) return b;
    if (!b.isValid()) return a;
    return compare(a, b) >= 0 ? a : b;
}

// Start must be numeric. Of the durations, only +infinity and non-negative numbers pass.
bool MediaTimeRange::isValid() const {
    if (!start.isNumeric() || !duration.isValid()) return false;
    if (duration.isPositiveInfinity()) return true;
    return duration.isNumeric() && duration.value >= 0;
}

// A +infinity duration is never empty.
bool MediaTimeRange::isEmpty() const { return isValid() && duration.isNumeric() && duration.value == 0; }

std::string MediaTimeRange::description() const {
    return "{start " + start.description() + ", duration " + duration.description() + "}";
}

}  // namespace platform
