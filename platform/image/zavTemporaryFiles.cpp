// Temporary files beside a target, named "<target>.zavtmp-XXXXXX" so that a leftover is recognisable.

#include "zavTemporaryFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

namespace {

constexpr const char* kMarker = ".zavtmp-";

// Fixed slots that the signal handler reads without allocating or locking.
enum SlotState : int { kFree = 0, kFilling = 1, kActive = 2 };
struct Slot {
    std::atomic<int> state{kFree};
    bool directory = false;
    char path[PATH_MAX];
};
constexpr int kSlots = 64;
Slot g_slots[kSlots];

struct sigaction g_previous[2];
const int kSignals[2] = {SIGTERM, SIGINT};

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
        if (slot.state.load() == kActive && !slot.directory) ::unlink(slot.path);
    // Twice: a directory inside another one may come later in the slots.
    for (int pass = 0; pass < 2; ++pass)
        for (Slot& slot : g_slots)
            if (slot.state.load() == kActive && slot.directory) ::rmdir(slot.path);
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
            struct sigaction action;
            std::memset(&action, 0, sizeof(action));
            action.sa_handler = removeTemporaries;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            ::sigaction(kSignals[i], &action, &g_previous[i]);
        }
    });
}

void registerName(const std::string& name, bool directory) {
    if (name.empty() || name.size() >= PATH_MAX) return;
    for (Slot& slot : g_slots) {
        int expected = kFree;
        if (slot.state.compare_exchange_strong(expected, kFilling)) {
            slot.directory = directory;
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
std::string createRegistered(const std::function<std::string()>& make, bool directory) {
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
        if (!name.empty()) registerName(name, directory);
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
    std::vector<char> buffer = templateOf(target + kMarker);
    int fd = -1;
    const std::string made = createRegistered(
        [&] {
            fd = ::mkostemp(buffer.data(), O_CLOEXEC);
            return fd >= 0 ? std::string(buffer.data()) : std::string();
        },
        false);
    if (!made.empty()) name = made;
    return fd;
}

std::string createTemporaryDirectory(const std::string& prefix) {
    std::vector<char> buffer = templateOf(prefix);
    return createRegistered([&] { return ::mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string(); },
                            true);
}

void registerTemporary(const std::string& name) {
    installHandlers();
    registerName(name, false);
}

void registerTemporaryDirectory(const std::string& name) {
    installHandlers();
    registerName(name, true);
}

void unregisterTemporary(const std::string& name) {
    for (Slot& slot : g_slots) {
        if (slot.state.load() != kActive || name != slot.path) continue;
        slot.state.store(kFree);
        return;
    }
}

bool isTemporaryName(const std::string& name) {
    const size_t at = name.rfind(kMarker);
    return at != std::string::npos && name.size() == at + std::strlen(kMarker) + 6;
}

}  // namespace platform
