#pragma once
// Colour-level test support: movies of four bars (black, mid grey, white and an
// orange) that ffmpeg codes in a chosen Y'CbCr matrix and range, tagged or not,
// and the bars as ffmpeg decodes a movie: the reference the pipeline's levels
// are held to.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zavtest {

// ffmpeg (found on PATH) with the arguments, quiet but for errors; true when it
// succeeded, with its standard output in out and its errors in err.
bool runFFmpeg(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr);

using RGB = std::array<int, 3>;
using Bars = std::array<RGB, 4>;

// What the bars are made of, left to right.
extern const Bars kLevelBarColours;

struct LevelClip {
    std::string name;    // "bt709-tv-320x240"...
    int width = 0, height = 0;
    std::string matrix;  // ffmpeg's name of the matrix it is coded in: "bt709" or "bt601"
    std::string range;   // "tv" (limited) or "pc" (full)
    bool tagged = true;  // false: no matrix, range or primaries tags
    int bitDepth = 8;    // 10: coded as HEVC 10-bit (4:2:0), as phones record SDR video too
};

// Names the clip in test messages.
void PrintTo(const LevelClip& clip, std::ostream* out);

// {BT.601, BT.709} x {limited, full} x {320x240, 1280x720}, and two untagged
// limited-range clips coded as untagged video is read (BT.601 at 320x240, BT.709
// at 1280x720).
const std::vector<LevelClip>& levelClips();
// BT.709 at limited range and BT.601 at full range, 320x240, coded at 10 bits.
const std::vector<LevelClip>& tenBitLevelClips();
// The first clip of the table with that name (a test's own choice of row).
const LevelClip& levelClip(const std::string& name);
// The clip's file, made on first use (10 frames at 30 fps) in a private directory
// of the test process; "" when ffmpeg failed.
std::string levelClipPath(const LevelClip& clip);

// The bar centres of a picture (row 0 at the top), with bytesPerPixel >= 3 and
// red, green, blue first in each pixel.
Bars barsOfPicture(const uint8_t* pixels, int width, int height, int bytesPerPixel, size_t rowBytes);
// The bars of a movie's first frame as ffmpeg decodes it to RGB; an untagged
// movie is read in the clip's matrix and limited range when a clip is given.
// False with the reason when ffmpeg fails.
bool ffmpegBars(const std::string& path, Bars& bars, std::string* error, const LevelClip* untagged = nullptr);
// Every channel of every bar within the tolerance.
::testing::AssertionResult barsNear(const Bars& actual, const Bars& expected, int tolerance);

// Readable names of the table's rows for parameterised tests.
std::string levelClipTestName(const ::testing::TestParamInfo<LevelClip>& info);

}  // namespace zavtest
