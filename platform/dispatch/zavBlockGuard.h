#pragma once
// The outermost frame of a queued block: an exception that escapes it (most
// often std::bad_alloc from a picture too large for memory) is reported in the
// error frame instead of ending the process, and the queue or loop goes on.

#include <functional>

namespace platform {

// Runs block; returns false when it threw, after logging what and where.
bool runBlockGuarded(const std::function<void()>& block, const char* where);

// Hands a block to post, which runs it on another thread, and waits until it
// has run; what the block throws is thrown again here.
void runAndWait(const std::function<void(std::function<void()>)>& post, const std::function<void()>& block);

}  // namespace platform
