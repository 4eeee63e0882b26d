#pragma once
// Errors of the media layer: a domain, a code and a readable message, passed
// around as shared immutable objects (null means no error).

#include <memory>
#include <string>

namespace platform {

struct Error {
    std::string domain;
    int code = 0;
    std::string message;

    // "domain code: message".
    std::string description() const;
};

using ErrorPtr = std::shared_ptr<const Error>;

ErrorPtr makeError(const std::string& domain, int code, const std::string& message);

// The media layer's domain and codes.
extern const char* const kMediaErrorDomain;  // "ZAVMediaErrorDomain"

enum MediaErrorCode : int {
    kMediaErrorUnknown = -11800,
    kMediaErrorFileNotFound = -11801,
    kMediaErrorFileFormatNotRecognized = -11802,
    kMediaErrorNoSuchTrack = -11803,
    kMediaErrorDecodeFailed = -11804,
    kMediaErrorEncoderNotFound = -11805,
    kMediaErrorEncodeFailed = -11806,
    kMediaErrorInvalidArgument = -11807,
    kMediaErrorCancelled = -11808,
    kMediaErrorUnknownPreset = -11809,
    kMediaErrorWriteFailed = -11810,
    kMediaErrorFileExists = -11811,
    kMediaErrorInvalidState = -11812,
    kMediaErrorKeyNotLoaded = -11813,
};

ErrorPtr makeMediaError(MediaErrorCode code, const std::string& message);

}  // namespace platform
