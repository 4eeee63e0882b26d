#pragma once
// Media test fixtures, made once per test process with ffmpeg's lavfi sources in
// a private temporary directory, and file checks through libavformat.
//
//   clip       320x240, 30 fps, 2 s (60 frames), H.264; blue picture with a red
//              top-left quadrant; a 440 Hz stereo tone at 44100 Hz (AAC).
//   rotated    the clip remuxed with the display matrix of a portrait phone movie (0, 1, -1, 0).
//   silent     the clip's picture without audio.
//   garbage    random bytes named .mp4.
// The fixture files are shared by the test processes of a build tree; scratch
// paths lie in a private directory of each process.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/zavBitmapContext.h"
#include "platform/media/zavPixelBuffer.h"

namespace zavtest {

struct MediaFixtures {
    std::string dir;
    std::string clip;
    std::string rotated;
    std::string silent;
    std::string garbage;
};

// Made on first use; the test fails (ASSERT in the caller) when paths are empty.
const MediaFixtures& mediaFixtures();
// A new path in the fixtures' directory (nothing is created).
std::string scratchPath(const std::string& name);

struct StreamInfo {
    std::string codec;        // "h264", "aac"...
    std::string type;         // "video", "audio"
    int width = 0, height = 0;
    int sampleRate = 0, channels = 0;
    int64_t packets = 0;      // counted by reading the file
    double firstPts = 0;      // seconds: the stream's start (edit lists applied), else the lowest packet pts
    double duration = 0;      // seconds
    bool hasDisplayMatrix = false;
    double matrix[4] = {1, 0, 0, 1};  // a, b, c, d
    std::string profile;
    int colorPrimaries = 0, colorTransfer = 0, colorSpace = 0, colorRange = 0;
};

struct FileInfo {
    bool ok = false;
    std::string error;
    double duration = 0;  // container, seconds
    std::vector<StreamInfo> streams;
    std::vector<std::pair<std::string, std::string>> tags;
    bool moovBeforeMdat = false;

    const StreamInfo* stream(const std::string& type) const;
    int count(const std::string& type) const;
    std::string tag(const std::string& key) const;
};

FileInfo probeFile(const std::string& path);

// RGB of a pixel of a '420f' (BT.709 full range) buffer.
std::array<int, 3> nv12PixelRGB(platform::PixelBuffer& buffer, int x, int y);

}  // namespace zavtest
