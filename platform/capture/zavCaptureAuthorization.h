#pragma once
// Camera and microphone permission of the stand-in: a status per media type and
// a request that asks the "user" (whose answer a test or the app sets) when the
// status is not determined yet. Answers arrive on a global queue.

#include <functional>

#include "platform/capture/zavCaptureDevice.h"

namespace platform {

enum class AuthorizationStatus : int { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

class CaptureAuthorization {
public:
    static AuthorizationStatus status(CaptureMediaType type);
    static void setStatus(CaptureMediaType type, AuthorizationStatus status);
    // What the user answers to the next requests (granted by default).
    static void setUserAnswer(CaptureMediaType type, bool granted);
    // Not determined: the user answers, the status becomes authorized or denied and
    // the completion gets the answer. Otherwise the completion gets whether the
    // status is authorized. Always called on a global queue, never inline.
    static void requestAccess(CaptureMediaType type, std::function<void(bool granted)> completion);
    // Authorized for both, user answers granted.
    static void reset();
};

}  // namespace platform
