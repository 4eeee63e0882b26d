// File operations of the media layer: existence, removal, moving (a rename, or a copy to a temporary name
// beside the target then a rename when the two paths lie on different file systems), private temporary
// places.

#include "zavFileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "zavLog.h"

namespace platform {

namespace {

// A null error pointer means the caller wants no details; the return value still reports the
// failure.
void setError(ErrorPtr* error, MediaErrorCode code, const std::string& message) {
    if (error) *error = makeMediaError(code, message);
}

// Everything before the last slash: "a/b.mp4" gives "a", "/b.mp4" gives "/" and a bare "b.mp4"
// gives ".", so the result can always be joined with "/".
std::string dirName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies from into a new private file beside to, then renames it onto to.
bool copyThenRename(const std::string& from, const std::string& to, ErrorPtr* error) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        setError(error, kMediaErrorFileNotFound, "cannot open " + from + ": " + std::strerror(errno));
        return false;
    }
    const std::string temp = makeTemporaryFileBeside(to);
    if (temp.empty()) {
        ::close(in);
        setError(error, kMediaErrorWriteFailed, "cannot create a file beside " + to);
        return false;
    }
    const int out = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = out >= 0;
    // Copies in 64 KiB chunks: an interrupted read or write is retried, a short write continues
    // from where it stopped, and a write of zero bytes counts as a failure.
    char buf[1 << 16];
    while (ok) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        for (ssize_t off = 0; ok && off < n;) {
            const ssize_t w = ::write(out, buf + off, size_t(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ok = false;
            else off += w;
        }
    }
    // The data reaches the disk before the new name is linked, so the destination never shows
    // contents still unwritten.
    if (out >= 0 && ::fsync(out) != 0) ok = false;
    if (out >= 0 && ::close(out) != 0) ok = false;
    ::close(in);
    // link() refuses an existing target, so a file that appeared meanwhile is kept.
    if (ok && ::link(temp.c_str(), to.c_str()) != 0) ok = false;
    // errno is taken before the unlink below can change it, so the message names the step that
    // failed. On success the copy lives on under the destination through the hard link, so
    // dropping the temporary name keeps it.
    const int savedErrno = errno;
    ::unlink(temp.c_str());
    if (!ok) {
        setError(error, savedErrno == EEXIST ? kMediaErrorFileExists : kMediaErrorWriteFailed,
                 "cannot copy " + from + " to " + to + ": " + std::strerror(savedErrno));
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

}  // namespace

bool fileExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool removeFile(const std::string& path, ErrorPtr* error) {
    if (path.empty()) return true;
    // A file that is already missing counts as removed.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    setError(error, kMediaErrorWriteFailed, "cannot remove " + path + ": " + std::strerror(errno));
    return false;
}

bool moveFile(const std::string& from, const std::string& to, ErrorPtr* error) {
    struct stat st;
    // lstat is used at both ends, so a dangling symbolic link counts as present, and one at the
    // destination blocks the move.
    if (::lstat(from.c_str(), &st) != 0) {
        setError(error, kMediaErrorFileNotFound, "no file at " + from);
        return false;
    }
    if (::lstat(to.c_str(), &st) == 0) {
        setError(error, kMediaErrorFileExists, "a file exists at " + to);
        return false;
    }
    // renameat2(RENAME_NOREPLACE) where available; link + unlink keeps the same guarantee.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    // EEXIST here means something appeared at the destination after the check above.
    if (errno == EEXIST) {
        setError(error, kMediaErrorFileExists, "a file exists at " + to);
        return false;
    }
    // A hard link cannot cross file systems, so the content is copied instead.
    if (errno == EXDEV) return copyThenRename(from, to, error);
    // File systems without hard links: a plain rename after the test above.
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno == EXDEV) return copyThenRename(from, to, error);
    setError(error, kMediaErrorWriteFailed, "cannot move " + from + " to " + to + ": " + std::strerror(errno));
    return false;
}

// Example: for "/data/new.mp4" that does not exist yet, "/data" is resolved and "new.mp4"
// appended; a directory resolving to "/" gets no second slash.
std::string realPath(const std::string& path) {
    if (path.empty()) return {};
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    const std::string dir = dirName(path);
    if (!::realpath(dir.c_str(), buf)) return {};
    std::string r = buf;
    if (r != "/") r += "/";
    return r + baseName(path);
}

// Device and inode match two names of one file, hard links included; when either is missing the
// real paths are compared, and two unresolvable paths never match.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    const std::string ra = realPath(a), rb = realPath(b);
    return !ra.empty() && ra == rb;
}

std::string makeTemporaryFileBeside(const std::string& target, const std::string& suffix) {
    if (target.empty()) return {};
    // Example: target "/d/movie.mp4" with suffix ".part" gives "/d/.movie.mp4.XXXXXX.part";
    // mkstemps replaces the six X characters and, told the suffix length, leaves the suffix in
    // place.
    std::string name = dirName(target) + "/." + baseName(target) + ".XXXXXX" + suffix;
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    const int fd = ::mkstemps(buf.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return {};
    ::close(fd);
    // Only the name is returned: the descriptor is closed and the empty file stays on disk for the
    // caller.
    return std::string(buf.data());
}

std::string privateTemporaryDirectory() {
    static std::mutex mutex;
    static std::string dir;
    std::lock_guard<std::mutex> lock(mutex);
    // Made once per process and reused while it exists; if it was removed, a new one is made.
    if (!dir.empty() && fileExists(dir)) return dir;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zav.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        ZAV_LOG_ERROR("cannot make a private temporary directory: %s", std::strerror(errno));
        return {};
    }
    dir = buf.data();
    return dir;
}

}  // namespace platform
