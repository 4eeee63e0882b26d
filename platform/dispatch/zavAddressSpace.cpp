// What the process reserves of its address space: malloc's arenas, thread stacks and the
// thread counts of the renderer, the encoder and the decoders, kept within an
// address-space limit; and whether the GL renderer fits what the limit leaves.

#include "platform/dispatch/zavAddressSpace.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace platform {

namespace {

// The share of the free address space a picture's encoder, or its decoder, may take
// for its threads.
constexpr int kThreadShareDivisor = 4;
// x264 keeps about this many bytes a pixel for each thread it runs (its frames in
// flight and their look-ahead grow with the threads), and starts some 2.4 threads of
// its own for each (measured at 640x360 and 1920x1080, preset veryfast).
constexpr uint64_t kEncoderBytesPerPixelPerThread = 20;
constexpr uint64_t kEncoderStacksPerThread = 3;
// A frame-threaded decoder keeps a few frames (1.5 bytes a pixel each) for each thread.
constexpr uint64_t kDecoderBytesPerPixelPerThread = 6;

uint64_t freeAddressSpace() {
    const uint64_t limit = addressSpaceLimit();
    const uint64_t used = addressSpaceInUse();
    return limit > used ? limit - used : 0;
}

// How many threads of `perThread` bytes a share of the free address space holds, at least 1.
int threadsInShare(uint64_t perThread) {
    const uint64_t share = freeAddressSpace() / kThreadShareDivisor;
    return int(std::max<uint64_t>(1, std::min<uint64_t>(share / std::max<uint64_t>(perThread, 1), 256)));
}

int cores() { return int(std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace

uint64_t addressSpaceLimit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return uint64_t(limit.rlim_cur);
}

uint64_t addressSpaceInUse() {
    // The first field of statm: the whole mapped size, in pages (what RLIMIT_AS counts).
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    if (!(statm >> pages)) return 0;
    return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

void applyAddressSpaceSettings() {
    // One arena a thread (up to eight a core) would reserve 64 MB each; frames and
    // pictures are blocks of their own (mapped apart), so few arenas cost little.
    const bool limited = addressSpaceLimit() != 0;
    mallopt(M_ARENA_MAX, limited ? kLimitedMallocArenas : kMallocArenas);
    if (!limited) return;
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) == 0) {
        pthread_attr_setstacksize(&attr, size_t(kLimitedThreadStackBytes));
        pthread_setattr_default_np(&attr);
        pthread_attr_destroy(&attr);
    }
    // Read by llvmpipe when the renderer comes up; a value the user set stays.
    setenv("LP_NUM_THREADS", std::to_string(kLimitedRendererThreads).c_str(), 0);
}

int limitedEncoderThreads(int width, int height) {
    if (addressSpaceLimit() == 0 || width <= 0 || height <= 0) return 0;
    const uint64_t perThread = uint64_t(width) * uint64_t(height) * kEncoderBytesPerPixelPerThread +
                               kEncoderStacksPerThread * kLimitedThreadStackBytes;
    const int threads = threadsInShare(perThread);
    // x264 would start about one and a half a core: as many as that are left to it.
    return threads >= cores() * 3 / 2 ? 0 : threads;
}

int limitedDecoderThreads(int width, int height, int usual) {
    if (addressSpaceLimit() == 0 || width <= 0 || height <= 0) return usual;
    const uint64_t perThread =
        uint64_t(width) * uint64_t(height) * kDecoderBytesPerPixelPerThread + kLimitedThreadStackBytes;
    const int threads = threadsInShare(perThread);
    // FFmpeg's own choice (0) is a thread a core and one more.
    const int most = usual > 0 ? usual : cores() + 1;
    return threads >= most ? usual : threads;
}

std::string addressSpaceText(uint64_t bytes) {
    char text[32];
    if (bytes >= (uint64_t(1) << 30))
        std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / double(uint64_t(1) << 30));
    else
        std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>(bytes >> 20));
    return text;
}

std::string rendererAddressSpaceShortfall() {
    const uint64_t limit = addressSpaceLimit();
    if (limit == 0) return {};
    const uint64_t used = addressSpaceInUse();
    if (used + kRendererBytes <= limit) return {};
    return "the address-space limit (ulimit -v) of " + addressSpaceText(limit) +
           " is too small for the GL renderer: it needs " + addressSpaceText(kRendererBytes) + " beyond the " +
           addressSpaceText(used) + " in use, " + addressSpaceText(used + kRendererBytes) + " in all";
}

std::string contextAddressSpaceShortfall() {
    const uint64_t limit = addressSpaceLimit();
    if (limit == 0) return {};
    const uint64_t used = addressSpaceInUse();
    if (used + kRendererContextBytes <= limit) return {};
    return "only " + addressSpaceText(limit > used ? limit - used : 0) + " of the address-space limit (ulimit -v) of " +
           addressSpaceText(limit) + " are free, and a GL context needs " + addressSpaceText(kRendererContextBytes);
}

}  // namespace platform
