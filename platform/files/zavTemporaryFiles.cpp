// Temporary files beside a target, named "<target>.zavtmp-XXXXXX" so that a leftover is recognisable.

#include "platform/files/zavTemporaryFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace platform {

namespace {

constexpr const char* kMarker = ".zavtmp-";
// Inside a private directory: made once the directory is locked, so a directory
// without it is one being made (or not ours) and is left alone.
constexpr const char* kLockMarker = ".zav-lock";

std::atomic<bool> g_unnamedAllowed{true};

// The locks of this process's private directories, by path.
std::mutex g_directoryLocksMutex;
std::map<std::string, int>& directoryLocks() {
    static auto* locks = new std::map<std::string, int>;
    return *locks;
}

std::string temporaryDirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Takes the lock of an open file or directory without waiting; false when
// another open description holds it.
bool tryLock(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// The start of a temporary's name beside target: "<target>.zavtmp-", to which six characters
// are added. A name longer than its directory takes (NAME_MAX, 255 bytes on most file systems)
// has its stem cut short, at the start of a character, so that the temporary's name fits too:
// the six characters keep it unique and the marker recognisable.
std::string temporaryPrefix(const std::string& target) {
    const std::string base = baseNameOf(target);
    long longest = ::pathconf(temporaryDirectoryOf(target).c_str(), _PC_NAME_MAX);
    if (longest <= 0) longest = NAME_MAX;
    const size_t tail = std::strlen(kMarker) + 6;
    if (base.size() + tail <= size_t(longest) || size_t(longest) <= tail) return target + kMarker;
    size_t cut = size_t(longest) - tail;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    return target.substr(0, target.size() - base.size()) + base.substr(0, cut) + kMarker;
}

// Six random characters of the kind mkstemp uses.
std::string randomSuffix() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {0};
    if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned seed = unsigned(now.tv_nsec) ^ unsigned(::getpid()) << 16;
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(rand_r(&seed));
    }
    std::string out;
    for (unsigned char b : bytes) out += kLetters[b % (sizeof kLetters - 1)];
    return out;
}

// Fixed slots that the signal handler reads without allocating or locking.
enum SlotState : int { kFree = 0, kFilling = 1, kActive = 2 };
enum SlotKind : int { kFile = 0, kDirectory = 1, kDirectoryWithContents = 2 };
struct Slot {
    std::atomic<int> state{kFree};
    int kind = kFile;
    char path[PATH_MAX];
};
constexpr int kSlots = 64;
Slot g_slots[kSlots];

struct sigaction g_previous[2];
const int kSignals[2] = {SIGTERM, SIGINT};

// Removes the entries of a directory (those of the files a run wrote there) with system
// calls alone, as a signal handler may: the directory is read again until a reading finds
// nothing more to remove.
void emptyDirectory(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct Entry {  // the kernel's record of getdents64
        uint64_t inode;
        int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
    };
    alignas(8) char buffer[8192];
    for (bool removed = true; removed && ::lseek(fd, 0, SEEK_SET) == 0;) {
        removed = false;
        for (long n; (n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;) {
            for (long at = 0; at < n;) {
                const Entry* entry = reinterpret_cast<const Entry*>(buffer + at);
                at += entry->length;
                const char* name = entry->name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
                if (::unlinkat(fd, name, 0) == 0 || ::unlinkat(fd, name, AT_REMOVEDIR) == 0) removed = true;
            }
        }
    }
    ::close(fd);
}

// A termination signal has come; creations under way (made, not yet registered).
// Both sides store their own flag before reading the other's, so either the
// handler waits for a creation to be registered, or the creation sees the
// signal and makes nothing.
std::atomic<bool> g_terminating{false};
std::atomic<int> g_creating{0};

void removeTemporaries(int signal) {
    g_terminating.store(true);
    // A creation on another thread is a few system calls long: at most 2 s is waited.
    for (int i = 0; i < 2000 && g_creating.load() > 0; ++i) {
        struct timespec pause = {0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    // Files first: a private directory can only go once it is empty.
    for (Slot& slot : g_slots)
        if (slot.state.load() == kActive && slot.kind == kFile) ::unlink(slot.path);
    // Then what a run wrote into a directory it made, then the directories, outer ones
    // after those inside them, whatever their order in the slots.
    for (Slot& slot : g_slots)
        if (slot.state.load() == kActive && slot.kind == kDirectoryWithContents) emptyDirectory(slot.path);
    for (bool removed = true; removed;) {
        removed = false;
        for (Slot& slot : g_slots)
            if (slot.state.load() == kActive && slot.kind != kFile && ::rmdir(slot.path) == 0) removed = true;
    }
    // Then end as the signal would have: the previous handler, or the default action.
    const int which = signal == SIGTERM ? 0 : 1;
    struct sigaction& previous = g_previous[which];
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && !(previous.sa_flags & SA_SIGINFO)) {
        previous.sa_handler(signal);
        return;
    }
    if (previous.sa_handler == SIG_IGN) return;
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void installHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < 2; ++i) {
            // A signal the process was started with ignored (SIGINT of a job started in the
            // background, nohup) stays ignored: it ends nothing, so nothing is removed on it.
            if (::sigaction(kSignals[i], nullptr, &g_previous[i]) == 0 && g_previous[i].sa_handler == SIG_IGN) continue;
            struct sigaction action;
            std::memset(&action, 0, sizeof(action));
            action.sa_handler = removeTemporaries;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            ::sigaction(kSignals[i], &action, &g_previous[i]);
        }
    });
}

void registerName(const std::string& name, int kind) {
    if (name.empty() || name.size() >= PATH_MAX) return;
    for (Slot& slot : g_slots) {
        int expected = kFree;
        if (slot.state.compare_exchange_strong(expected, kFilling)) {
            slot.kind = kind;
            std::memcpy(slot.path, name.c_str(), name.size() + 1);
            slot.state.store(kActive);
            return;
        }
    }
    // All slots taken: this temporary would stay after a kill, as any would after SIGKILL.
}

// Makes a file or directory with make (which gives its name, or "" with errno set)
// and registers it, so that a termination signal finds it registered or comes before
// it is made (then nothing is made: "" with EINTR). Signals are held off on this
// thread meanwhile, so its own handler never waits for it.
std::string createRegistered(const std::function<std::string()>& make, int kind) {
    installHandlers();
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    g_creating.fetch_add(1);
    std::string name;
    int saved = EINTR;
    if (!g_terminating.load()) {
        name = make();
        saved = errno;
        if (!name.empty()) registerName(name, kind);
    }
    g_creating.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return name;
}

std::vector<char> templateOf(const std::string& prefix) {
    std::string templ = prefix + "XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    return buffer;
}

}  // namespace

int createTemporaryBeside(const std::string& target, std::string& name) {
    int fd = -1;
    const std::string prefix = temporaryPrefix(target);
    const std::string made = createRegistered(
        [&] {
            // Another run removing stale temporaries may find this one between its
            // creation and its lock: it is then made again under another name.
            for (int attempt = 0; attempt < 100; ++attempt) {
                std::vector<char> buffer = templateOf(prefix);
                fd = ::mkostemp(buffer.data(), O_CLOEXEC);
                if (fd < 0) return std::string();
                struct stat held, named;
                if (tryLock(fd) && ::fstat(fd, &held) == 0 && ::lstat(buffer.data(), &named) == 0 &&
                    sameFile(held, named))
                    return std::string(buffer.data());
                ::close(fd);
                fd = -1;
            }
            errno = EEXIST;
            return std::string();
        },
        kFile);
    if (!made.empty()) name = made;
    return fd;
}

int createUnnamedBeside(const std::string& target) {
    if (!g_unnamedAllowed.load()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int fd = ::open(temporaryDirectoryOf(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // It is named later through /proc/self/fd: that must reach this very file.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    struct stat held, viaProc;
    if (::fstat(fd, &held) != 0 || ::stat(proc.c_str(), &viaProc) != 0 || !sameFile(held, viaProc) ||
        !tryLock(fd)) {
        ::close(fd);
        errno = EOPNOTSUPP;
        return -1;
    }
    return fd;
}

std::string nameUnnamedBeside(int fd, const std::string& target) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const std::string prefix = temporaryPrefix(target);
    return createRegistered(
        [&] {
            for (int attempt = 0; attempt < 100; ++attempt) {
                const std::string name = prefix + randomSuffix();
                if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return name;
                if (errno != EEXIST) return std::string();
            }
            return std::string();
        },
        kFile);
}

void setUnnamedTemporariesAllowed(bool allowed) { g_unnamedAllowed.store(allowed); }

int removeStaleTemporaries(const std::string& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return 0;
    const int dirFd = ::dirfd(dir);
    int removed = 0;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!isTemporaryName(name)) continue;
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held, named;
        // Only this user's regular files, and only when no process holds them.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() && tryLock(fd) &&
            ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named) &&
            ::unlinkat(dirFd, name.c_str(), 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

int removeStaleTemporaryDirectories(const std::string& prefix) {
    const std::string parent = temporaryDirectoryOf(prefix), stem = baseNameOf(prefix);
    DIR* dir = ::opendir(parent.c_str());
    if (!dir) return 0;
    const int dirFd = ::dirfd(dir);
    std::vector<std::string> stale;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0) continue;
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st, marker;
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
            ::fstatat(fd, kLockMarker, &marker, AT_SYMLINK_NOFOLLOW) == 0 && tryLock(fd)) {
            std::error_code ec;
            const std::string path = parent + "/" + name;
            std::filesystem::remove_all(path, ec);
            if (!ec) stale.push_back(path);
        }
        ::close(fd);
    }
    ::closedir(dir);
    return int(stale.size());
}

std::string createTemporaryDirectory(const std::string& prefix) {
    removeStaleTemporaryDirectories(prefix);
    std::vector<char> buffer = templateOf(prefix);
    int lock = -1;
    const std::string made = createRegistered(
        [&] {
            if (!::mkdtemp(buffer.data())) return std::string();
            const std::string dir = buffer.data();
            // Locked first, then marked: a run removing stale directories only takes
            // marked ones, whose lock it can take only once this process is gone.
            lock = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (lock >= 0 && tryLock(lock)) {
                const std::string marker = dir + "/" + kLockMarker;
                registerName(marker, kFile);
                const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd >= 0) ::close(fd);
            }
            return dir;
        },
        kDirectory);
    if (made.empty()) {
        if (lock >= 0) ::close(lock);
        return made;
    }
    if (lock >= 0) {
        std::lock_guard<std::mutex> guard(g_directoryLocksMutex);
        directoryLocks()[made] = lock;
    }
    return made;
}

bool makeRegisteredDirectory(const std::string& path, bool withContents) {
    const std::string made = createRegistered(
        [&] { return ::mkdir(path.c_str(), 0777) == 0 ? path : std::string(); },
        withContents ? kDirectoryWithContents : kDirectory);
    return !made.empty();
}

void registerTemporary(const std::string& name) {
    installHandlers();
    registerName(name, kFile);
}

void registerTemporaryDirectory(const std::string& name) {
    installHandlers();
    registerName(name, kDirectory);
}

namespace {

void unregisterName(const std::string& name) {
    for (Slot& slot : g_slots) {
        if (slot.state.load() != kActive || name != slot.path) continue;
        slot.state.store(kFree);
        return;
    }
}

}  // namespace

void unregisterTemporary(const std::string& name) {
    unregisterName(name);
    int lock = -1;
    {
        std::lock_guard<std::mutex> guard(g_directoryLocksMutex);
        auto it = directoryLocks().find(name);
        if (it == directoryLocks().end()) return;
        lock = it->second;
        directoryLocks().erase(it);
    }
    unregisterName(name + "/" + kLockMarker);
    ::close(lock);
}

bool isTemporaryName(const std::string& name) {
    const size_t at = name.rfind(kMarker);
    return at != std::string::npos && name.size() == at + std::strlen(kMarker) + 6;
}

}  // namespace platform
