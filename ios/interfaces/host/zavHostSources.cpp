// Source strings, save targets and the cache-file clock shared by the host's views.

#include "ios/interfaces/host/zavHostSources.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "platform/files/zavOutputFiles.h"
#include "platform/host/zavApplicationInputs.h"

namespace ZAV {

std::string zavHostFilePath(const std::string& text, ZAVHostPathRule rule, std::string* why) {
    const std::string scheme = "file://";
    std::string path = text;
    if (rule == ZAVHostPathRule::Source) {
        for (size_t pos = path.find(scheme); pos != std::string::npos; pos = path.find(scheme, pos))
            path.erase(pos, scheme.size());
        return path;
    }
    if (path.rfind(scheme, 0) == 0) path.erase(0, scheme.size());
    if (path.empty() || path[0] != '/' || path.back() == '/') {
        if (why) *why = "a file URL or an absolute file path is needed";
        return {};
    }
    return path;
}

ZAVImageSource zavParseImageSource(const std::string& source) {
    ZAVImageSource s;
    // A "file://" URL or an absolute path is a file; anything else names a photo-library asset.
    if ((!source.empty() && source[0] == '/') || source.rfind("file://", 0) == 0) {
        s.isFile = true;
        s.path = zavHostFilePath(source, ZAVHostPathRule::Source);
        return s;
    }
    const size_t sep = source.rfind("://");
    s.identifier = sep == std::string::npos ? source : source.substr(sep + 3);
    return s;
}

std::string zavForeignScheme(const std::string& source) {
    const size_t sep = source.find("://");
    if (sep == std::string::npos || (!source.empty() && source[0] == '/')) return {};
    const std::string scheme = source.substr(0, sep);
    if (scheme == "file" || scheme == "ph" || scheme == "assets-library") return {};
    return scheme;
}

std::string zavSaveTargetPath(const std::string& target, std::string* why) {
    const std::string path = zavHostFilePath(target, ZAVHostPathRule::SaveTarget, why);
    if (path.empty()) return {};
    // Only a regular file (or one a link names) is replaced, and only by the finished output,
    // which is made beside it: a folder where no file can be made is refused now, before any
    // work (a movie's whole re-encode) is done for it. The trial file goes at once.
    std::string resolved;
    if (!platform::resolveOutputTarget(path, resolved, why)) return {};
    // Nothing the app reads from (a view's picture or movie, the script, the library) is replaced.
    if (!platform::outputIsNotAnApplicationInput(path, why)) return {};
    std::string error;
    auto trial = platform::OutputFile::create(path, &error);
    if (!trial) {
        if (error.rfind(path + ": ", 0) == 0) error.erase(0, path.size() + 2);
        const size_t slash = resolved.find_last_of('/');
        const std::string folder = slash == 0 ? "/" : resolved.substr(0, slash);
        if (why) *why = "no file can be made in the folder " + folder + ": " + error;
        return {};
    }
    trial->discard();
    return path;
}

double zavAbsoluteTimeNow() {
    const double unix = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return unix - 978307200.0;
}

double zavCacheFileTime() {
    static std::mutex mutex;
    static long long last = 0;
    const long long now = std::llround(zavAbsoluteTimeNow() * 1e6);
    std::lock_guard<std::mutex> lock(mutex);
    last = std::max(now, last + 1);
    return double(last) / 1e6;
}

}  // namespace ZAV
