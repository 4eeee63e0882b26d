#pragma once
// Animated GIF in and out through giflib.
//
// Decoding composites every frame on the logical screen (disposal methods,
// transparency, interlaced rows, local and global colour maps) and hands out
// full-screen frames one at a time as straight-alpha RGBA (transparent pixels
// are 0,0,0,0, so the same bytes are also premultiplied). Delays are the stored
// centiseconds / 100. Sub-images are clipped to the screen.
//
// The decoder streams: it holds the screen (and a copy for "restore to
// previous"), never the frames handed out, so what it takes does not grow with
// the number of frames. When it opens it checks, before anything is allocated,
// that the screen takes at most kMaxGifScreenBytes decoded and that the file
// has at most maxGifFrames() frames (counted with their data skipped, the
// count stopping just past the limit, so a file of a million tiny frames is
// refused at once). Whoever holds every frame at once (decodeGIF, the animated
// image view) also keeps them within maxAnimationBytes(). A GIF past any of
// them is refused with a one-line reason that gives the numbers.
//
// Encoding writes GIF89a: each frame covers the screen and is cleared before
// the next; a frame of at most 256 colours gets an exact palette (alpha below
// 128 becomes the transparent index), others go through giflib's quantiser.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/image/zavImageIO.h"

struct GifFileType;  // giflib's

namespace platform {

// The loop count when a file carries none (the picture plays once).
constexpr int kGifNoLoopCount = -1;

// Decoded bytes (RGBA) the screen of a GIF may take: 4096 x 4096.
constexpr size_t kMaxGifScreenBytes = size_t(64) << 20;

// The most frames an animation may have: a setting, 10000 unless set.
size_t maxGifFrames();
void setMaxGifFrames(size_t frames);
// What all the frames of an animation may take when they are held at once: a
// setting, 512 MB unless set. Each frame counts its decoded pixels (RGBA)
// plus kAnimationFrameOverheadBytes.
size_t maxAnimationBytes();
void setMaxAnimationBytes(size_t bytes);
// What a frame held takes besides its pixels: the bookkeeping of a GL texture
// (measured on Mesa's llvmpipe, rounded up) or of a decoded image.
constexpr size_t kAnimationFrameOverheadBytes = size_t(4) << 10;
// What frames of width x height take held at once, counted as above.
size_t animationBytes(size_t frames, size_t width, size_t height);
// Whether frames of width x height fit maxAnimationBytes(); when not, false with
// a one-line reason (the frames, their size, what they take, the budget), held
// being how they are held ("decoded", "as textures").
bool animationWithinBudget(size_t frames, size_t width, size_t height, const char* held, std::string* error);

class GifDecoder {
public:
    // Reads the screen descriptor and counts the frames; null with the reason when
    // the data is not a GIF or is past the limits. The data is copied.
    static std::unique_ptr<GifDecoder> open(const uint8_t* data, size_t size, std::string* error);
    // The same for a file, read as it is decoded (through a small buffer, never
    // whole); a regular file of at most maxReadFileBytes() (zavFileOps.h).
    static std::unique_ptr<GifDecoder> openFile(const std::string& path, std::string* error);
    ~GifDecoder();
    GifDecoder(const GifDecoder&) = delete;
    GifDecoder& operator=(const GifDecoder&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    // The frames the file holds (counted when it opened).
    size_t frameCount() const { return m_frameCount; }
    // The NETSCAPE loop count (0: forever, found when the frames were counted),
    // kGifNoLoopCount when none.
    int loopCount() const { return m_loopCount; }

    // Decodes the next frame onto the screen and copies the screen to out.
    // Returns false at the end (error left empty) or on corrupt data (error set),
    // also past the frame limit.
    bool nextFrame(RGBAImage& out, double& delaySeconds, std::string* error);

private:
    GifDecoder() = default;
    static std::unique_ptr<GifDecoder> start(std::unique_ptr<GifDecoder> decoder, const std::string& name,
                                             std::string* error);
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
    // The same, written into an output file at path as the frames come (only a
    // little of it is held); finishFile puts it in place (zavOutputFiles.h), and
    // an encoder dropped unfinished leaves nothing at path.
    static std::unique_ptr<GifEncoder> createFile(const std::string& path, int width, int height, int loopCount,
                                                  std::string* error);
    ~GifEncoder();
    GifEncoder(const GifEncoder&) = delete;
    GifEncoder& operator=(const GifEncoder&) = delete;

    // One frame of the screen's size, straight alpha, shown delaySeconds (rounded to centiseconds).
    bool addFrame(const RGBAImage& frame, double delaySeconds, std::string* error);
    // Ends the GIF and hands out its bytes; false without a frame.
    bool finish(std::vector<uint8_t>& out, std::string* error);
    // Ends a GIF made by createFile and puts the file in place; false without a frame.
    bool finishFile(std::string* error);
    size_t frameCount() const { return m_frames; }

private:
    GifEncoder();
    struct FileSink;
    static std::unique_ptr<GifEncoder> begin(std::unique_ptr<GifEncoder> encoder, int width, int height,
                                             int loopCount, std::string* error);
    bool close(std::string* error);
    ::GifFileType* m_gif = nullptr;
    std::vector<uint8_t> m_data;
    std::unique_ptr<FileSink> m_file;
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

// All frames, held at once; fails on data without a frame, on corrupt data, or
// when the frames together are past maxAnimationBytes().
bool decodeGIF(const uint8_t* data, size_t size, GifAnimation& out, std::string* error);
bool decodeGIFFile(const std::string& path, GifAnimation& out, std::string* error);

// Frames must all be width x height; delays rounded to centiseconds; a loop count
// below 0 writes no loop extension.
bool encodeGIF(const GifAnimation& animation, std::vector<uint8_t>& out, std::string* error);
// Encodes frame by frame into the output file (GifEncoder::createFile).
bool writeGIFFile(const std::string& path, const GifAnimation& animation, std::string* error);

}  // namespace platform
