#pragma once
// The generated camera picture and the tone.
//
// The scene is an upright portrait picture (u across, v down, both 0..1): a
// colour gradient tinted per camera, a red marker near the top left and a blue
// one near the bottom left (a mirrored picture shows them on the right), zoom
// as a centre crop and exposure bias as a gain of 2^bias. Over it, unzoomed, a
// band across the middle codes the frame index in kFrameCodeBits grey cells
// (most significant bit on the left; light is 1).
//
// A sensor delivers that scene turned: sensor pixel (column i, row j) of a
// W x H landscape frame shows scene point u = 1 - (j + 0.5) / H,
// v = (i + 0.5) / W. Turning the frame a quarter, as a recorder does, or
// showing a still with EXIF orientation 6, gives the upright scene back.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/capture/zavCaptureDevice.h"
#include "platform/media/zavPixelBuffer.h"

namespace platform {

constexpr int kFrameCodeBits = 12;
// Where the frame code lies in the portrait picture.
constexpr double kFrameCodeLeft = 0.3, kFrameCodeRight = 0.7, kFrameCodeTop = 0.45, kFrameCodeBottom = 0.55;
// Where the markers lie in the scene (before zoom).
constexpr double kMarkerLeft = 0.25, kMarkerRight = 0.4;
constexpr double kRedMarkerTop = 0.15, kRedMarkerBottom = 0.25;
constexpr double kBlueMarkerTop = 0.75, kBlueMarkerBottom = 0.85;

struct PatternSettings {
    double tint[3] = {1.0, 1.0, 1.0};
    double zoom = 1.0;
    double exposureBias = 0.0;
    bool operator==(const PatternSettings& o) const {
        return tint[0] == o.tint[0] && tint[1] == o.tint[1] && tint[2] == o.tint[2] && zoom == o.zoom &&
               exposureBias == o.exposureBias;
    }
};

// The camera's tint and its present zoom and exposure bias.
PatternSettings patternSettings(const CaptureDevice& camera);

// The scene's straight RGB colour at (u, v) (no frame code).
void patternSceneColor(const PatternSettings& settings, double u, double v, uint8_t rgb[3]);

// Makes sensor frames of one size; the scene is drawn once per settings and the
// frame code stamped per frame. Thread-safe.
class PatternSource {
public:
    PatternSource(int width, int height);
    int width() const { return m_width; }
    int height() const { return m_height; }
    // A '420f' frame (landscape, sensor layout); null when the size cannot be made.
    std::shared_ptr<PixelBuffer> makeFrame(const PatternSettings& settings, uint32_t frameIndex);

private:
    int m_width;
    int m_height;
    std::mutex m_mutex;
    bool m_haveBase = false;
    PatternSettings m_baseSettings;
    std::shared_ptr<PixelBuffer> m_base;
    std::shared_ptr<PixelBufferPool> m_pool;
};

// The sensor-layout picture as straight RGBA (rows packed), frame code included.
std::vector<uint8_t> makePatternRGBA(int width, int height, const PatternSettings& settings, uint32_t frameIndex);

// Reads the frame code from an upright picture (RGBA, bytesPerRow apart) that
// shows the part (cropX, cropY, cropW, cropH) of the portrait frame, all
// normalised. -1 when a cell is neither clearly light nor clearly dark.
int decodePatternFrameCode(const uint8_t* rgba, int width, int height, size_t bytesPerRow, double cropX = 0.0,
                           double cropY = 0.0, double cropW = 1.0, double cropH = 1.0);

// A sine tone of 16-bit samples at half amplitude; sample n of channel c is
// sin(2 pi f n / rate), so consecutive chunks join without a seam.
std::vector<int16_t> makeTone(double frequency, int sampleRate, int channels, int64_t firstSample, int frames);

}  // namespace platform
