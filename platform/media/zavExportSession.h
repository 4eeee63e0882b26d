#pragma once
// Export sessions: render an asset or a composition into a new file with a
// preset, as a job of the process's worker pool:
//   kExportPresetHighestQuality  source size, x264 "medium" CRF 18, AAC 128 kb/s;
//   kExportPresetMediumQuality   fit inside 480x360 (even, never upscaled), CRF 23, AAC 96 kb/s;
//   kExportPresetLowQuality      fit inside 192x144 (even, never upscaled), CRF 28, AAC 64 kb/s;
//   kExportPresetPassthrough     packets copied as they are (no re-encoding), from any container:
//                                sound an MPEG-4 file cannot hold as it is (PCM, FLAC, Opus,
//                                Vorbis) is encoded as AAC, and such video fails the export with
//                                an error that names the track, its file and its codec.
// Audio is AAC at the source's rate and channel count (at most 2). An asset
// keeps every sound track (the main one first: keptSoundTracks), the subtitle
// tracks an MPEG-4 file holds (copied as they are) and its timecode; the first
// video track's transform is kept as the display matrix; the metadata set on
// the session is written as container tags. A copy of a composition encodes
// sound that joins several segments as AAC: packets laid end to end would not
// keep each part in its place. An unknown preset name, a missing
// input, a composition with no media, or an output that cannot be written end
// the export with status failed and an error. Output goes to a temporary file
// beside the target, renamed into place on success: a regular file at the
// output is replaced only then, and left as it was when the export fails;
// anything else at the output (a directory, FIFO or device) fails the export.
//
// Compositions: each track's segments are read in order; scaled segments play
// at their speed (video times stretched, audio resampled: varispeed, subtitles
// retimed); empty segments leave a gap of silence or a held frame gap; the video
// track's timecode is written when it has one. Passthrough of a scaled
// composition is refused (an error), since packets cannot be resampled.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/zavAsset.h"
#include "platform/media/zavAssetWriter.h"
#include "platform/media/zavMediaError.h"
#include "platform/media/zavMediaTime.h"
#include "platform/media/zavMetadataItem.h"
#include "platform/media/zavMutableComposition.h"

namespace platform {

extern const char* const kExportPresetLowQuality;      // "low"
extern const char* const kExportPresetMediumQuality;   // "medium"
extern const char* const kExportPresetHighestQuality;  // "highest"
extern const char* const kExportPresetPassthrough;     // "passthrough"

extern const char* const kAudioTimePitchAlgorithmVarispeed;  // "varispeed"

enum class ExportSessionStatus { Unknown = 0, Waiting = 1, Exporting = 2, Completed = 3, Failed = 4, Cancelled = 5 };

struct ExportSessionState;

class ExportSession : public std::enable_shared_from_this<ExportSession> {
public:
    // Never null: an unknown preset fails the export with kMediaErrorUnknownPreset.
    static std::shared_ptr<ExportSession> create(std::shared_ptr<Asset> asset, const std::string& presetName);
    static std::shared_ptr<ExportSession> create(std::shared_ptr<MutableComposition> composition,
                                                 const std::string& presetName);
    ~ExportSession();

    static bool isKnownPreset(const std::string& presetName);
    // What a preset encodes a source of the given size with: the video size (fitted as the
    // export fits it), encoder preset and quality, and the AAC bit rate. False for an
    // unknown preset and for pass-through (nothing is encoded).
    static bool presetEncoding(const std::string& presetName, double sourceWidth, double sourceHeight,
                               VideoSettings& video, int& audioBitRate);

    const std::string& presetName() const { return m_preset; }
    void setOutputPath(std::string path) { m_outputPath = std::move(path); }
    const std::string& outputPath() const { return m_outputPath; }
    void setOutputFileType(std::string fileType) { m_fileType = std::move(fileType); }
    const std::string& outputFileType() const { return m_fileType; }
    void setMetadata(std::vector<MetadataItem> items) { m_metadata = std::move(items); }
    const std::vector<MetadataItem>& metadata() const { return m_metadata; }
    // The output's chapters (on its timeline); none by default.
    void setChapters(std::vector<Chapter> chapters) { m_chapters = std::move(chapters); }
    const std::vector<Chapter>& chapters() const { return m_chapters; }
    void setShouldOptimizeForNetworkUse(bool optimize) { m_faststart = optimize; }
    bool shouldOptimizeForNetworkUse() const { return m_faststart; }
    // Only varispeed is supported (pitch follows speed).
    void setAudioTimePitchAlgorithm(std::string algorithm) { m_pitchAlgorithm = std::move(algorithm); }
    const std::string& audioTimePitchAlgorithm() const { return m_pitchAlgorithm; }

    // Starts the export on the process's worker pool; the handler runs there once
    // at the end (completed or failed). A second call is ignored. The pool
    // lets an export under way finish when the process exits.
    void exportAsynchronously(std::function<void()> handler);

    ExportSessionStatus status() const;
    ErrorPtr error() const;
    // 0..1.
    float progress() const;

private:
    ExportSession() = default;
    std::shared_ptr<Asset> m_asset;
    std::shared_ptr<MutableComposition> m_composition;
    std::string m_preset;
    std::string m_outputPath;
    std::string m_fileType = "mp4";
    std::vector<MetadataItem> m_metadata;
    std::vector<Chapter> m_chapters;
    bool m_faststart = false;
    std::string m_pitchAlgorithm = "varispeed";
    std::shared_ptr<ExportSessionState> m_state;
};

}  // namespace platform
