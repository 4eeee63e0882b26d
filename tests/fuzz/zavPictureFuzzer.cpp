// Fuzzes the picture decoders. Built three times: as the PNG target (decodePNG and
// the metadata a PNG or JPEG made from it keeps), with ZAV_FUZZ_JPEG as the JPEG
// target (decodeJPEG, the EXIF reader, the platform image with its EXIF orientation
// and the metadata blocks carried into a JPEG), and with ZAV_FUZZ_GIF as the GIF
// target (every frame decoded, then written again). A picture that claims more than
// its data holds must fail or come out small in memory: run under
// -rss_limit_mb, a decompression bomb is a finding.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/image/zavExif.h"
#include "platform/image/zavGifIO.h"
#include "platform/image/zavImageIO.h"
#include "platform/image/zavJPEGMetadata.h"
#include "source/common/zavLog.h"
#include "platform/image/zavPNGMetadata.h"
#include "platform/image/zavPlatformImage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Damaged pictures are logged in the error frame; keep the output readable.
    if (!std::getenv("ZAV_FUZZ_VERBOSE")) ZAV::zavSetLogSink([](const std::string&) {});
    return 0;
}

namespace {

// The metadata of the data carried into a small JPEG of our own, and into a PNG's labels:
// whatever the blocks hold, the copy never fails.
void carryMetadata(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> jpeg = [] {
        platform::RGBAImage small;
        small.width = small.height = 8;
        small.pixels.assign(8 * 8 * 4, 128);
        std::vector<uint8_t> out;
        platform::encodeJPEG(small, 0.5, out, nullptr);
        return out;
    }();
    const std::vector<uint8_t> source(data, data + size);
    std::vector<uint8_t> out;
    std::string error, note;
    if (!platform::copyJPEGMetadata(source, jpeg, 8, 8, out, &error, &note)) std::abort();
    (void)platform::readPNGLabels(source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::RGBAImage image;
    std::string error;
#ifdef ZAV_FUZZ_JPEG
    const bool ok = platform::decodeJPEG(data, size, image, &error);
    platform::ExifDictionary tags;
    platform::readExif(data, size, tags, nullptr);
    (void)platform::readExifOrientation(data, size);
    carryMetadata(data, size);
    if (ok) {
        auto picture = platform::PlatformImage::fromData(data, size, nullptr);
        if (picture) (void)picture->uprightRaster();
    }
#elif defined(ZAV_FUZZ_GIF)
    platform::GifAnimation animation;
    const bool ok = platform::decodeGIF(data, size, animation, &error);
    if (ok) {
        if (animation.frames.empty() || animation.delays.size() != animation.frames.size()) std::abort();
        for (const platform::RGBAImage& frame : animation.frames)
            if (frame.width != animation.width || frame.height != animation.height ||
                frame.pixels.size() != size_t(frame.width) * size_t(frame.height) * 4)
                std::abort();
        std::vector<uint8_t> encoded;
        error.clear();
        if (!platform::encodeGIF(animation, encoded, &error) && error.empty()) std::abort();  // says why
        image = animation.frames.front();
    }
#else
    const bool ok = platform::decodePNG(data, size, image, &error);
    (void)platform::readExifOrientation(data, size);
    carryMetadata(data, size);
#endif
    if (ok && image.pixels.size() != size_t(image.width) * size_t(image.height) * 4) std::abort();
    if (!ok && error.empty()) std::abort();  // a failure always says why
    return 0;
}
