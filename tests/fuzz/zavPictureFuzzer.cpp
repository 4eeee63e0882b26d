// Fuzzes the picture decoders. Built three times: as the PNG target (decodePNG),
// with ZAV_FUZZ_JPEG as the JPEG target (decodeJPEG, the EXIF reader and the
// platform image with its EXIF orientation), and with ZAV_FUZZ_GIF as the GIF
// target (every frame decoded, then written again). A picture that claims more than
// its data holds must fail or come out small in memory: run under
// -rss_limit_mb, a decompression bomb is a finding.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "zavExif.h"
#include "zavGifIO.h"
#include "zavImageIO.h"
#include "zavLog.h"
#include "zavPlatformImage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Damaged pictures are logged in the error frame; keep the output readable.
    if (!std::getenv("ZAV_FUZZ_VERBOSE")) ZAV::zavSetLogSink([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::RGBAImage image;
    std::string error;
#ifdef ZAV_FUZZ_JPEG
    const bool ok = platform::decodeJPEG(data, size, image, &error);
    platform::ExifDictionary tags;
    platform::readExif(data, size, tags, nullptr);
    (void)platform::readExifOrientation(data, size);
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
#endif
    if (ok && image.pixels.size() != size_t(image.width) * size_t(image.height) * 4) std::abort();
    if (!ok && error.empty()) std::abort();  // a failure always says why
    return 0;
}
