#pragma once
// What the asset writer is asked for and reports, apart from the writer itself
// (zavAssetWriter.h): file types, codecs, the video and audio settings, track
// labels and the writer's status. Its private parts (zavAssetWriterState.h) use
// them without the writer's classes.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/zavBitmapContext.h"
#include "platform/media/zavFormatDescription.h"
#include "platform/media/zavMediaError.h"
#include "platform/media/zavMediaTime.h"
#include "platform/media/zavMetadataItem.h"
#include "platform/media/zavPixelBuffer.h"
#include "platform/image/zavPlatformImage.h"
#include "platform/media/zavSampleBuffer.h"

namespace platform {

extern const char* const kFileTypeMPEG4;           // "mp4"
extern const char* const kFileTypeQuickTimeMovie;  // "mov"

extern const char* const kVideoCodecH264;  // "avc1"
// Profiles ("" means High).
extern const char* const kVideoProfileLevelH264BaselineAutoLevel;  // "H264_Baseline_AutoLevel"
extern const char* const kVideoProfileLevelH264MainAutoLevel;      // "H264_Main_AutoLevel"
extern const char* const kVideoProfileLevelH264HighAutoLevel;      // "H264_High_AutoLevel"

constexpr uint32_t kAudioFormatMPEG4AAC = fourCC('a', 'a', 'c', ' ');

// Bounded queue of a live input: appends beyond it report busy. A video input of
// frames above about 3 megapixels queues fewer (about 40 MB of frames, at least 2).
constexpr size_t kLiveInputQueueLimit = 8;

// The largest side the H.264 encoder is given.
constexpr int kMaxEncodedVideoSide = 8192;
// The size a picture of the given size is encoded at: scaled down whole (keeping
// its shape) to at most kMaxEncodedVideoSide a side, then each side rounded down
// to even, and at least 2 (a 1-pixel side is doubled). 0 x 0 for a size that is
// not two finite numbers of at least 1.
Size encodableVideoSize(Size size);

struct VideoCompressionProperties {
    // Bits per second; 0 encodes at constant quality (crf).
    double averageBitRate = 0.0;
    // Frames between key frames; 0 is the encoder's default.
    int maxKeyFrameInterval = 0;
    // One of the kVideoProfileLevel... names; empty means High.
    std::string profileLevel;
    // x264 preset and constant rate factor; empty / negative mean "veryfast" / 23.
    std::string encoderPreset;
    double crf = -1.0;
    // The frame rate the encoder plans its rate control for (times may vary).
    double expectedFrameRate = 30.0;
};

struct VideoSettings {
    std::string codec = kVideoCodecH264;
    int width = 0;
    int height = 0;
    VideoCompressionProperties compression;
};

struct AudioSettings {
    uint32_t formatID = kAudioFormatMPEG4AAC;
    // 0: the audio session's rate.
    double sampleRate = 0.0;
    int channelCount = 1;
    // Bits per second; 0: 128000.
    int bitRate = 128000;
    // An audio channel layout record, kept as given (the channel count decides the layout).
    std::vector<uint8_t> channelLayout;
};

// A track's language (ISO 639-2, "eng") and name, as a file states them; empty: none.
struct TrackLabels {
    std::string language;
    std::string title;
};

enum class AssetWriterStatus { Unknown = 0, Writing = 1, Completed = 2, Failed = 3, Cancelled = 4 };

}  // namespace platform
