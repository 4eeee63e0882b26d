#pragma once
// Movie fixtures for the video tests, made with ffmpeg in a private temporary
// directory: frame i of a clip is a solid grey of level frameLevel(i), so the
// frame shown can be told from its pixels.

#include <chrono>

#include "tests/support/zavTestSupport.h"
#include <cstdint>
#include <functional>
#include <string>

namespace zavtest {

// A private directory removed with its contents at exit.
const std::string& videoTempDir();

// Grey level of frame i (distinct by 7 levels, wrapping below 240).
int frameLevel(int index);
// The index whose level is nearest to a measured level.
int frameIndexOfLevel(int level);

struct ClipOptions {
    int width = 64;
    int height = 48;
    int fps = 30;
    int frames = 30;
    bool audio = true;
    int rotate = 0;  // display-matrix rotation in degrees (0, 90, 180, 270)
    // The sound in stereo at 48 kHz (440 Hz left, 1000 Hz right) instead of 440 Hz mono at 44.1 kHz.
    bool stereo48k = false;
};

// Makes (once per set of options) a clip and returns its path; empty on failure.
std::string makeClip(const ClipOptions& options);
// An audio-only file (AAC in MPEG-4).
std::string makeAudioOnly();
// The clip with every video packet damaged past decoding, its sound intact.
std::string makeUndecodableVideo(const ClipOptions& options);
// A file of random bytes named .mp4.
std::string makeRandomBytes();

// Runs the main loop until the predicate holds (at most 60 s); returns it.
bool waitOnMain(const std::function<bool()>& predicate,
                std::chrono::milliseconds timeout = zavtest::kEventWait);

// Probes a movie with ffprobe: a value of "stream=..." or "format=..." entries.
std::string ffprobe(const std::string& path, const std::string& entries, const std::string& stream = "v:0");

}  // namespace zavtest
