// Animated GIF in and out through giflib.

#include "zavGifIO.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace platform {

namespace {

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::string gifError(int code) {
    const char* text = GifErrorString(code);
    return text ? text : ("giflib error " + std::to_string(code));
}

struct MemoryReader {
    std::vector<uint8_t> data;
    size_t position = 0;
};

int readFromMemory(GifFileType* gif, GifByteType* buffer, int length) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    if (length <= 0) return 0;
    const size_t available = reader->data.size() - reader->position;
    const size_t n = std::min(available, size_t(length));
    std::memcpy(buffer, reader->data.data() + reader->position, n);
    reader->position += n;
    return int(n);
}

int writeToVector(GifFileType* gif, const GifByteType* buffer, int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    if (length <= 0) return 0;
    out->insert(out->end(), buffer, buffer + length);
    return length;
}

}  // namespace

struct GifDecoder::State {
    MemoryReader reader;
    GifFileType* gif = nullptr;
    std::vector<uint8_t> screen;    // the logical screen, straight RGBA
    std::vector<uint8_t> previous;  // saved screen for "restore to previous"
    std::vector<GifByteType> line;
    // Graphics control of the next image.
    int transparentIndex = NO_TRANSPARENT_COLOR;
    int delayCentiseconds = 0;
    int disposal = DISPOSAL_UNSPECIFIED;
    // What the last frame asks to be done before the next one is drawn.
    int pendingDisposal = DISPOSAL_UNSPECIFIED;
    int px0 = 0, py0 = 0, px1 = 0, py1 = 0;
    bool ended = false;
    size_t framesRead = 0;
};

GifDecoder::~GifDecoder() {
    if (m_state && m_state->gif) {
        int err = 0;
        DGifCloseFile(m_state->gif, &err);
    }
}

std::unique_ptr<GifDecoder> GifDecoder::open(const uint8_t* data, size_t size, std::string* error) {
    if (!data || size < 13 || sniffImageType(data, size) != ImageFileType::GIF) {
        setError(error, "not a GIF");
        return nullptr;
    }
    std::unique_ptr<GifDecoder> decoder(new GifDecoder());
    decoder->m_state = std::make_unique<State>();
    State& s = *decoder->m_state;
    s.reader.data.assign(data, data + size);
    int err = 0;
    s.gif = DGifOpen(&s.reader, readFromMemory, &err);
    if (!s.gif) {
        setError(error, "not a readable GIF: " + gifError(err));
        return nullptr;
    }
    size_t bytes = 0;
    if (s.gif->SWidth <= 0 || s.gif->SHeight <= 0 ||
        !imageSizeAllowed(size_t(s.gif->SWidth), size_t(s.gif->SHeight), &bytes)) {
        setError(error, "GIF size " + std::to_string(s.gif->SWidth) + "x" + std::to_string(s.gif->SHeight) +
                            " is not supported");
        return nullptr;
    }
    decoder->m_width = s.gif->SWidth;
    decoder->m_height = s.gif->SHeight;
    s.screen.assign(bytes, 0);
    return decoder;
}

bool GifDecoder::readImage(std::string* error) {
    State& s = *m_state;
    GifFileType* gif = s.gif;
    if (DGifGetImageDesc(gif) == GIF_ERROR) {
        setError(error, "corrupt GIF image descriptor: " + gifError(gif->Error));
        return false;
    }
    const GifImageDesc& desc = gif->Image;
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
    // The frames handed out, each a full screen, stay within the pixel cap together.
    if ((s.framesRead + 1) * size_t(m_width) * size_t(m_height) > kMaxImagePixels) {
        setError(error, "GIF frames exceed the size limit");
        return false;
    }
    ++s.framesRead;

    // Dispose of the previous frame.
    if (s.pendingDisposal == DISPOSE_BACKGROUND) {
        for (int y = s.py0; y < s.py1; ++y)
            std::memset(s.screen.data() + (size_t(y) * size_t(m_width) + size_t(s.px0)) * 4, 0,
                        size_t(s.px1 - s.px0) * 4);
    } else if (s.pendingDisposal == DISPOSE_PREVIOUS && s.previous.size() == s.screen.size()) {
        s.screen = s.previous;
    }

    const int x0 = std::clamp(desc.Left, 0, m_width), y0 = std::clamp(desc.Top, 0, m_height);
    const int x1 = int(std::clamp<long>(long(desc.Left) + desc.Width, 0, m_width));
    const int y1 = int(std::clamp<long>(long(desc.Top) + desc.Height, 0, m_height));
    if (s.disposal == DISPOSE_PREVIOUS) s.previous = s.screen;
    s.pendingDisposal = s.disposal;
    s.px0 = x0, s.py0 = y0, s.px1 = std::max(x0, x1), s.py1 = std::max(y0, y1);

    s.line.resize(size_t(desc.Width));
    static const int kPassStart[4] = {0, 4, 2, 1};
    static const int kPassStep[4] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = desc.Interlace ? kPassStart[pass] : 0;
        const int step = desc.Interlace ? kPassStep[pass] : 1;
        for (int row = start; row < desc.Height; row += step) {
            if (DGifGetLine(gif, s.line.data(), desc.Width) == GIF_ERROR) {
                setError(error, "corrupt GIF image data: " + gifError(gif->Error));
                return false;
            }
            const long y = long(desc.Top) + row;
            if (y < y0 || y >= y1) continue;
            uint8_t* out = s.screen.data() + size_t(y) * size_t(m_width) * 4;
            for (int x = x0; x < x1; ++x) {
                const int index = s.line[size_t(x - desc.Left)];
                if (index == s.transparentIndex) continue;
                uint8_t* d = out + size_t(x) * 4;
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
    gif->SavedImages = nullptr;
    gif->ImageCount = 0;
    return true;
}

bool GifDecoder::nextFrame(RGBAImage& out, double& delaySeconds, std::string* error) {
    if (error) error->clear();
    State& s = *m_state;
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
            bool netscape = false;
            bool first = true;
            while (block) {
                const int length = block[0];
                if (first && code == GRAPHICS_EXT_FUNC_CODE) {
                    GraphicsControlBlock gcb;
                    if (DGifExtensionToGCB(size_t(length), block + 1, &gcb) == GIF_OK) {
                        s.transparentIndex = gcb.TransparentColor;
                        s.delayCentiseconds = gcb.DelayTime;
                        s.disposal = gcb.DisposalMode;
                    }
                } else if (first && code == APPLICATION_EXT_FUNC_CODE) {
                    netscape = length == 11 && (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 ||
                                                std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
                } else if (netscape && length >= 3 && block[1] == 1) {
                    m_loopCount = block[2] | (block[3] << 8);
                }
                first = false;
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                    s.ended = true;
                    setError(error, "corrupt GIF extension: " + gifError(gif->Error));
                    return false;
                }
            }
            continue;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (!readImage(error)) {
                s.ended = true;
                return false;
            }
            out.width = m_width;
            out.height = m_height;
            out.pixels = s.screen;
            delaySeconds = s.delayCentiseconds / 100.0;
            // A graphics control applies to the one image that follows it.
            s.transparentIndex = NO_TRANSPARENT_COLOR;
            s.delayCentiseconds = 0;
            s.disposal = DISPOSAL_UNSPECIFIED;
            return true;
        }
        s.ended = true;
        setError(error, "corrupt GIF: unknown record");
        return false;
    }
}

bool decodeGIF(const uint8_t* data, size_t size, GifAnimation& out, std::string* error) {
    auto decoder = GifDecoder::open(data, size, error);
    if (!decoder) return false;
    GifAnimation result;
    result.width = decoder->width();
    result.height = decoder->height();
    RGBAImage frame;
    double delay = 0.0;
    std::string why;
    for (;;) {
        if (!decoder->nextFrame(frame, delay, &why)) break;
        result.frames.push_back(std::move(frame));
        result.delays.push_back(delay);
    }
    if (!why.empty()) {
        setError(error, why);
        return false;
    }
    if (result.frames.empty()) {
        setError(error, "GIF without a frame");
        return false;
    }
    result.loopCount = decoder->loopCount();
    out = std::move(result);
    return true;
}

bool decodeGIFFile(const std::string& path, GifAnimation& out, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readFile(path, bytes, error)) return false;
    return decodeGIF(bytes.data(), bytes.size(), out, error);
}

namespace {

int bitSizeFor(int count) {
    int bits = 1;
    while ((1 << bits) < count) ++bits;
    return bits;
}

struct Palette {
    std::vector<GifColorType> colors;
    std::vector<GifByteType> indices;  // one per pixel
    int transparent = NO_TRANSPARENT_COLOR;
};

// Exact palette when the frame has at most 256 entries, else giflib's quantiser.
bool buildPalette(const RGBAImage& frame, Palette& palette, std::string* error) {
    const size_t count = size_t(frame.width) * size_t(frame.height);
    const uint8_t* p = frame.pixels.data();
    palette.indices.assign(count, 0);
    bool anyTransparent = false;
    for (size_t i = 0; i < count; ++i)
        if (p[i * 4 + 3] < 128) {
            anyTransparent = true;
            break;
        }
    const int room = anyTransparent ? 255 : 256;
    std::map<uint32_t, int> exact;
    bool fits = true;
    for (size_t i = 0; i < count && fits; ++i) {
        const uint8_t* c = p + i * 4;
        if (c[3] < 128) continue;
        const uint32_t key = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
        if (exact.count(key)) continue;
        if (int(exact.size()) >= room) fits = false;
        else exact.emplace(key, 0);
    }
    if (fits) {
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
        std::vector<GifByteType> r(count), g(count), b(count);
        for (size_t i = 0; i < count; ++i) r[i] = p[i * 4], g[i] = p[i * 4 + 1], b[i] = p[i * 4 + 2];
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
    if (anyTransparent) {
        palette.transparent = int(palette.colors.size());
        palette.colors.push_back({0, 0, 0});
        for (size_t i = 0; i < count; ++i)
            if (p[i * 4 + 3] < 128) palette.indices[i] = GifByteType(palette.transparent);
    }
    if (palette.colors.empty()) palette.colors.push_back({0, 0, 0});
    const int padded = 1 << bitSizeFor(int(palette.colors.size()));
    palette.colors.resize(size_t(padded), GifColorType{0, 0, 0});
    return true;
}

}  // namespace

bool encodeGIF(const GifAnimation& animation, std::vector<uint8_t>& out, std::string* error) {
    if (animation.frames.empty() || animation.frames.size() != animation.delays.size()) {
        setError(error, "a GIF needs frames with one delay each");
        return false;
    }
    size_t bytes = 0;
    if (!imageSizeAllowed(size_t(std::max(animation.width, 0)), size_t(std::max(animation.height, 0)), &bytes) ||
        animation.width > 65535 || animation.height > 65535) {
        setError(error, "GIF size " + std::to_string(animation.width) + "x" + std::to_string(animation.height) +
                            " is not supported");
        return false;
    }
    for (const RGBAImage& f : animation.frames)
        if (f.width != animation.width || f.height != animation.height || f.pixels.size() != bytes) {
            setError(error, "GIF frames must all have the screen's size");
            return false;
        }

    std::vector<uint8_t> data;
    int err = 0;
    GifFileType* gif = EGifOpen(&data, writeToVector, &err);
    if (!gif) {
        setError(error, "cannot start a GIF: " + gifError(err));
        return false;
    }
    auto fail = [&](const std::string& what) {
        const int code = gif->Error;
        int closeErr = 0;
        EGifCloseFile(gif, &closeErr);
        setError(error, what + ": " + gifError(code));
        return false;
    };
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, animation.width, animation.height, 8, 0, nullptr) == GIF_ERROR)
        return fail("cannot write the GIF screen");
    if (animation.loopCount >= 0) {
        const int loops = std::min(animation.loopCount, 65535);
        const GifByteType loopBlock[3] = {1, GifByteType(loops & 0xFF), GifByteType(loops >> 8)};
        if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
            EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
            EGifPutExtensionBlock(gif, 3, loopBlock) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR)
            return fail("cannot write the GIF loop count");
    }
    for (size_t i = 0; i < animation.frames.size(); ++i) {
        const RGBAImage& frame = animation.frames[i];
        Palette palette;
        if (!buildPalette(frame, palette, error)) {
            int closeErr = 0;
            EGifCloseFile(gif, &closeErr);
            return false;
        }
        GraphicsControlBlock gcb;
        gcb.DisposalMode = DISPOSE_BACKGROUND;
        gcb.UserInputFlag = false;
        const double delay = std::isfinite(animation.delays[i]) ? animation.delays[i] : 0.0;
        gcb.DelayTime = int(std::clamp(std::lround(delay * 100.0), 0L, 65535L));
        gcb.TransparentColor = palette.transparent;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&gcb, extension);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_ERROR)
            return fail("cannot write a GIF frame's delay");
        ColorMapObject* map = GifMakeMapObject(int(palette.colors.size()), palette.colors.data());
        if (!map) return fail("cannot make a GIF colour map");
        const bool described =
            EGifPutImageDesc(gif, 0, 0, animation.width, animation.height, false, map) != GIF_ERROR;
        GifFreeMapObject(map);
        if (!described) return fail("cannot write a GIF frame");
        for (int y = 0; y < animation.height; ++y)
            if (EGifPutLine(gif, palette.indices.data() + size_t(y) * size_t(animation.width), animation.width) ==
                GIF_ERROR)
                return fail("cannot write a GIF frame's pixels");
    }
    if (EGifCloseFile(gif, &err) == GIF_ERROR) {
        setError(error, "cannot finish the GIF: " + gifError(err));
        return false;
    }
    out = std::move(data);
    return true;
}

bool writeGIFFile(const std::string& path, const GifAnimation& animation, std::string* error) {
    std::vector<uint8_t> data;
    if (!encodeGIF(animation, data, error)) return false;
    return writeFileAtomically(path, data, error);
}

}  // namespace platform
