// Errors of the media layer: a domain, a code and a readable message, passed around as shared immutable
// objects (null means no error).

#include "platform/media/zavMediaError.h"

namespace platform {

const char* const kMediaErrorDomain = "ZAVMediaErrorDomain";

std::string Error::description() const { return domain + " " + std::to_string(code) + ": " + message; }

ErrorPtr makeError(const std::string& domain, int code, const std::string& message) {
    return std::make_shared<const Error>(Error{domain, code, message});
}

ErrorPtr makeMediaError(MediaErrorCode code, const std::string& message) {
    return makeError(kMediaErrorDomain, code, message);
}

}  // namespace platform
