// Source strings and the cache-file clock shared by the host's views.

#include "host/zavHostSources.h"

#include <chrono>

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

double zavAbsoluteTimeNow() {
    const double unix = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return unix - 978307200.0;
}

}  // namespace ZAV
