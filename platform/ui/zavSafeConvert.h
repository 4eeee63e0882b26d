#pragma once
// Floating-point to integer conversions that are defined for every input:
// converting a double outside an int's range (or NaN) is undefined behaviour,
// so values from outside (frames, scales, tags, modes, seconds) go through these.

#include <cmath>
#include <limits>
#include <optional>

namespace platform {

// Truncates toward zero, clamped to the int range; NaN gives 0.
inline int clampToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (value <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Truncates toward zero when the result is an int; nothing for NaN, infinities
// and values out of range.
inline std::optional<int> truncatedInt(double value) {
    if (!(value > double(std::numeric_limits<int>::min()) - 1.0 && value < double(std::numeric_limits<int>::max()) + 1.0))
        return std::nullopt;
    return static_cast<int>(value);
}

// Seconds to whole milliseconds (rounded up), from 0 to maxMillis; NaN and
// negative values give 0.
inline long long secondsToMillis(double seconds, long long maxMillis) {
    if (!(seconds > 0)) return 0;
    const double ms = std::ceil(seconds * 1000.0);
    return ms >= double(maxMillis) ? maxMillis : static_cast<long long>(ms);
}

}  // namespace platform
