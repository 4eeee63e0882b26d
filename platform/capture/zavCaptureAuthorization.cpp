// Camera and microphone permission of the stand-in: a status per media type and a request that asks the
// "user" (whose answer a test or the app sets) when the status is not determined yet.

#include "platform/capture/zavCaptureAuthorization.h"

#include <mutex>

#include "platform/dispatch/zavSerialQueue.h"

namespace platform {

namespace {
struct State {
    std::mutex mutex;
    AuthorizationStatus status[2] = {AuthorizationStatus::Authorized, AuthorizationStatus::Authorized};
    bool answer[2] = {true, true};
};
State& state() {
    static State s;
    return s;
}
int index(CaptureMediaType type) { return type == CaptureMediaType::Video ? 0 : 1; }
}  // namespace

AuthorizationStatus CaptureAuthorization::status(CaptureMediaType type) {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().status[index(type)];
}

void CaptureAuthorization::setStatus(CaptureMediaType type, AuthorizationStatus status) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().status[index(type)] = status;
}

void CaptureAuthorization::setUserAnswer(CaptureMediaType type, bool granted) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().answer[index(type)] = granted;
}

void CaptureAuthorization::requestAccess(CaptureMediaType type, std::function<void(bool)> completion) {
    bool granted;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        AuthorizationStatus& s = state().status[index(type)];
        if (s == AuthorizationStatus::NotDetermined)
            s = state().answer[index(type)] ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
        granted = s == AuthorizationStatus::Authorized;
    }
    if (!completion) return;
    globalQueue(QueuePriority::Default).async([completion = std::move(completion), granted] { completion(granted); });
}

void CaptureAuthorization::reset() {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().status[0] = state().status[1] = AuthorizationStatus::Authorized;
    state().answer[0] = state().answer[1] = true;
}

}  // namespace platform
