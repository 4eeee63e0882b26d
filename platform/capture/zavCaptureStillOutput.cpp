// The JPEG still output of the capture session.

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/capture/zavCaptureSession.h"
#include "platform/image/zavImageIO.h"
#include "platform/capture/zavLocation.h"
#include "platform/dispatch/zavSerialQueue.h"

namespace platform {

namespace {

// Rounds to whole hundredths as an EXIF rational: 1.5 gives "150/100" and -0.333 gives "-33/100".
std::string hundredths(double value) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%ld/100", std::lround(value * 100.0));
    return buf;
}

// EXIF "Flash": fired (1), off and not fired (16), auto and not fired (24).
const char* flashValue(int64_t mode) {
    switch (mode) {
    case 1: return "1";
    case 2: return "24";
    default: return "16";
    }
}

}  // namespace

// The constructor is private, so make_shared cannot reach it. Shared ownership is required because
// the capture uses shared_from_this.
std::shared_ptr<CaptureStillImageOutput> CaptureStillImageOutput::create() {
    return std::shared_ptr<CaptureStillImageOutput>(new CaptureStillImageOutput());
}

void CaptureStillImageOutput::captureStillImageAsynchronously(const std::shared_ptr<CaptureConnection>& connection,
                                                              Completion completion) {
    // Even an early refusal reaches the completion on the default global queue, so it always runs
    // on a worker. Nothing is posted without a completion.
    auto fail = [&completion](const std::string& reason) {
        if (!completion) return;
        globalQueue(QueuePriority::Default).async([completion, reason] { completion(nullptr, reason); });
    };
    auto s = session();
    if (!connection || !connection->input || connection->mediaType != CaptureMediaType::Video || !s)
        return fail("no video connection to capture from");
    if (!s->isRunning()) return fail("the capture session does not run");
    // The atomic exchange admits only one capture at a time. Refusals before this line leave the
    // flag untouched.
    if (m_capturing.exchange(true)) return fail("a still image is already being captured");

    // The camera's format, pattern, flash mode, frame index and codec are read now. Settings
    // changed after the call do not affect this capture.
    auto camera = connection->input->device();
    const CaptureFormat format = camera->format(s->sessionPreset());
    const PatternSettings settings = patternSettings(*camera);
    const int64_t flash = camera->flashMode();
    const uint32_t frameIndex = s->frameCount();
    const std::string codec = this->codec();
    // Holding self keeps the output alive until the worker clears m_capturing.
    auto self = std::static_pointer_cast<CaptureStillImageOutput>(shared_from_this());
    globalQueue(QueuePriority::Default).async([=] {
        auto photo = std::make_shared<CapturePhoto>();
        std::string error;
        RGBAImage picture;
        picture.width = format.stillWidth;
        picture.height = format.stillHeight;
        picture.pixels = s->stillPicture(*camera, format.stillWidth, format.stillHeight, settings, frameIndex);
        std::vector<uint8_t> jpeg;
        // An unsupported codec skips encoding and leaves ok false with its own reason.
        bool ok = codec == "jpeg" && encodeJPEG(picture, 0.92, jpeg, &error);
        if (codec != "jpeg") error = "unsupported still codec " + codec;
        if (ok) {
            auto& exif = photo->attachments[kExifDictionaryExif];
            auto& tiff = photo->attachments[kExifDictionaryTIFF];
            tiff["Make"] = "zav";
            tiff["Model"] = camera->info().model;
            tiff["Orientation"] = "6";
            exif["DateTimeOriginal"] = exifDateString(std::time(nullptr));
            exif["ExposureBiasValue"] = hundredths(settings.exposureBias);
            exif["Flash"] = flashValue(flash);
            exif["DigitalZoomRatio"] = hundredths(settings.zoom);
            // Only this step fills photo->jpeg: it writes the attachments into the encoded JPEG.
            ok = writeExif(jpeg, photo->attachments, false, photo->jpeg, &error);
        }
        // The flag is cleared before the completion runs, so the completion may start the next
        // capture.
        self->m_capturing = false;
        if (completion) completion(ok ? photo : nullptr, ok ? std::string() : error);
    });
}

}  // namespace platform
