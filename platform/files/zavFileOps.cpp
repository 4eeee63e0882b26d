// File operations: existence, removal, moving (a rename, or a copy to a temporary name beside the target
// then a rename when the two paths lie on different file systems), reading a file whole, private
// temporary places.

#include "platform/files/zavFileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "source/common/zavLog.h"
#include "platform/files/zavTemporaryFiles.h"

namespace platform {

namespace {

void setText(std::string* error, const std::string& text) {
    if (error) *error = text;
}

void fail(FileFailure* failure, FileFailure::Kind kind, const std::string& reason) {
    if (failure) *failure = FileFailure{kind, reason};
}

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

// Copies from into a new private file beside to, then links it at to (which
// refuses an existing file, so one that appeared meanwhile is kept). The copy is
// unnamed until then where the file system allows: a kill leaves nothing.
bool copyThenRename(const std::string& from, const std::string& to, FileFailure* failure) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        fail(failure, FileFailure::kNotFound, "cannot open " + from + ": " + std::strerror(errno));
        return false;
    }
    std::string temp;
    int out = createUnnamedBeside(to);
    if (out < 0) out = createTemporaryBeside(to, temp);
    if (out < 0) {
        ::close(in);
        fail(failure, FileFailure::kWriteFailed, "cannot create a file beside " + to + ": " + std::strerror(errno));
        return false;
    }
    bool ok = true;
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
    ::close(in);
    if (ok && ::fchmod(out, newFileMode()) != 0) ok = false;
    if (ok && ::fsync(out) != 0) ok = false;
    // The copy stays open (so locked, and an unnamed one in being) until it is at to.
    if (ok) {
        const std::string proc = "/proc/self/fd/" + std::to_string(out);
        ok = temp.empty() ? ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0
                          : ::link(temp.c_str(), to.c_str()) == 0;
    }
    const int savedErrno = errno;
    if (!temp.empty()) {
        ::unlink(temp.c_str());
        unregisterTemporary(temp);
    }
    ::close(out);  // synced above: nothing is left to fail here
    if (!ok) {
        fail(failure, savedErrno == EEXIST ? FileFailure::kExists : FileFailure::kWriteFailed,
             "cannot copy " + from + " to " + to + ": " + std::strerror(savedErrno));
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

}  // namespace

bool pathHoldsNul(const std::string& path, std::string* error) {
    if (path.find('\0') == std::string::npos) return false;
    std::string shown;
    for (const char c : path) shown += c == '\0' ? std::string("\\u0000") : std::string(1, c);
    setText(error, shown + ": the path holds a NUL character");
    return true;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return !path.empty() && !pathHoldsNul(path) && ::stat(path.c_str(), &st) == 0;
}

bool removeFile(const std::string& path, FileFailure* failure) {
    if (path.empty()) return true;
    if (std::string why; pathHoldsNul(path, &why)) {
        fail(failure, FileFailure::kWriteFailed, "cannot remove " + why);
        return false;
    }
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    fail(failure, FileFailure::kWriteFailed, "cannot remove " + path + ": " + std::strerror(errno));
    return false;
}

bool moveFile(const std::string& from, const std::string& to, FileFailure* failure) {
    if (std::string why; pathHoldsNul(from, &why) || pathHoldsNul(to, &why)) {
        fail(failure, FileFailure::kWriteFailed, "cannot move " + why);
        return false;
    }
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) {
        fail(failure, FileFailure::kNotFound, "no file at " + from);
        return false;
    }
    if (::lstat(to.c_str(), &st) == 0) {
        fail(failure, FileFailure::kExists, "a file exists at " + to);
        return false;
    }
    // renameat2(RENAME_NOREPLACE) where available; link + unlink keeps the same guarantee.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) {
        fail(failure, FileFailure::kExists, "a file exists at " + to);
        return false;
    }
    if (errno == EXDEV) return copyThenRename(from, to, failure);
    // File systems without hard links: a plain rename after the test above.
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno == EXDEV) return copyThenRename(from, to, failure);
    fail(failure, FileFailure::kWriteFailed, "cannot move " + from + " to " + to + ": " + std::strerror(errno));
    return false;
}

namespace {

std::atomic<size_t> g_maxReadFileBytes{size_t(512) * 1024 * 1024};

}  // namespace

size_t maxReadFileBytes() { return g_maxReadFileBytes.load(); }
void setMaxReadFileBytes(size_t bytes) { g_maxReadFileBytes.store(bytes); }

bool readFile(const std::string& path, std::vector<uint8_t>& out, std::string* error) {
    if (pathHoldsNul(path, error)) return false;
    // O_NONBLOCK: opening a FIFO must not wait for a writer; regular files ignore it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        setText(error, path + ": " + std::strerror(errno));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        setText(error, path + ": not a regular file");
        return false;
    }
    const size_t cap = maxReadFileBytes();
    auto tooLarge = [&] {
        ::close(fd);
        setText(error, path + ": larger than the " + std::to_string(cap) + " bytes a file may have here");
        return false;
    };
    if (static_cast<unsigned long long>(st.st_size) > cap) return tooLarge();
    out.clear();
    out.reserve(static_cast<size_t>(st.st_size));
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            setText(error, path + ": " + std::strerror(errno));
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        if (out.size() + size_t(n) > cap) {  // grew while being read
            out.clear();
            return tooLarge();
        }
        out.insert(out.end(), chunk, chunk + n);
    }
    ::close(fd);
    return true;
}

std::string realPath(const std::string& path) {
    if (path.empty() || pathHoldsNul(path)) return {};
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    const std::string dir = dirName(path);
    if (!::realpath(dir.c_str(), buf)) return {};
    std::string r = buf;
    if (r != "/") r += "/";
    return r + baseName(path);
}

bool sameFile(const std::string& a, const std::string& b) {
    // Cut short at its NUL, such a path would seem to name another file.
    if (pathHoldsNul(a) || pathHoldsNul(b)) return false;
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    const std::string ra = realPath(a), rb = realPath(b);
    return !ra.empty() && ra == rb;
}

std::string makeTemporaryFileBeside(const std::string& target, const std::string& suffix) {
    if (target.empty()) return {};
    std::string name = dirName(target) + "/." + baseName(target) + ".XXXXXX" + suffix;
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    const int fd = ::mkstemps(buf.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return {};
    ::close(fd);
    return std::string(buf.data());
}

namespace {

constexpr const char* kPrivatePrefix = "zav.";

// The process's private temporary directory: made on first use, registered for
// removal on SIGTERM/SIGINT, removed with what it holds when the process exits.
struct PrivateTemporaryDirectory {
    std::mutex mutex;
    std::string base;
    std::string dir;
    pid_t owner = 0;
    ~PrivateTemporaryDirectory() {
        // A forked child that exits leaves its parent's directory alone.
        if (dir.empty() || owner != ::getpid()) return;
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

PrivateTemporaryDirectory& privateDirectory() {
    static PrivateTemporaryDirectory holder;
    return holder;
}

std::string baseLocked(const PrivateTemporaryDirectory& p) {
    const char* env = std::getenv("TMPDIR");
    return !p.base.empty() ? p.base : std::string(env && *env ? env : "/tmp");
}

}  // namespace

void setTemporaryDirectoryBase(const std::string& base) {
    {
        PrivateTemporaryDirectory& p = privateDirectory();
        std::lock_guard<std::mutex> lock(p.mutex);
        p.base = base;
    }
    // What killed runs left there goes now, even if this run never makes a private directory.
    removeStalePrivateDirectories();
}

void removeStalePrivateDirectories() {
    PrivateTemporaryDirectory& p = privateDirectory();
    std::lock_guard<std::mutex> lock(p.mutex);
    removeStaleTemporaryDirectories(baseLocked(p) + "/" + kPrivatePrefix);
}

std::string privateTemporaryDirectory() {
    PrivateTemporaryDirectory& p = privateDirectory();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!p.dir.empty() && fileExists(p.dir)) return p.dir;
    const std::string base = baseLocked(p);
    const std::string made = createTemporaryDirectory(base + "/" + kPrivatePrefix);
    if (made.empty()) {
        ZAV_LOG_ERROR("cannot make a private temporary directory in %s: %s", base.c_str(), std::strerror(errno));
        return {};
    }
    if (!p.dir.empty()) unregisterTemporary(p.dir);
    p.dir = made;
    p.owner = ::getpid();
    return p.dir;
}

namespace {

// Names handed out by privateTemporaryFile and not released yet.
std::mutex g_namesMutex;
std::set<std::string>& namesInUse() {
    static std::set<std::string>* names = new std::set<std::string>;
    return *names;
}

}  // namespace

std::string privateTemporaryFile(const std::string& prefix, const std::string& suffix) {
    const std::string dir = privateTemporaryDirectory();
    if (dir.empty()) return {};
    std::lock_guard<std::mutex> lock(g_namesMutex);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = dir + "/" + prefix + std::to_string(std::rand()) + suffix;
        struct stat st;
        if (namesInUse().count(name) || ::lstat(name.c_str(), &st) == 0) continue;
        namesInUse().insert(name);
        registerTemporary(name);
        return name;
    }
    return {};
}

void releasePrivateTemporaryFile(const std::string& path) {
    if (path.empty()) return;
    ::unlink(path.c_str());
    unregisterTemporary(path);
    std::lock_guard<std::mutex> lock(g_namesMutex);
    namesInUse().erase(path);
}

bool RunDirectory::make(const std::string& path, std::string* error) {
    keep();
    if (pathHoldsNul(path, error)) return false;
    std::error_code ec;
    std::filesystem::path deepest = std::filesystem::absolute(path, ec);
    if (!ec && !deepest.has_filename()) deepest = deepest.parent_path();
    // The levels that are not there yet, the outermost first.
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path p = deepest; !ec && !p.empty(); p = p.parent_path()) {
        struct stat st;
        if (::lstat(p.c_str(), &st) == 0 || p == p.parent_path()) break;
        missing.insert(missing.begin(), p);
    }
    for (size_t i = 0; i < missing.size(); ++i) {
        const std::string level = missing[i].string();
        if (makeRegisteredDirectory(level, i + 1 == missing.size())) {
            m_made.push_back(level);
        } else if (errno != EEXIST) {
            setText(error, path + ": " + std::strerror(errno));
            remove();
            return false;
        }
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        setText(error, path + ": not a directory");
        remove();
        return false;
    }
    return true;
}

void RunDirectory::keep() {
    for (const std::string& made : m_made) unregisterTemporary(made);
    m_made.clear();
}

void RunDirectory::remove(bool onlyWhenEmpty) {
    for (size_t i = m_made.size(); i-- > 0;) {
        std::error_code ec;
        const bool removed = i + 1 == m_made.size() && !onlyWhenEmpty
                                 ? std::filesystem::remove_all(m_made[i], ec) > 0 && !ec
                                 : ::rmdir(m_made[i].c_str()) == 0;
        if (!removed) break;
    }
    keep();
}

mode_t newFileMode() {
    // The umask can only be read without changing it through /proc (changing it
    // for a moment would race with other threads creating files).
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = mode_t(value) & 0777;
                break;
            }
        }
        std::fclose(f);
    }
    return 0666 & ~mask;
}

}  // namespace platform
