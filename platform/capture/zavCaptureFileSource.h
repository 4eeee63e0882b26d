#pragma once
// Pictures and sound of the capture stand-in taken from files.
//
// VideoFileSource: the frames of a movie, one per camera frame, in order and
// looped at the end. Each frame is the movie's upright picture (its display
// matrix applied) filling the portrait scene (aspect fill, centred), with zoom
// as a centre crop and exposure bias as a gain, turned as a sensor delivers
// it: the same layout as the generated pattern (zavCapturePattern.h).
//
// AudioFileSource: the sound of a file decoded once to 16-bit PCM at the
// session's rate and channel count; sample n of the capture stream is sample
// n modulo the file's length, so the sound loops without a gap.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture/zavCapturePattern.h"
#include "platform/media/zavPixelBuffer.h"

namespace platform {

class Asset;
class AssetReader;
class AssetReaderTrackOutput;

class VideoFileSource {
public:
    // A source over the movie; null with the reason when it has no video frame to show.
    static std::shared_ptr<VideoFileSource> open(const std::string& path, std::string* error);

    // The next movie frame as a '420f' sensor frame of width x height (landscape);
    // null when the size cannot be made or the movie can no longer be read.
    std::shared_ptr<PixelBuffer> nextFrame(int width, int height, const PatternSettings& settings);
    // The frame last given (the first one before any) as a sensor picture of
    // width x height, straight RGBA with rows packed (for stills).
    std::vector<uint8_t> currentPictureRGBA(int width, int height, const PatternSettings& settings);

private:
    VideoFileSource() = default;
    bool readFrameLocked(std::string* error);
    std::vector<uint8_t> sensorPictureLocked(int width, int height, const PatternSettings& settings) const;

    std::mutex m_mutex;
    std::string m_path;
    std::shared_ptr<Asset> m_asset;
    std::shared_ptr<AssetReader> m_reader;
    std::shared_ptr<AssetReaderTrackOutput> m_output;
    std::vector<uint8_t> m_upright;  // the current frame, upright, RGBA rows packed
    int m_uprightWidth = 0;
    int m_uprightHeight = 0;
    bool m_haveFrame = false;  // m_upright holds a frame not given out yet
    std::shared_ptr<PixelBufferPool> m_pool;
};

class AudioFileSource {
public:
    // Longest sound kept, in seconds (longer files are cut).
    static constexpr int kMaxSeconds = 600;
    // The file's first audio track as interleaved 16-bit PCM at sampleRate and
    // channels; null with the reason when it has no sound.
    static std::shared_ptr<const AudioFileSource> open(const std::string& path, int sampleRate, int channels,
                                                       std::string* error);

    int sampleRate() const { return m_sampleRate; }
    int channels() const { return m_channels; }
    // Frames (samples per channel) of the decoded sound.
    int64_t frameCount() const { return int64_t(m_pcm.size()) / m_channels; }
    // Frames firstFrame.. of the looped sound, interleaved.
    std::vector<int16_t> samples(int64_t firstFrame, int frames) const;

private:
    AudioFileSource() = default;
    int m_sampleRate = 0;
    int m_channels = 0;
    std::vector<int16_t> m_pcm;
};

}  // namespace platform
