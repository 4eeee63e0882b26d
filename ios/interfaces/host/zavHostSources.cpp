// Source strings, save targets and the cache-file clock shared by the host's views.

#include "host/zavHostSources.h"

#include <chrono>

#include "zavOutputFiles.h"

namespace ZAV {

std::string zavRemoveFileScheme(const std::string& text) {
    std::string out = text;
    const std::string scheme = "file://";
    for (size_t pos = out.find(scheme); pos != std::string::npos; pos = out.find(scheme, pos)) out.erase(pos, scheme.size());
    return out;
}

ZAVImageSource zavParseImageSource(const std::string& source) {
    ZAVImageSource s;
    // A "file://" URL or an absolute path is a file; anything else names a photo-library asset.
    if ((!source.empty() && source[0] == '/') || source.rfind("file://", 0) == 0) {
        s.isFile = true;
        s.path = zavRemoveFileScheme(source);
        return s;
    }
    const size_t sep = source.rfind("://");
    s.identifier = sep == std::string::npos ? source : source.substr(sep + 3);
    return s;
}

std::string zavSaveTargetPath(const std::string& target, std::string* why) {
    std::string path = target.rfind("file://", 0) == 0 ? target.substr(7) : target;
    if (path.empty() || path[0] != '/' || path.back() == '/') {
        if (why) *why = "a file URL or an absolute file path is needed";
        return {};
    }
    // Only a regular file (or one a link names) is replaced, and only by the finished output.
    std::string resolved;
    if (!platform::resolveOutputTarget(path, resolved, why)) return {};
    return path;
}

double zavAbsoluteTimeNow() {
    const double unix = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return unix - 978307200.0;
}

}  // namespace ZAV
