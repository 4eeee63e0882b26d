#pragma once
// The outermost frame of a queued block: an exception that escapes it (most
// often std::bad_alloc from a picture too large for memory) is reported in the
// error frame instead of ending the process, and the queue or loop goes on.

#include <functional>

namespace platform {

// Runs block; returns false when it threw, after logging what and where.
bool runBlockGuarded(const std::function<void()>& block, const char* where);

}  // namespace platform
