#include "zavViewAnimation.h"

#include "zavMainLoop.h"

namespace platform {

void animateViews(double duration, const std::function<void()>& changes, std::function<void(bool)> completion) {
    if (changes) changes();
    if (!completion) return;
    MainLoop::main().postAfter(duration > 0 ? duration : 0.0, [completion = std::move(completion)] { completion(true); });
}

}  // namespace platform
