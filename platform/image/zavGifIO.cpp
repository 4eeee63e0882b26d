// Animated GIF in and out through giflib.

#include "platform/image/zavGifIO.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/files/zavFileOps.h"
#include "platform/files/zavOutputFiles.h"

namespace platform {

namespace {

// A null error pointer means the caller does not want the text, so every failure path can call
// this without checking.
void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// Falls back to the bare number when giflib has no text for the code.
std::string gifError(int code) {
    const char* text = GifErrorString(code);
    return text ? text : ("giflib error " + std::to_string(code));
}

// Where the decoder reads from: bytes held in memory, or a file read through a
// small buffer (rewound for the second pass after the frames are counted).
struct GifSource {
    // A copy of the caller's bytes, read only while fd is negative.
    std::vector<uint8_t> data;
    size_t position = 0;
    // Owned by the source and closed in its destructor, so every early return in openFile releases
    // it.
    int fd = -1;
    std::vector<uint8_t> buffer;
    // The unread part of buffer is [bufferStart, bufferEnd); the two being equal means the window
    // is empty.
    size_t bufferStart = 0, bufferEnd = 0;
    // Tells a failed read apart from the end of the file, which also returns fewer bytes; callers
    // then report errno.
    bool readFailed = false;

    ~GifSource() {
        if (fd >= 0) ::close(fd);
    }
    // Returns how many bytes were copied into out: fewer than length only at the end of the data
    // or of the file, or after a read error. The memory copy is used when fd is negative;
    // otherwise the 64 KiB window is refilled from the descriptor whenever it has been used up.
    size_t read(uint8_t* out, size_t length) {
        if (fd < 0) {
            const size_t n = std::min(data.size() - position, length);
            std::memcpy(out, data.data() + position, n);
            position += n;
            return n;
        }
        size_t done = 0;
        while (done < length) {
            if (bufferStart == bufferEnd) {
                const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                // An interrupted read is retried, not taken as the end of the file.
                if (n < 0 && errno == EINTR) continue;
                // Zero is the end of the file; a negative count is an error and is recorded.
                if (n <= 0) {
                    readFailed = n < 0;
                    break;
                }
                bufferStart = 0;
                bufferEnd = size_t(n);
            }
            const size_t n = std::min(bufferEnd - bufferStart, length - done);
            std::memcpy(out + done, buffer.data() + bufferStart, n);
            bufferStart += n;
            done += n;
        }
        return done;
    }
    // Lets the second giflib handle read from byte 0 again. lseek returns the new offset, so 0
    // means success; a memory source always succeeds.
    bool rewind() {
        position = 0;
        bufferStart = bufferEnd = 0;
        return fd < 0 || ::lseek(fd, 0, SEEK_SET) == 0;
    }
};

// giflib's input callback: UserData holds the GifSource, and a short count tells giflib the data
// has run out.
int readFromSource(GifFileType* gif, GifByteType* buffer, int length) {
    if (length <= 0) return 0;
    return int(static_cast<GifSource*>(gif->UserData)->read(buffer, size_t(length)));
}

// giflib's output callback for an encoder held in memory: every byte is appended to the vector in
// UserData, so a write never falls short.
int writeToVector(GifFileType* gif, const GifByteType* buffer, int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    if (length <= 0) return 0;
    out->insert(out->end(), buffer, buffer + length);
    return length;
}

// What a first pass over a GIF just opened finds: its image records, counted
// without decoding their data (skipped code block by code block), up to one past
// the limit; and its loop count. Stops at the end or at damaged data.
struct FrameCount {
    size_t frames = 0;
    int loopCount = kGifNoLoopCount;
};

// Counts images and reads the loop count in one forward pass, without decoding pixels. Any giflib
// error ends the count early, and the caller only checks readFailed afterwards.
FrameCount countFrames(GifFileType* gif, size_t limit) {
    FrameCount count;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE) return count;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return count;
            bool netscape = false, first = true;
            while (block) {
                const int length = block[0];
                // The first sub-block of an application extension is its 11-byte identifier; later
                // sub-blocks with id 1 hold the loop count as 16 bits, low byte first. For
                // example, 1, 5, 0 gives 5.
                if (first && code == APPLICATION_EXT_FUNC_CODE)
                    netscape = length == 11 && (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 ||
                                                std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
                else if (netscape && length >= 3 && block[1] == 1)
                    count.loopCount = block[2] | (block[3] << 8);
                // Only the first sub-block of each extension is an identifier; first is cleared
                // before moving on.
                first = false;
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return count;
            }
            continue;
        }
        // Any other record type, or a descriptor giflib cannot read, ends the count where it
        // stands.
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) return count;
        // giflib keeps a record of each image read: dropped as it goes.
        GifFreeSavedImages(gif);
        // Reset so the handle shows no saved images while it keeps reading.
        gif->SavedImages = nullptr;
        gif->ImageCount = 0;
        // Counting stops at limit + 1, which is enough for start to tell that there are too many,
        // without walking the rest of a huge file.
        if (++count.frames > limit) return count;
        int codeSize = 0;
        GifByteType* block = nullptr;
        // The compressed blocks are stepped over without LZW decoding, which keeps this pass
        // cheap.
        if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return count;
        while (block)
            if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return count;
    }
}

// Process-wide limits, atomic so the setters below can change them from any thread; they are read
// when a decoder opens a file and again as it decodes.
std::atomic<size_t> g_maxGifFrames{10000};
std::atomic<size_t> g_maxAnimationBytes{size_t(512) << 20};

}  // namespace

size_t maxGifFrames() { return g_maxGifFrames.load(); }
void setMaxGifFrames(size_t frames) { g_maxGifFrames.store(frames); }
size_t maxAnimationBytes() { return g_maxAnimationBytes.load(); }
void setMaxAnimationBytes(size_t bytes) { g_maxAnimationBytes.store(bytes); }

// Saturates at SIZE_MAX instead of wrapping. For example, 10 frames of 100x100 take 10 × (40000 +
// kAnimationFrameOverheadBytes) bytes.
size_t animationBytes(size_t frames, size_t width, size_t height) {
    const size_t frame = width * height * 4 + kAnimationFrameOverheadBytes;
    return frames > SIZE_MAX / frame ? SIZE_MAX : frames * frame;
}

// held is put into the message as it stands (for example "decoded"), to say in what form the
// frames are kept.
bool animationWithinBudget(size_t frames, size_t width, size_t height, const char* held, std::string* error) {
    const size_t bytes = animationBytes(frames, width, height), budget = maxAnimationBytes();
    if (bytes <= budget) return true;
    setError(error, std::to_string(frames) + " frames of " + std::to_string(width) + "x" + std::to_string(height) +
                        " take " + std::to_string(bytes) + " bytes " + held + ", over the " + std::to_string(budget) +
                        " bytes an animation may take held at once");
    return false;
}

// Decoder state kept between nextFrame calls: the composited screen, the disposal owed by the last
// frame, and the graphics control for the next one.
struct GifDecoder::State {
    GifSource reader;
    GifFileType* gif = nullptr;
    std::vector<uint8_t> screen;    // the logical screen, straight RGBA
    std::vector<uint8_t> previous;  // saved screen for "restore to previous"
    // One row of colour indices of the current sub-image, sized to its width.
    std::vector<GifByteType> line;
    // Graphics control of the next image.
    int transparentIndex = NO_TRANSPARENT_COLOR;
    // In hundredths of a second, as stored in the file.
    int delayCentiseconds = 0;
    // The disposal the upcoming image asks for; it becomes pendingDisposal once that image is
    // drawn.
    int disposal = DISPOSAL_UNSPECIFIED;
    // What the last frame asks to be done before the next one is drawn.
    int pendingDisposal = DISPOSAL_UNSPECIFIED;
    // The last frame's rectangle, clipped to the screen and half-open; background disposal clears
    // exactly this area.
    int px0 = 0, py0 = 0, px1 = 0, py1 = 0;
    // Once set, nextFrame returns false on every later call.
    bool ended = false;
    // Images decoded so far, checked against maxGifFrames on each new image.
    size_t framesRead = 0;
};

namespace {

// "not a GIF", naming the picture format the data is instead when it is a known one.
std::string notAGif(const uint8_t* data, size_t size) {
    // An empty name, or one that still says GIF, gives the plain message.
    const std::string name = imageFormatName(data, size);
    if (name.empty() || name == "GIF") return "not a GIF";
    return "not a GIF but a " + name + " picture";
}

}  // namespace

// Only a handle that is still open is closed; start leaves gif null after any failed reopen.
GifDecoder::~GifDecoder() {
    if (m_state && m_state->gif) {
        int err = 0;
        DGifCloseFile(m_state->gif, &err);
    }
}

// 13 bytes is the GIF header plus the logical screen descriptor. The bytes are copied into the
// decoder, so the caller's buffer need not outlive it.
std::unique_ptr<GifDecoder> GifDecoder::open(const uint8_t* data, size_t size, std::string* error) {
    if (!data || size < 13 || sniffImageType(data, size) != ImageFileType::GIF) {
        setError(error, notAGif(data, size));
        return nullptr;
    }
    std::unique_ptr<GifDecoder> decoder(new GifDecoder());
    decoder->m_state = std::make_unique<State>();
    decoder->m_state->reader.data.assign(data, data + size);
    return start(std::move(decoder), "", error);
}

// Checks the path and the file, then finds out from its first bytes whether it is a GIF before
// handing it to giflib.
std::unique_ptr<GifDecoder> GifDecoder::openFile(const std::string& path, std::string* error) {
    if (pathHoldsNul(path, error)) return nullptr;
    // As readFile does: a FIFO is not waited for, only regular files within the cap are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // errno still comes from the open call here.
    if (fd < 0) {
        setError(error, path + ": " + std::strerror(errno));
        return nullptr;
    }
    std::unique_ptr<GifDecoder> decoder(new GifDecoder());
    decoder->m_state = std::make_unique<State>();
    GifSource& source = decoder->m_state->reader;
    // The descriptor goes to the source before any check, so each later return closes it when the
    // decoder is destroyed.
    source.fd = fd;
    struct stat st;
    // Pipes, devices and directories are refused, and so is a failed fstat.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        setError(error, path + ": not a regular file");
        return nullptr;
    }
    // The size cap shared with readFile is applied before any byte is read.
    if (static_cast<unsigned long long>(st.st_size) > maxReadFileBytes()) {
        setError(error, path + ": larger than the " + std::to_string(maxReadFileBytes()) +
                            " bytes a file may have here");
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // By this point blocking mode has been restored, since the file is known to be regular; reads
    // then go through a 64 KiB window.
    source.buffer.resize(size_t(64) << 10);
    // Enough of the start to tell a GIF, or name the format it is instead.
    uint8_t magic[64] = {0};
    // got may be under 64 for a short file; the sniffer and notAGif see only the bytes that were
    // read.
    const size_t got = source.read(magic, sizeof magic);
    // The sniffed bytes are put back by rewinding, so giflib sees the file from its first byte.
    if (sniffImageType(magic, got) != ImageFileType::GIF || !source.rewind()) {
        // A read error is reported with errno; otherwise the bytes simply are not a GIF.
        setError(error, source.readFailed ? path + ": " + std::strerror(errno) : notAGif(magic, got));
        return nullptr;
    }
    return start(std::move(decoder), path, error);
}

// Common to both open paths. It opens giflib on the source, checks the screen size, counts the
// frames, and then reopens at the start so nextFrame can decode from the first record.
std::unique_ptr<GifDecoder> GifDecoder::start(std::unique_ptr<GifDecoder> decoder, const std::string& name,
                                              std::string* error) {
    State& s = *decoder->m_state;
    int err = 0;
    // DGifOpen reads the header and the logical screen descriptor, so SWidth and SHeight are known
    // from here on.
    s.gif = DGifOpen(&s.reader, readFromSource, &err);
    if (!s.gif) {
        setError(error, "not a readable GIF: " + gifError(err));
        return nullptr;
    }
    const std::string dimensions = std::to_string(s.gif->SWidth) + "x" + std::to_string(s.gif->SHeight);
    size_t bytes = 0;
    // imageSizeAllowed also returns the decoded byte size, which is checked against the
    // GIF-specific cap below.
    if (s.gif->SWidth <= 0 || s.gif->SHeight <= 0 ||
        !imageSizeAllowed(size_t(s.gif->SWidth), size_t(s.gif->SHeight), &bytes)) {
        setError(error, "GIF size " + dimensions + " is not supported");
        return nullptr;
    }
    if (bytes > kMaxGifScreenBytes) {
        // In bytes, as a still's refusal: 4097x4096 is over the limit by 16 KB, not by a whole MB.
        setError(error, "GIF size " + dimensions + " takes " + std::to_string(bytes) + " bytes a frame decoded, over the " +
                            std::to_string(kMaxGifScreenBytes) + " bytes a GIF's screen may take");
        return nullptr;
    }
    // The frames are counted first, their data skipped, and only up to just past the limit.
    const size_t limit = maxGifFrames();
    // This walks the whole stream, or up to limit + 1 images, and leaves the handle at its end.
    const FrameCount count = countFrames(s.gif, limit);
    // A read error during the count is reported at once, before its partial result is trusted.
    if (s.reader.readFailed) {
        setError(error, name + ": " + std::strerror(errno));
        return nullptr;
    }
    // Refused before any pixel is decoded.
    if (count.frames > limit) {
        setError(error, "GIF of " + dimensions + " has more than " + std::to_string(limit) + " frames, the most an animation may have here");
        return nullptr;
    }
    // giflib reads forward only, so the counted frames can be decoded only by closing and
    // reopening at the start of the source.
    DGifCloseFile(s.gif, &err);
    s.gif = nullptr;
    if (!s.reader.rewind() || !(s.gif = DGifOpen(&s.reader, readFromSource, &err))) {
        setError(error, "not a readable GIF: " + gifError(err));
        return nullptr;
    }
    // Taken from the second handle, which has read the same header again.
    decoder->m_width = s.gif->SWidth;
    decoder->m_height = s.gif->SHeight;
    decoder->m_frameCount = count.frames;
    decoder->m_loopCount = count.loopCount;
    return decoder;  // the screen is made with the first frame
}

// Decodes one image record onto the shared screen. It first applies the disposal the previous
// frame asked for, then draws the image's opaque pixels through its colour map, so the screen
// holds the composited frame.
bool GifDecoder::readImage(std::string* error) {
    State& s = *m_state;
    GifFileType* gif = s.gif;
    if (DGifGetImageDesc(gif) == GIF_ERROR) {
        setError(error, "corrupt GIF image descriptor: " + gifError(gif->Error));
        return false;
    }
    const GifImageDesc& desc = gif->Image;
    // A local colour map takes precedence over the global one.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || map->ColorCount <= 0 || !map->Colors) {
        setError(error, "GIF frame without a colour map");
        return false;
    }
    if (desc.Width <= 0 || desc.Height <= 0) {
        setError(error, "GIF frame of empty size");
        return false;
    }
    // Decoding reads every row of the sub-image, even the ones off the screen.
    if (size_t(desc.Width) * size_t(desc.Height) > kMaxImagePixels) {
        setError(error, "GIF frame size " + std::to_string(desc.Width) + "x" + std::to_string(desc.Height) +
                            " is not supported");
        return false;
    }
    // The count made at the start stopped past the limit; a frame beyond it is refused
    // all the same.
    if (s.framesRead + 1 > maxGifFrames()) {
        setError(error, "GIF has more than " + std::to_string(maxGifFrames()) + " frames, the most an animation may have here");
        return false;
    }
    ++s.framesRead;
    // Made on the first frame, all zero, which is transparent black.
    if (s.screen.empty()) s.screen.assign(size_t(m_width) * size_t(m_height) * 4, 0);

    // Dispose of the previous frame.
    if (s.pendingDisposal == DISPOSE_BACKGROUND) {
        // Background disposal clears the last frame's rectangle to zero, which is transparent, not
        // to a background colour.
        for (int y = s.py0; y < s.py1; ++y)
            std::memset(s.screen.data() + (size_t(y) * size_t(m_width) + size_t(s.px0)) * 4, 0,
                        size_t(s.px1 - s.px0) * 4);
    } else if (s.pendingDisposal == DISPOSE_PREVIOUS && s.previous.size() == s.screen.size()) {
        // Restores the screen saved before the last frame was drawn; if nothing was saved, the
        // sizes differ and the screen is left as it is.
        s.screen = s.previous;
    }

    // The image is clipped to the screen. For example, Left 90 and Width 20 on a 100-wide screen
    // give x0 = 90 and x1 = 100.
    const int x0 = std::clamp(desc.Left, 0, m_width), y0 = std::clamp(desc.Top, 0, m_height);
    const int x1 = int(std::clamp<long>(long(desc.Left) + desc.Width, 0, m_width));
    const int y1 = int(std::clamp<long>(long(desc.Top) + desc.Height, 0, m_height));
    // The screen is saved before this frame draws, so that the next frame can undo it.
    if (s.disposal == DISPOSE_PREVIOUS) s.previous = s.screen;
    s.pendingDisposal = s.disposal;
    // max keeps the rectangle empty when the image lies wholly off the screen.
    s.px0 = x0, s.py0 = y0, s.px1 = std::max(x0, x1), s.py1 = std::max(y0, y1);

    s.line.resize(size_t(desc.Width));
    // The four interlace passes of the GIF format: rows 0, 8, 16…, then 4, 12…, then 2, 6…, then
    // 1, 3….
    static const int kPassStart[4] = {0, 4, 2, 1};
    static const int kPassStep[4] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = desc.Interlace ? kPassStart[pass] : 0;
        const int step = desc.Interlace ? kPassStep[pass] : 1;
        // Rows arrive in file order, and each one must be read even when it is clipped, or the
        // decoder would fall out of step.
        for (int row = start; row < desc.Height; row += step) {
            if (DGifGetLine(gif, s.line.data(), desc.Width) == GIF_ERROR) {
                setError(error, "corrupt GIF image data: " + gifError(gif->Error));
                return false;
            }
            const long y = long(desc.Top) + row;
            // Rows above or below the screen are read but not drawn.
            if (y < y0 || y >= y1) continue;
            uint8_t* out = s.screen.data() + size_t(y) * size_t(m_width) * 4;
            for (int x = x0; x < x1; ++x) {
                // Columns are indexed relative to the image's left edge, since line holds the
                // image's own row.
                const int index = s.line[size_t(x - desc.Left)];
                // A transparent index leaves whatever the screen already holds at that pixel.
                if (index == s.transparentIndex) continue;
                uint8_t* d = out + size_t(x) * 4;
                // An index past the end of the colour map is drawn as opaque black.
                if (index < map->ColorCount) {
                    const GifColorType& c = map->Colors[index];
                    d[0] = c.Red, d[1] = c.Green, d[2] = c.Blue;
                } else {
                    d[0] = d[1] = d[2] = 0;
                }
                d[3] = 255;
            }
        }
    }
    // Frames are streamed: giflib's record of the images read so far is dropped.
    GifFreeSavedImages(gif);
    // Reset so the handle shows no saved images again before the next image is read.
    gif->SavedImages = nullptr;
    gif->ImageCount = 0;
    return true;
}

// Returns the next composited frame and its delay. False with an empty error means the stream
// ended cleanly; false with text means damaged data. Extensions in front of an image set its
// transparency, delay and disposal.
bool GifDecoder::nextFrame(RGBAImage& out, double& delaySeconds, std::string* error) {
    // Cleared first, so a clean end can be told apart from a failure.
    if (error) error->clear();
    State& s = *m_state;
    // After the end or an error the decoder stays stopped; giflib is not asked again.
    if (s.ended) return false;
    GifFileType* gif = s.gif;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            s.ended = true;
            setError(error, "corrupt GIF: " + gifError(gif->Error));
            return false;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            s.ended = true;
            return false;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
                s.ended = true;
                setError(error, "corrupt GIF extension: " + gifError(gif->Error));
                return false;
            }
            bool first = true;
            while (block) {
                const int length = block[0];
                // Only the first sub-block of a graphics control extension carries the values.
                if (first && code == GRAPHICS_EXT_FUNC_CODE) {
                    GraphicsControlBlock gcb;
                    // A block giflib cannot parse leaves the earlier settings as they were.
                    if (DGifExtensionToGCB(size_t(length), block + 1, &gcb) == GIF_OK) {
                        s.transparentIndex = gcb.TransparentColor;
                        s.delayCentiseconds = gcb.DelayTime;
                        s.disposal = gcb.DisposalMode;
                    }
                }
                first = false;
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                    s.ended = true;
                    setError(error, "corrupt GIF extension: " + gifError(gif->Error));
                    return false;
                }
            }
            // The loop goes on to the record that follows the extension.
            continue;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (!readImage(error)) {
                s.ended = true;
                return false;
            }
            out.width = m_width;
            out.height = m_height;
            // A copy of the screen, so drawing the next frame does not change a frame already
            // handed out.
            out.pixels = s.screen;
            // For example, 7 hundredths give 0.07 seconds.
            delaySeconds = s.delayCentiseconds / 100.0;
            // A graphics control applies to the one image that follows it.
            s.transparentIndex = NO_TRANSPARENT_COLOR;
            s.delayCentiseconds = 0;
            s.disposal = DISPOSAL_UNSPECIFIED;
            return true;
        }
        // Any record type other than the three above is treated as damage.
        s.ended = true;
        setError(error, "corrupt GIF: unknown record");
        return false;
    }
}

namespace {

// Decodes every frame into memory. A null decoder means open already set the error. The budget is
// checked once against the counted frames and again as each frame arrives.
bool decodeAll(std::unique_ptr<GifDecoder> decoder, GifAnimation& out, std::string* error) {
    if (!decoder) return false;
    // Every frame is held: the whole animation must fit the budget, checked before the first.
    if (!animationWithinBudget(decoder->frameCount(), size_t(decoder->width()), size_t(decoder->height()), "decoded",
                               error))
        return false;
    GifAnimation result;
    result.width = decoder->width();
    result.height = decoder->height();
    RGBAImage frame;
    double delay = 0.0;
    std::string why;
    // why stays empty at a clean end; it gets text from a decode error or from the budget check
    // below.
    while (decoder->nextFrame(frame, delay, &why)) {
        // The count may have stopped early at damaged data: checked again as frames come.
        if (!animationWithinBudget(result.frames.size() + 1, size_t(result.width), size_t(result.height), "decoded",
                                   &why))
            break;
        // The frame is moved out; nextFrame assigns it a fresh copy of the screen on the next
        // call.
        result.frames.push_back(std::move(frame));
        result.delays.push_back(delay);
    }
    // A decode error or an exceeded budget fails the whole decode; frames already collected are
    // dropped.
    if (!why.empty()) {
        setError(error, why);
        return false;
    }
    // A stream that ends cleanly before any image is refused.
    if (result.frames.empty()) {
        setError(error, "GIF without a frame");
        return false;
    }
    // Taken from the first pass, which alone reads the loop extension.
    result.loopCount = decoder->loopCount();
    out = std::move(result);
    return true;
}

}  // namespace

bool decodeGIF(const uint8_t* data, size_t size, GifAnimation& out, std::string* error) {
    return decodeAll(GifDecoder::open(data, size, error), out, error);
}

bool decodeGIFFile(const std::string& path, GifAnimation& out, std::string* error) {
    return decodeAll(GifDecoder::openFile(path, error), out, error);
}

namespace {

// Returns the fewest bits, at least 1, whose power of two holds count entries. For example, 5
// gives 3 (8 entries) and 256 gives 8.
int bitSizeFor(int count) {
    int bits = 1;
    while ((1 << bits) < count) ++bits;
    return bits;
}

// A frame ready for giflib: the colour table, one index per pixel, and the transparent index if
// there is one.
struct Palette {
    std::vector<GifColorType> colors;
    std::vector<GifByteType> indices;  // one per pixel
    // NO_TRANSPARENT_COLOR unless some pixel has alpha below 128.
    int transparent = NO_TRANSPARENT_COLOR;
};

// Exact palette when the frame has at most 256 entries, else giflib's quantiser.
bool buildPalette(const RGBAImage& frame, Palette& palette, std::string* error) {
    // Pixels with alpha below 128 count as transparent and the rest as opaque; any alpha in
    // between is dropped.
    const size_t count = size_t(frame.width) * size_t(frame.height);
    const uint8_t* p = frame.pixels.data();
    palette.indices.assign(count, 0);
    bool anyTransparent = false;
    for (size_t i = 0; i < count; ++i)
        if (p[i * 4 + 3] < 128) {
            anyTransparent = true;
            break;
        }
    // One of the 256 slots is kept free for the transparent entry when one is needed.
    const int room = anyTransparent ? 255 : 256;
    // Ordered by 24-bit RGB key, so exact palettes come out sorted by colour.
    std::map<uint32_t, int> exact;
    bool fits = true;
    for (size_t i = 0; i < count && fits; ++i) {
        const uint8_t* c = p + i * 4;
        if (c[3] < 128) continue;
        const uint32_t key = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
        if (exact.count(key)) continue;
        // The scan stops at the first distinct colour that has no room. For example, with a
        // transparent pixel, the 256th opaque colour sends the frame to the quantiser.
        if (int(exact.size()) >= room) fits = false;
        else exact.emplace(key, 0);
    }
    if (fits) {
        // The indices are given in key order once every colour is known.
        for (auto& [key, index] : exact) {
            index = int(palette.colors.size());
            palette.colors.push_back({GifByteType(key >> 16), GifByteType(key >> 8), GifByteType(key)});
        }
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* c = p + i * 4;
            if (c[3] < 128) continue;
            palette.indices[i] = GifByteType(exact[uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]]);
        }
    } else {
        // The quantiser gets separate colour planes; transparent pixels go in with their RGB and
        // are overwritten afterwards.
        std::vector<GifByteType> r(count), g(count), b(count);
        for (size_t i = 0; i < count; ++i) r[i] = p[i * 4], g[i] = p[i * 4 + 1], b[i] = p[i * 4 + 2];
        // In: the most colours allowed. Out: how many giflib used, which is checked to lie between
        // 1 and room.
        int size = room;
        std::vector<GifColorType> map(256);
        if (GifQuantizeBuffer(unsigned(frame.width), unsigned(frame.height), &size, r.data(), g.data(), b.data(),
                              palette.indices.data(), map.data()) == GIF_ERROR ||
            size <= 0 || size > room) {
            setError(error, "GIF colour quantisation failed");
            return false;
        }
        palette.colors.assign(map.begin(), map.begin() + size);
    }
    // The transparent entry goes after the opaque colours, so its index is at most 255.
    if (anyTransparent) {
        palette.transparent = int(palette.colors.size());
        palette.colors.push_back({0, 0, 0});
        for (size_t i = 0; i < count; ++i)
            if (p[i * 4 + 3] < 128) palette.indices[i] = GifByteType(palette.transparent);
    }
    // Only a frame with no pixels reaches this with no colour; one black entry keeps the map
    // non-empty.
    if (palette.colors.empty()) palette.colors.push_back({0, 0, 0});
    // GIF colour maps hold a power of two entries, so the table is padded with black. For example,
    // 5 colours become 8.
    const int padded = 1 << bitSizeFor(int(palette.colors.size()));
    palette.colors.resize(size_t(padded), GifColorType{0, 0, 0});
    return true;
}

}  // namespace

// The output file a GIF is written into as it is encoded, through a small buffer.
struct GifEncoder::FileSink {
    // Owns the output file; giflib's callback adds to buffer, and flush writes it to the
    // descriptor.
    std::unique_ptr<OutputFile> file;
    std::vector<uint8_t> buffer;
    int writeError = 0;

    // Writes the whole buffer, retrying partial writes and EINTR. writeError stays set once set,
    // so every later flush fails, and the buffer is emptied either way.
    bool flush() {
        size_t done = 0;
        while (done < buffer.size() && writeError == 0) {
            const ssize_t n = ::write(file->descriptor(), buffer.data() + done, buffer.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A write that accepts zero bytes is taken as EIO, so the loop cannot spin.
            if (n <= 0) writeError = n < 0 ? errno : EIO;
            else done += size_t(n);
        }
        buffer.clear();
        return writeError == 0;
    }
};

GifEncoder::GifEncoder() = default;

// An encoder dropped before it is finished still has its giflib handle closed; finish and close
// set m_gif to null so it is closed only once.
GifEncoder::~GifEncoder() {
    if (m_gif) {
        int err = 0;
        EGifCloseFile(m_gif, &err);
    }
}

// Bytes go to m_data in memory and are taken with finish.
std::unique_ptr<GifEncoder> GifEncoder::create(int width, int height, int loopCount, std::string* error) {
    std::unique_ptr<GifEncoder> encoder(new GifEncoder());
    return begin(std::move(encoder), width, height, loopCount, error);
}

// The 64 KiB reserve is also the flush threshold: the callback flushes once the buffer is half
// full.
std::unique_ptr<GifEncoder> GifEncoder::createFile(const std::string& path, int width, int height, int loopCount,
                                                   std::string* error) {
    std::unique_ptr<GifEncoder> encoder(new GifEncoder());
    encoder->m_file = std::make_unique<FileSink>();
    encoder->m_file->file = OutputFile::create(path, error);
    if (!encoder->m_file->file) return nullptr;
    encoder->m_file->buffer.reserve(size_t(64) << 10);
    return begin(std::move(encoder), width, height, loopCount, error);
}

std::unique_ptr<GifEncoder> GifEncoder::begin(std::unique_ptr<GifEncoder> encoder, int width, int height,
                                              int loopCount, std::string* error) {
    // GIF stores the screen width and height in 16 bits, hence the 65535 cap.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
        !imageSizeAllowed(size_t(width), size_t(height))) {
        setError(error, "GIF size " + std::to_string(width) + "x" + std::to_string(height) + " is not supported");
        return nullptr;
    }
    encoder->m_width = width;
    encoder->m_height = height;
    int err = 0;
    if (encoder->m_file) {
        // Returning 0 tells giflib the write failed; the errno that caused it stays in writeError
        // for the error message.
        encoder->m_gif = EGifOpen(encoder->m_file.get(), [](GifFileType* gif, const GifByteType* data, int length) {
            auto* sink = static_cast<FileSink*>(gif->UserData);
            if (length <= 0) return 0;
            sink->buffer.insert(sink->buffer.end(), data, data + length);
            if (sink->buffer.size() >= sink->buffer.capacity() / 2 && !sink->flush()) return 0;
            return length;
        }, &err);
    } else {
        // The in-memory path appends to m_data and never fails on its own.
        encoder->m_gif = EGifOpen(&encoder->m_data, writeToVector, &err);
    }
    if (!encoder->m_gif) {
        setError(error, "cannot start a GIF: " + gifError(err));
        return nullptr;
    }
    GifFileType* gif = encoder->m_gif;
    // Marks the file as GIF89, the version the graphics control and application extensions belong
    // to.
    EGifSetGifVersion(gif, true);
    // No global colour map is written; each frame carries its own local map.
    if (EGifPutScreenDesc(gif, width, height, 8, 0, nullptr) == GIF_ERROR) {
        setError(error, "cannot write the GIF screen: " + gifError(gif->Error));
        return nullptr;
    }
    // A negative count writes no loop extension.
    if (loopCount >= 0) {
        const int loops = std::min(loopCount, 65535);
        // The sub-block is id 1, then the count low byte first. For example, 300 is written as 1,
        // 0x2C, 0x01.
        const GifByteType loopBlock[3] = {1, GifByteType(loops & 0xFF), GifByteType(loops >> 8)};
        if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
            EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
            EGifPutExtensionBlock(gif, 3, loopBlock) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR) {
            setError(error, "cannot write the GIF loop count: " + gifError(gif->Error));
            return nullptr;
        }
    }
    return encoder;
}

bool GifEncoder::addFrame(const RGBAImage& frame, double delaySeconds, std::string* error) {
    // Set after close, which has already written the trailer.
    if (!m_gif) {
        setError(error, "the GIF is finished");
        return false;
    }
    // The pixel count is checked too, so that the palette and row loops never read past the end of
    // the buffer.
    if (frame.width != m_width || frame.height != m_height ||
        frame.pixels.size() != size_t(m_width) * size_t(m_height) * 4) {
        setError(error, "GIF frames must all have the screen's size");
        return false;
    }
    Palette palette;
    if (!buildPalette(frame, palette, error)) return false;
    GraphicsControlBlock gcb;
    // Each frame covers the whole screen and is cleared after it is shown, so frames never show
    // through one another.
    gcb.DisposalMode = DISPOSE_BACKGROUND;
    gcb.UserInputFlag = false;
    // A delay that is NaN or infinite is written as 0.
    const double delay = std::isfinite(delaySeconds) ? delaySeconds : 0.0;
    // Rounded to hundredths and clamped to 16 bits. For example, 0.033 s becomes 3, and a negative
    // delay becomes 0.
    gcb.DelayTime = int(std::clamp(std::lround(delay * 100.0), 0L, 65535L));
    gcb.TransparentColor = palette.transparent;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&gcb, extension);
    // Reports a failed file write with the file's path and its errno, and any other failure with
    // giflib's error.
    auto fail = [&](const std::string& what) {
        // A write into the file that failed says why in its own terms (a full disk, say).
        const bool written = !m_file || m_file->writeError == 0;
        setError(error, what + ": " +
                            (written ? gifError(m_gif->Error) : m_file->file->path() + ": " + std::strerror(m_file->writeError)));
        return false;
    };
    if (EGifPutExtension(m_gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_ERROR)
        return fail("cannot write a GIF frame's delay");
    // Built from the padded palette; it is freed right after the descriptor is written, whatever
    // the outcome.
    ColorMapObject* map = GifMakeMapObject(int(palette.colors.size()), palette.colors.data());
    if (!map) return fail("cannot make a GIF colour map");
    const bool described = EGifPutImageDesc(m_gif, 0, 0, m_width, m_height, false, map) != GIF_ERROR;
    GifFreeMapObject(map);
    if (!described) return fail("cannot write a GIF frame");
    // Rows go out top to bottom; the image is not interlaced, as set in the descriptor.
    for (int y = 0; y < m_height; ++y)
        if (EGifPutLine(m_gif, palette.indices.data() + size_t(y) * size_t(m_width), m_width) == GIF_ERROR)
            return fail("cannot write a GIF frame's pixels");
    // close refuses an encoder whose count is still zero.
    ++m_frames;
    return true;
}

bool GifEncoder::close(std::string* error) {
    // With no frames the handle is left open, so the destructor is what closes it.
    if (!m_gif || m_frames == 0) {
        setError(error, "a GIF needs frames with one delay each");
        return false;
    }
    int err = 0;
    const int closed = EGifCloseFile(m_gif, &err);
    // Set to null so that the destructor does not close the handle again and addFrame refuses more
    // frames.
    m_gif = nullptr;
    if (closed == GIF_ERROR) {
        setError(error, "cannot finish the GIF: " + gifError(err));
        return false;
    }
    return true;
}

// Only for encoders writing to memory; the bytes go to out only once close succeeds.
bool GifEncoder::finish(std::vector<uint8_t>& out, std::string* error) {
    if (m_file) {
        setError(error, "the GIF is written into a file: finishFile ends it");
        return false;
    }
    if (!close(error)) return false;
    // m_data is left in a moved-from state; the encoder is no longer usable.
    out = std::move(m_data);
    return true;
}

bool GifEncoder::finishFile(std::string* error) {
    if (!m_file) {
        setError(error, "the GIF is not written into a file: finish ends it");
        return false;
    }
    // close writes the trailer through the callback into the buffer, so the flush must come after
    // it; it runs even when close failed, and close's error is the one reported.
    const bool closed = close(error);
    const bool flushed = m_file->flush();
    if (!closed) return false;
    if (!flushed) {
        setError(error, m_file->file->path() + ": " + std::strerror(m_file->writeError));
        return false;
    }
    // Only a complete, flushed file is committed.
    return m_file->file->commit(error);
}

// The frame and delay counts are checked up front, so the encoder never starts on mismatched
// input.
bool encodeGIF(const GifAnimation& animation, std::vector<uint8_t>& out, std::string* error) {
    if (animation.frames.empty() || animation.frames.size() != animation.delays.size()) {
        setError(error, "a GIF needs frames with one delay each");
        return false;
    }
    auto encoder = GifEncoder::create(animation.width, animation.height, animation.loopCount, error);
    if (!encoder) return false;
    for (size_t i = 0; i < animation.frames.size(); ++i)
        if (!encoder->addFrame(animation.frames[i], animation.delays[i], error)) return false;
    return encoder->finish(out, error);
}

// Writes the animation to a file frame by frame, then commits the file; any failure returns before
// commit.
bool writeGIFFile(const std::string& path, const GifAnimation& animation, std::string* error) {
    if (animation.frames.empty() || animation.frames.size() != animation.delays.size()) {
        setError(error, "a GIF needs frames with one delay each");
        return false;
    }
    auto encoder = GifEncoder::createFile(path, animation.width, animation.height, animation.loopCount, error);
    if (!encoder) return false;
    for (size_t i = 0; i < animation.frames.size(); ++i)
        if (!encoder->addFrame(animation.frames[i], animation.delays[i], error)) return false;
    return encoder->finishFile(error);
}

}  // namespace platform
