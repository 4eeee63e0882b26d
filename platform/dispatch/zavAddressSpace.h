#pragma once
// What the process reserves of its address space, in one place. Every thread has
// a stack and may get a malloc arena of its own, and both are reserved whole when
// the thread starts: under an address-space limit (`ulimit -v`, RLIMIT_AS, as
// containers and shared hosts set) dozens of decoder, encoder and renderer threads
// can use the limit up before a frame is decoded. The programs apply these
// settings first in main; the media and GL layers ask here how many threads a
// picture may have and whether the renderer fits.

#include <cstdint>
#include <string>

namespace platform {

// Malloc's arenas (each but the first reserves 64 MB): this few in every program,
// one under an address-space limit.
constexpr int kMallocArenas = 2;
constexpr int kLimitedMallocArenas = 1;
// The stack of every thread started after applyAddressSpaceSettings() under an
// address-space limit (8 MB otherwise, from the stack limit).
constexpr uint64_t kLimitedThreadStackBytes = uint64_t(2) << 20;
// llvmpipe's rasterizer threads under an address-space limit (one a core otherwise).
constexpr int kLimitedRendererThreads = 2;
// What bringing the GL renderer up reserves beyond what the process holds before
// it (Mesa's driver and LLVM loaded, a context, the first shaders compiled and
// drawn), under the settings above: measured at 220 to 240 MB (zav-glcheck, zav-anim
// on a small GIF), with room for the first frames' textures.
constexpr uint64_t kRendererBytes = uint64_t(256) << 20;
// What a further context needs free: 2 to 14 MB measured, with room for its first
// shaders and frames (Mesa does not survive running out while it makes one).
constexpr uint64_t kRendererContextBytes = uint64_t(64) << 20;

// Applies the settings; call first in main, before any thread starts (a program that
// restarts itself calls it after the restart). Malloc keeps kMallocArenas arenas;
// under an address-space limit kLimitedMallocArenas, threads start with
// kLimitedThreadStackBytes of stack and llvmpipe with kLimitedRendererThreads threads
// (unless LP_NUM_THREADS says otherwise).
void applyAddressSpaceSettings();

// The address-space limit (RLIMIT_AS's soft limit) in bytes; 0 when there is none.
uint64_t addressSpaceLimit();
// The address space the process has mapped now, in bytes; 0 when it cannot be read.
uint64_t addressSpaceInUse();

// Threads for the H.264 encoder of a picture of width x height: 0 (x264's own
// choice) without a limit; under one, as many as a share of the free address space
// holds, at least 1.
int limitedEncoderThreads(int width, int height);
// Threads for a video decoder of such pictures: `usual` without a limit (0 for
// FFmpeg's own choice); under one, at most as many as a share of the free address
// space holds, at least 1.
int limitedDecoderThreads(int width, int height, int usual);

// Whether the GL renderer fits what the limit leaves: "" when it does (or there is no
// limit), otherwise the reason, naming the limit and what the renderer needs.
std::string rendererAddressSpaceShortfall();
// The same for one more GL context once the renderer is up: "" when kRendererContextBytes
// are free (or there is no limit), otherwise the reason.
std::string contextAddressSpaceShortfall();

// "1.5 GB", "300 MB": a size for a reason.
std::string addressSpaceText(uint64_t bytes);

}  // namespace platform
