#pragma once
// Animated GIF in and out through giflib.
//
// Decoding composites every frame on the logical screen (disposal methods,
// transparency, interlaced rows, local and global colour maps) and hands out
// full-screen frames one at a time as straight-alpha RGBA (transparent pixels
// are 0,0,0,0, so the same bytes are also premultiplied). Delays are the stored
// centiseconds / 100. Sub-images are clipped to the screen.
//
// An animation has a budget of decoded bytes: its screen may take at most
// kMaxGifScreenBytes, and all its frames together (each a full screen) at most
// kMaxGifAnimationBytes. Both are checked when the decoder opens, from the
// screen descriptor and a count of the frames (their data skipped, not
// decoded), before anything is allocated: a GIF past them is refused with the
// reason.
//
// Encoding writes GIF89a: each frame covers the screen and is cleared before
// the next; a frame of at most 256 colours gets an exact palette (alpha below
// 128 becomes the transparent index), others go through giflib's quantiser.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zavImageIO.h"

struct GifFileType;  // giflib's

namespace platform {

// The loop count when a file carries none (the picture plays once).
constexpr int kGifNoLoopCount = -1;

// Decoded bytes (RGBA) the screen of a GIF may take: 4096 x 4096.
constexpr size_t kMaxGifScreenBytes = size_t(64) << 20;
// Decoded bytes all the frames of an animation may take together.
constexpr size_t kMaxGifAnimationBytes = size_t(256) << 20;

class GifDecoder {
public:
    // Reads the screen descriptor and counts the frames; null with the reason when
    // the data is not a GIF or is past the budget. The data is copied.
    static std::unique_ptr<GifDecoder> open(const uint8_t* data, size_t size, std::string* error);
    ~GifDecoder();
    GifDecoder(const GifDecoder&) = delete;
    GifDecoder& operator=(const GifDecoder&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    // The frames the file holds (counted when it opened).
    size_t frameCount() const { return m_frameCount; }
    // The NETSCAPE loop count seen so far (0: forever), kGifNoLoopCount when none.
    int loopCount() const { return m_loopCount; }

    // Decodes the next frame onto the screen and copies the screen to out.
    // Returns false at the end (error left empty) or on corrupt data (error set),
    // also once the frames together would pass the pixel cap.
    bool nextFrame(RGBAImage& out, double& delaySeconds, std::string* error);

private:
    GifDecoder() = default;
    bool readImage(std::string* error);
    struct State;
    std::unique_ptr<State> m_state;
    int m_width = 0;
    int m_height = 0;
    size_t m_frameCount = 0;
    int m_loopCount = kGifNoLoopCount;
};

// Writes a GIF frame by frame (GIF89a; each frame covers the screen and is cleared
// before the next; a frame of at most 256 colours gets an exact palette, alpha
// below 128 becoming the transparent index, others go through giflib's quantiser).
// Only the compressed bytes are kept.
class GifEncoder {
public:
    // A GIF of the size; a loop count below 0 writes no loop extension. Null with the reason.
    static std::unique_ptr<GifEncoder> create(int width, int height, int loopCount, std::string* error);
    ~GifEncoder();
    GifEncoder(const GifEncoder&) = delete;
    GifEncoder& operator=(const GifEncoder&) = delete;

    // One frame of the screen's size, straight alpha, shown delaySeconds (rounded to centiseconds).
    bool addFrame(const RGBAImage& frame, double delaySeconds, std::string* error);
    // Ends the GIF and hands out its bytes; false without a frame.
    bool finish(std::vector<uint8_t>& out, std::string* error);

private:
    GifEncoder() = default;
    ::GifFileType* m_gif = nullptr;
    std::vector<uint8_t> m_data;
    int m_width = 0;
    int m_height = 0;
    size_t m_frames = 0;
};

struct GifAnimation {
    int width = 0;
    int height = 0;
    int loopCount = kGifNoLoopCount;
    std::vector<RGBAImage> frames;  // each width x height, straight alpha
    std::vector<double> delays;     // seconds, one per frame
};

// All frames; fails on data without a frame, on corrupt data, or when the frames
// together exceed the pixel cap.
bool decodeGIF(const uint8_t* data, size_t size, GifAnimation& out, std::string* error);
bool decodeGIFFile(const std::string& path, GifAnimation& out, std::string* error);

// Frames must all be width x height; delays rounded to centiseconds; a loop count
// below 0 writes no loop extension.
bool encodeGIF(const GifAnimation& animation, std::vector<uint8_t>& out, std::string* error);
// Encodes and writes atomically.
bool writeGIFFile(const std::string& path, const GifAnimation& animation, std::string* error);

}  // namespace platform
