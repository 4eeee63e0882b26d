// Clips and a manual-clock fixture the video tests share.

#include "tests/support/zavVideoFixtures.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "platform/dispatch/zavMainLoop.h"
#include "tests/support/zavTestProcess.h"

namespace zavtest {

namespace {
// Returns std::system's raw status; callers treat anything but 0 as failure.
int run(const std::string& command) { return std::system(command.c_str()); }
}  // namespace

// A function-local static, so it is made once on the first call, even when threads race, and
// shared by every caller.
const std::string& videoTempDir() {
    static const TempDir dir("zav-video");
    return dir.path();
}

// Levels run from 16 to 239 and repeat every 32 frames: frame 1 is 23, frame 31 is 16 + 217 = 233,
// and frame 32 is 16 again.
int frameLevel(int index) { return 16 + (index * 7) % 224; }

// Rounds to the nearest step of 7: a measured 33 gives (33 - 16) / 7 = 2.43, so frame 2.
int frameIndexOfLevel(int level) { return static_cast<int>(std::lround((level - 16) / 7.0)); }

std::string makeClip(const ClipOptions& o) {
    static std::mutex mutex;
    static std::map<std::string, std::string> made;
    const std::string key = std::to_string(o.width) + "x" + std::to_string(o.height) + "_" + std::to_string(o.fps) +
                            "_" + std::to_string(o.frames) + (o.audio ? "_a" : "_n") + "_r" + std::to_string(o.rotate) +
                            (o.stereo48k ? "_s" : "");
    // Held through both ffmpeg runs, so a caller with the same options waits and then reuses the
    // cached path.
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = made.find(key); it != made.end()) return it->second;
    const std::string raw = videoTempDir() + "/" + key + ".rgb";
    {
        // The stream closes at the end of this block, so every frame is flushed before ffmpeg
        // reads the raw rgb24 file.
        std::ofstream out(raw, std::ios::binary);
        std::vector<uint8_t> frame(static_cast<size_t>(o.width) * o.height * 3);
        for (int i = 0; i < o.frames; ++i) {
            std::fill(frame.begin(), frame.end(), static_cast<uint8_t>(frameLevel(i)));
            out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        }
    }
    // The sound matches the pictures' length: 30 frames at 30 fps give 1.000000 s.
    const double seconds = static_cast<double>(o.frames) / o.fps;
    std::string path = videoTempDir() + "/" + key + ".mp4";
    std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s " + std::to_string(o.width) + "x" +
                      std::to_string(o.height) + " -r " + std::to_string(o.fps) + " -i '" + raw + "'";
    if (o.audio) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.6f", seconds);
        if (o.stereo48k)
            cmd += std::string(" -f lavfi -i aevalsrc='sin(2*PI*440*t)/2|sin(2*PI*1000*t)/2:s=48000:c=stereo:d=") +
                   buf + "'";
        else
            cmd += std::string(" -f lavfi -i sine=frequency=440:sample_rate=44100:duration=") + buf;
    }
    cmd += " -c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv420p -g 10";
    if (o.audio) cmd += " -c:a aac -b:a 64k";
    cmd += " -metadata title=zavclip -metadata comment=fixture";
    cmd += " '" + path + "'";
    // Nothing is cached on failure, so a later call with these options tries again.
    if (run(cmd) != 0) return {};
    if (o.rotate != 0) {
        const std::string turned = videoTempDir() + "/" + key + "_t.mp4";
        // Stream copy only rewrites the video stream's rotate tag, and the cache then points at
        // this second file.
        const std::string rot = "ffmpeg -v error -y -i '" + path + "' -c copy -metadata:s:v:0 rotate=" +
                                std::to_string(o.rotate) + " '" + turned + "'";
        if (run(rot) != 0) return {};
        path = turned;
    }
    made[key] = path;
    return path;
}

std::string makeAudioOnly() {
    const std::string path = videoTempDir() + "/audio_only.m4a";
    static std::once_flag once;
    // Runs ffmpeg at most once per process; the path is returned either way.
    std::call_once(once, [&] {
        run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -c:a aac '" + path + "'");
    });
    return path;
}

std::string makeUndecodableVideo(const ClipOptions& options) {
    const std::string clip = makeClip(options);
    // Swaps the clip's ".mp4" for "_damaged.mp4", so each set of options has its own damaged file.
    const std::string path = clip.substr(0, clip.size() - 4) + "_damaged.mp4";
    static std::mutex mutex;
    // The file is made only if none exists yet, and that is checked under this lock, so concurrent
    // callers make it once.
    std::lock_guard<std::mutex> lock(mutex);
    // Every byte of every video packet scrambled (the noise filter's amount 1); the sound stays.
    if (!std::ifstream(path) &&
        run("ffmpeg -v error -y -i '" + clip + "' -c copy -bsf:v noise=amount=1 '" + path + "'") != 0)
        return {};
    return path;
}

std::string makeRandomBytes() {
    const std::string path = videoTempDir() + "/random.mp4";
    // The fixed seed gives the same 50000 bytes on every run; the file is rewritten on each call.
    std::mt19937 rng(1234);
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 50000; ++i) out.put(static_cast<char>(rng() & 0xff));
    return path;
}

bool waitOnMain(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    return platform::MainLoop::main().runUntil(predicate, timeout);
}

std::string ffprobe(const std::string& path, const std::string& entries, const std::string& stream) {
    std::string cmd = "ffprobe -v error -select_streams " + stream + " -show_entries " + entries +
                      " -of default=noprint_wrappers=1:nokey=1 '" + path + "' 2>/dev/null";
    // stderr is discarded, so only the values reach the pipe, one per line and without keys; a
    // pipe that cannot be opened gives "".
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace zavtest
