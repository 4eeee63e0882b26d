// The outermost frame of a queued block: an exception that escapes it (most often std::bad_alloc from a
// picture too large for memory) is reported in the error frame instead of ending the process, and the queue
// or loop goes on.

#include "platform/dispatch/zavBlockGuard.h"

#include <future>

#include <exception>
#include <new>

#include "source/common/zavLog.h"

namespace platform {

bool runBlockGuarded(const std::function<void()>& block, const char* where) {
    try {
        if (block) block();
        return true;
    } catch (const std::bad_alloc&) {
        ZAV_LOG_ERROR("%s: a block ran out of memory and was abandoned", where);
    } catch (const std::exception& e) {
        ZAV_LOG_ERROR("%s: a block failed and was abandoned: %s", where, e.what());
    } catch (...) {
        ZAV_LOG_ERROR("%s: a block failed and was abandoned", where);
    }
    return false;
}

void runAndWait(const std::function<void(std::function<void()>)>& post, const std::function<void()>& block) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    post([&block, &done] {
        try {
            block();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

}  // namespace platform
