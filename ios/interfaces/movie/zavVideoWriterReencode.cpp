// The writer's re-encoding utilities: a movie from still images, a movie
// played backwards, and a re-encoding at the source's data rate. They write
// sample by sample with the asset writer, without GL, on the calling thread;
// the completion comes when writing has ended.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/media/zavAsset.h"
#include "platform/media/zavAssetReader.h"
#include "platform/media/zavAssetWriter.h"
#include "platform/image/zavBitmapContext.h"
#include "platform/files/zavFileOps.h"
#include "platform/media/zavKeptAudio.h"
#include "platform/media/zavKeptTracks.h"
#include "source/common/zavLog.h"
#include "platform/files/zavOutputFiles.h"
#include "ios/interfaces/movie/zavVideoSettings.h"
#include "ios/interfaces/movie/zavVideoWriter.h"

namespace ZAV {

namespace {

// How long a loop feeding the writer waits at a time for room in its queues before it
// looks again whether the writer still writes (a stop wakes it at once).
constexpr auto kRoomWait = std::chrono::seconds(1);
// Images are timed on the writer's clock.
constexpr int32_t kImageTimeScale = 90000;
constexpr double kMaxSecondsPerImage = 86400;
// The least data a re-encode at the source's rate spends on a frame, in bits per pixel,
// and on a second in any case (the encoder counts its rate in whole kilobits a second: a
// small still picture's rate, below one, is none it can take).
constexpr double kMinBitsPerPixelPerFrame = 0.05;
constexpr double kMinBitRate = 64000;

bool isWriting(const std::shared_ptr<platform::AssetWriter>& writer) {
    return writer->status() == platform::AssetWriterStatus::Writing;
}

bool readerFailed(const std::shared_ptr<platform::AssetReader>& reader) {
    return reader->status() == platform::AssetReaderStatus::Failed;
}

// H.264 at the track's natural size (as the encoder takes it: even, 2 to 8192) and
// estimated data rate, planned for its frame rate. The rate never goes below
// kMinBitsPerPixelPerFrame: a source whose data rate is starved (a still picture at a
// few kb/s) would otherwise come out as a grey movie, since the encoder spends nothing
// on its first frame.
platform::VideoSettings defaultVideoSettings(const std::shared_ptr<platform::AssetTrack>& track) {
    platform::VideoSettings settings;
    settings.codec = platform::kVideoCodecH264;
    const platform::Size size = platform::encodableVideoSize(track->naturalSize());
    settings.width = int(size.width);
    settings.height = int(size.height);
    const double fps = track->nominalFrameRate() > 0 ? track->nominalFrameRate() : 30.0;
    settings.compression.expectedFrameRate = fps;
    const double floor = std::max(kMinBitRate, kMinBitsPerPixelPerFrame * settings.width * settings.height * fps);
    settings.compression.averageBitRate = std::max(double(track->estimatedDataRate()), floor);
    return settings;
}

std::shared_ptr<const platform::FormatDescription> lastDescription(const std::shared_ptr<platform::AssetTrack>& track) {
    auto descriptions = track->formatDescriptions();
    return descriptions.empty() ? nullptr : descriptions.back();
}

// A writer for the output with an offline video input, made from the track's
// last format description and turned like the track, added; a null writer when
// either cannot be made.
struct ReencodeWriter {
    std::shared_ptr<platform::AssetWriter> writer;
    std::shared_ptr<platform::AssetWriterInput> videoInput;
};

ReencodeWriter makeReencodeWriter(const std::string& output, const platform::VideoSettings& settings,
                                  const std::shared_ptr<platform::AssetTrack>& track) {
    auto writer = platform::AssetWriter::create(output, platform::kFileTypeMPEG4);
    auto videoInput = platform::AssetWriterInput::createVideo(settings, lastDescription(track));
    videoInput->setExpectsMediaDataInRealTime(false);
    videoInput->setTransform(track->preferredTransform());
    videoInput->setLabels(platform::labelsOf(*track));
    if (!writer || !writer->canAddInput(videoInput)) return {};
    writer->addInput(videoInput);
    // The source's tags (its date, place and camera) stay.
    if (auto asset = track->asset()) writer->setMetadata(platform::keptMetadata(*asset));
    return {writer, videoInput};
}

// What a re-encoding reads: the input's reader with an output of its main video
// track added (video-range YUV in its own matrix, samples not copied), and its audio tracks.
struct ReencodeSource {
    std::shared_ptr<platform::Asset> asset;
    std::shared_ptr<platform::AssetReader> reader;
    std::shared_ptr<platform::AssetTrack> videoTrack;
    std::shared_ptr<platform::AssetReaderTrackOutput> videoOutput;
    std::vector<std::shared_ptr<platform::AssetTrack>> audioTracks;
};

// False when the input is missing, is the output itself, cannot be read or has no
// video track to read. A file at the output stays until the new movie replaces it.
bool openReencodeSource(const std::string& input, const std::string& output, ReencodeSource& source) {
    if (!platform::fileExists(input) || platform::sameFile(input, output)) return false;
    source.asset = platform::Asset::create(input);
    source.reader = platform::AssetReader::create(source.asset);
    source.videoTrack = source.asset->mainVideoTrack();
    source.audioTracks = platform::keptSoundTracks(*source.asset);
    if (!source.reader || !source.videoTrack) return false;
    platform::AssetReaderOutputSettings videoOut;
    videoOut.pixelFormat = platform::kPixelFormat420v;
    source.videoOutput = platform::AssetReaderTrackOutput::create(source.videoTrack, videoOut);
    if (!source.videoOutput || !source.reader->canAddOutput(source.videoOutput)) return false;
    source.videoOutput->setAlwaysCopiesSampleData(false);
    source.reader->addOutput(source.videoOutput);
    return true;
}

// The reader's failure in the error frame, where a caller finds why nothing was made
// (the writer's own failures have theirs already).
void reportReadingFailure(const std::shared_ptr<platform::AssetReader>& reader) {
    if (platform::ErrorPtr error = reader->error(); error && readerFailed(reader))
        ZAV_LOG_ERROR("ZAVVideoWriter: %s", error->message.c_str());
}

// Why a movie whose reading gave no frame is not made, in the error frame.
void reportNoFrame(const ReencodeSource& source) {
    ZAV_LOG_ERROR("ZAVVideoWriter: no frame of the video could be decoded (%s of %s)",
                  platform::trackName(*source.videoTrack).c_str(), source.asset->path().c_str());
}

void cancelAndReport(const std::shared_ptr<platform::AssetWriter>& writer, const char* what,
                     const ZAVVideoWriter::BoolCompletion& completion,
                     const std::shared_ptr<platform::AssetReader>& reader = nullptr) {
    if (reader && !writer->error()) reportReadingFailure(reader);
    ZAV_LOG_INFO("%s: writing stopped (%s), the movie is abandoned", what,
                 writer->error() ? writer->error()->description().c_str() : "reader failed or writer not writing");
    writer->cancelWriting();
    if (completion) completion(false);
}


// ---- movie from images ----

// The encoder takes even sizes: an odd one is rounded down; a size out of range is 0.
int evenImageSide(double side) { return std::isfinite(side) && side >= 2 && side <= 16384 ? int(side) & ~1 : 0; }

// The temporary movie's writer with its H.264 input.
struct ImagesWriter {
    std::shared_ptr<platform::AssetWriter> writer;
    std::shared_ptr<platform::AssetWriterInput> input;
};

ImagesWriter makeImagesWriter(const std::shared_ptr<platform::AssetWriter>& writer, int width, int height) {
    writer->setShouldOptimizeForNetworkUse(true);
    platform::VideoSettings videoSettings;
    videoSettings.codec = platform::kVideoCodecH264;
    videoSettings.width = width;
    videoSettings.height = height;
    auto input = platform::AssetWriterInput::createVideo(videoSettings);
    if (writer->canAddInput(input)) writer->addInput(input);
    input->setExpectsMediaDataInRealTime(true);
    return {writer, input};
}

// Image i starts at exactly i x S and lasts S, on the writer's 90 kHz clock.
platform::MediaTime imageTime(size_t i, double secondsPerImage) {
    return platform::MediaTime::make(std::llround(double(i) * secondsPerImage * kImageTimeScale), kImageTimeScale);
}

// Draws image i over the whole buffer (cleared first: transparent parts of an image
// never show the previous one). False when there is no image or no bitmap context.
bool drawImageIntoBuffer(const std::shared_ptr<platform::PixelBuffer>& buffer, int width, int height,
                         const ZAVPlatformImageRef& image) {
    if (!buffer->lockBaseAddress(0)) return false;
    std::memset(buffer->baseAddress(0), 0, buffer->bytesPerRow(0) * size_t(height));
    auto context = platform::BitmapContext::create(width, height, buffer->baseAddress(0), buffer->bytesPerRow(0),
                                                   platform::BitmapPixelOrder::BGRA);
    if (!context || !image || !image->raster()) {
        buffer->unlockBaseAddress(0);
        return false;
    }
    context->drawImage(platform::Rect{0, 0, double(width), double(height)}, *image->raster());
    context.reset();
    buffer->unlockBaseAddress(0);
    return true;
}

// Appends every image in turn, waiting for the input; false when the writer stops
// writing or an image cannot be drawn.
bool appendImages(const ImagesWriter& made, const std::shared_ptr<platform::PixelBuffer>& buffer, int width, int height,
                  size_t count, const ZAVVideoWriter::ImageRetrieveFunc& images, double secondsPerImage) {
    const platform::MediaTime duration = imageTime(1, secondsPerImage);
    for (size_t i = 0; i < count; ++i) {
        while (!made.input->waitUntilReadyForMoreMediaData(kRoomWait))
            if (!isWriting(made.writer)) return false;
        if (!drawImageIntoBuffer(buffer, width, height, images ? images(i) : nullptr)) return false;
        // The image's own duration makes the last one last S as well: the movie lasts count x S.
        auto sample = platform::SampleBuffer::createImage(buffer, imageTime(i, secondsPerImage), duration);
        if (!sample || !made.input->appendSampleBuffer(sample))
            ZAV_LOG_INFO("❗️Write frame %d failed!\n", int(i + 1));
    }
    return true;
}

// The finished temporary movie to the output: mixed with the audio file through a
// composition, or compressed with the quality (a failed compression moves it there).
void placeImagesMovie(const std::shared_ptr<platform::AssetWriter>& writer, const std::string& temporary,
                      const std::string& output, const std::string* audioFile, const std::string& quality,
                      ZAVVideoWriter::BoolCompletion completion) {
    std::string audio = audioFile ? *audioFile : std::string();
    const bool hasAudio = audioFile != nullptr;
    writer->finishWritingWithCompletionHandler([writer, temporary, output, audio, hasAudio, quality, completion] {
        if (writer->status() != platform::AssetWriterStatus::Completed) {
            ZAV_LOG_INFO("❌Error when generating video...\n");
            platform::releasePrivateTemporaryFile(temporary);
            if (completion) completion(false);
            return;
        }
        if (hasAudio) {
            ZAV_LOG_INFO("⭕️存在音频文件， 混合音频...\n");
            const std::vector<std::string> clips{temporary};
            const std::vector<std::string> audios{audio};
            ZAVVideoWriter::videoComposition(output, clips, &audios, false, quality, [temporary, completion](bool ok) {
                platform::releasePrivateTemporaryFile(temporary);
                if (completion) completion(ok);
            });
            return;
        }
        ZAV_LOG_INFO("⭕️不存在音频文件， 压缩视频中...\n");
        ZAVVideoWriter::compressVideo(
            output, temporary, quality, [temporary, output, completion](const platform::ErrorPtr& err) {
                bool ok = !err;
                if (err && platform::fileExists(temporary)) {
                    // The export left the output as it was: the temporary movie replaces it.
                    std::string why;
                    ok = platform::placeFile(temporary, output, &why);
                    if (!ok) ZAV_LOG_INFO("Err: %s", why.c_str());
                }
                platform::releasePrivateTemporaryFile(temporary);
                if (completion) completion(ok);
            });
    });
}

// ---- reversing ----

// A sound track of the source read as 16-bit PCM at its own rate, in the channels a
// re-encode keeps (more than two mixed down to stereo); the AAC settings that keep it.
struct ReverseAudio {
    std::shared_ptr<platform::AssetTrack> track;
    std::shared_ptr<platform::AssetReaderTrackOutput> output;
    platform::AudioSettings settings;
};

// One for every sound track of the source, the main one first, each added to the reader
// when it takes it (a track it does not take is left out).
std::vector<ReverseAudio> addReverseAudioOutputs(ReencodeSource& source) {
    std::vector<ReverseAudio> sounds;
    for (const auto& track : platform::keptSoundTracks(*source.asset)) {
        ReverseAudio audio;
        audio.track = track;
        auto descriptions = track->formatDescriptions();
        audio.settings = platform::keptAACSettings(descriptions.empty() ? nullptr : descriptions.front());
        audio.settings.bitRate = 128000;
        platform::AssetReaderOutputSettings audioOut;
        audioOut.sampleFormat = platform::AudioSampleFormat::S16;
        audioOut.channelCount = audio.settings.channelCount;
        audioOut.sampleRate = int(audio.settings.sampleRate);
        audio.output = platform::AssetReaderTrackOutput::create(track, audioOut);
        if (!audio.output || !source.reader->canAddOutput(audio.output)) continue;
        audio.output->setAlwaysCopiesSampleData(false);
        source.reader->addOutput(audio.output);
        sounds.push_back(std::move(audio));
    }
    return sounds;
}

// Every frame of the movie, and every sound buffer of each sound track with its samples
// reversed in place, held at once.
struct ReversedSamples {
    std::vector<std::shared_ptr<platform::SampleBuffer>> frames;
    std::vector<std::vector<std::shared_ptr<platform::SampleBuffer>>> sounds;  // per sound track
};

// Reverses the order of the buffer's sample frames (one 16-bit sample per
// channel each); each frame keeps its channels in their places.
void reverseSamplesInPlace(platform::SampleBuffer& sample) {
    std::vector<uint8_t>& data = sample.data();
    const size_t frameBytes = 2 * size_t(std::max(1, sample.channelCount()));
    const size_t n = data.size() / frameBytes;
    for (size_t a = 0, b = n; a + 1 < b; ++a, --b)
        std::swap_ranges(data.begin() + std::ptrdiff_t(a * frameBytes),
                         data.begin() + std::ptrdiff_t((a + 1) * frameBytes),
                         data.begin() + std::ptrdiff_t((b - 1) * frameBytes));
}

ReversedSamples readAllSamples(const ReencodeSource& source, const std::vector<ReverseAudio>& audio) {
    ReversedSamples read;
    while (auto sample = source.videoOutput->copyNextSampleBuffer()) read.frames.push_back(std::move(sample));
    for (const ReverseAudio& sound : audio) {
        read.sounds.emplace_back();
        while (auto sample = sound.output->copyNextSampleBuffer()) {
            reverseSamplesInPlace(*sample);
            read.sounds.back().push_back(std::move(sample));
        }
    }
    return read;
}

// An AAC input per sound track that keeps its channels and rate at 128 kb/s, added when the
// writer takes it (null in its place when not: that track is left out).
std::vector<std::shared_ptr<platform::AssetWriterInput>> addReverseAudioInputs(
    const std::shared_ptr<platform::AssetWriter>& writer, const std::vector<ReverseAudio>& audio,
    const ReversedSamples& read) {
    std::vector<std::shared_ptr<platform::AssetWriterInput>> inputs;
    for (size_t k = 0; k < audio.size(); ++k) {
        auto audioInput = read.sounds[k].empty() ? nullptr : platform::AssetWriterInput::createAudio(audio[k].settings);
        if (audioInput) {
            audioInput->setExpectsMediaDataInRealTime(false);
            audioInput->setLabels(platform::labelsOf(*audio[k].track));
        }
        if (audioInput && writer->canAddInput(audioInput))
            writer->addInput(audioInput);
        else
            audioInput.reset();
        inputs.push_back(audioInput);
    }
    return inputs;
}

// Where each source frame ends: where the next one starts, and the last one after its
// own duration (else the interval before it, else a thirtieth of a second).
std::vector<platform::MediaTime> frameEnds(const std::vector<std::shared_ptr<platform::SampleBuffer>>& frames) {
    std::vector<platform::MediaTime> ends(frames.size());
    for (size_t k = 0; k + 1 < frames.size(); ++k) ends[k] = frames[k + 1]->presentationTimeStamp();
    if (frames.empty()) return ends;
    const size_t last = frames.size() - 1;
    const platform::MediaTime start = frames[last]->presentationTimeStamp();
    platform::MediaTime length = frames[last]->duration();
    if (!length.isNumeric() || length <= platform::MediaTime::zero())
        length = last > 0 ? start - frames[last - 1]->presentationTimeStamp() : platform::MediaTime::make(1, 30);
    ends[last] = start + length;
    return ends;
}

// The movie turned about its end: what the source shows or sounds from t to u is
// shown or sounded from end - u to end - t. Each frame keeps its own duration (a
// movie of changing frame rate stays in step with its sound), and each sound track
// keeps its place, gaps and all (sound that the reversal puts before zero, an
// encoder's padding past the picture's end, is trimmed by the writer). False when
// the writer stops writing.
bool writeReversed(const ReencodeWriter& made, const std::vector<std::shared_ptr<platform::AssetWriterInput>>& audioInputs,
                   const ReversedSamples& read, platform::MediaTime end) {
    const auto& [writer, videoInput] = made;
    const auto& frames = read.frames;
    const std::vector<platform::MediaTime> ends = frameEnds(frames);
    const size_t n = frames.size();
    size_t i = 0;
    bool videoOpen = true;
    // The next buffer of each sound track, counted from its end; a track is open until its last.
    std::vector<size_t> next(audioInputs.size(), 0);
    auto soundOpen = [&](size_t k) { return audioInputs[k] && next[k] < read.sounds[k].size(); };
    auto anySoundOpen = [&] {
        for (size_t k = 0; k < audioInputs.size(); ++k)
            if (soundOpen(k)) return true;
        return false;
    };
    while (videoOpen || anySoundOpen()) {
        if (!isWriting(writer)) return false;
        bool appended = false;
        if (videoOpen && videoInput->isReadyForMoreMediaData()) {
            const size_t k = n - 1 - i;
            const platform::MediaTime pts = end - ends[k];
            auto copy = frames[k]->copyWithNewTiming(pts, platform::MediaTime::invalid(),
                                                     ends[k] - frames[k]->presentationTimeStamp());
            if (copy) {
                appended = videoInput->appendSampleBuffer(copy);
            } else {
                ZAV_LOG_INFO("‼️Invalid video sample buffer detected!!");
            }
            if (++i == n) {
                videoInput->markAsFinished();
                videoOpen = false;
            }
        }
        for (size_t k = 0; k < audioInputs.size(); ++k) {
            if (!soundOpen(k) || !audioInputs[k]->isReadyForMoreMediaData()) continue;
            const auto& sounds = read.sounds[k];
            const auto& source = sounds[sounds.size() - 1 - next[k]];
            const platform::MediaTime duration = source->duration();
            auto copy = source->copyWithNewTiming(end - (source->presentationTimeStamp() + duration),
                                                  platform::MediaTime::invalid(), duration);
            if (copy) {
                appended = audioInputs[k]->appendSampleBuffer(copy) || appended;
            } else {
                ZAV_LOG_INFO("‼️Invalid audio sample buffer detected!!");
            }
            if (++next[k] == sounds.size()) audioInputs[k]->markAsFinished();
        }
        if (!appended) writer->waitForRoomInAnyInput(kRoomWait);
    }
    return true;
}

// The end the movie is turned about: the latest of its picture's end and its sound
// tracks'. A track's sound ends with the last sample read, or where the track says it
// ends when that is sooner (an encoder's padding beyond it does not count; a file cut
// short holds less than its track says).
platform::MediaTime reversalEnd(const std::vector<ReverseAudio>& audio, const ReversedSamples& read) {
    const std::vector<platform::MediaTime> ends = frameEnds(read.frames);
    platform::MediaTime end = ends.empty() ? platform::MediaTime::zero() : ends.back();
    for (size_t k = 0; k < audio.size(); ++k) {
        if (read.sounds[k].empty()) continue;
        const auto& last = read.sounds[k].back();
        platform::MediaTime soundEnd = last->presentationTimeStamp() + last->duration();
        const platform::MediaTime stated = audio[k].track->timeRange().end();
        if (stated.isNumeric()) soundEnd = platform::minimum(soundEnd, stated);
        if (soundEnd.isNumeric()) end = platform::maximum(end, soundEnd);
    }
    return end;
}

// ---- re-encoding ----

// One PCM output per sound track (the main one first) at its own rate, in the channels a
// re-encode keeps, with the AAC settings that keep them (mono 44100 Hz for a track without
// a description); and one output per subtitle track an MPEG-4 file holds, its packets as
// they are.
struct RecompressAudio {
    std::vector<std::shared_ptr<platform::AssetReaderTrackOutput>> outputs;
    std::vector<platform::AudioSettings> settings;
    std::vector<platform::TrackLabels> labels;
    std::vector<std::shared_ptr<platform::AssetReaderTrackOutput>> subtitles;
};

RecompressAudio addRecompressAudioOutputs(ReencodeSource& source) {
    RecompressAudio audio;
    for (const auto& track : source.audioTracks) {
        platform::AssetReaderOutputSettings audioOut;
        audioOut.sampleFormat = platform::AudioSampleFormat::S16;
        auto descriptions = track->formatDescriptions();
        platform::AudioSettings settings = platform::keptAACSettings(nullptr);
        if (!descriptions.empty() && descriptions.front()) {
            settings = platform::keptAACSettings(descriptions.front());
            audioOut.sampleRate = int(settings.sampleRate);
            audioOut.channelCount = settings.channelCount;
        }
        auto output = platform::AssetReaderTrackOutput::create(track, audioOut);
        if (output && source.reader->canAddOutput(output)) {
            output->setAlwaysCopiesSampleData(false);
            source.reader->addOutput(output);
            audio.outputs.push_back(output);
            audio.settings.push_back(settings);
            audio.labels.push_back(platform::labelsOf(*track));
        } else {
            ZAV_LOG_INFO("Add audio output failed!\n");
        }
    }
    for (const auto& track : platform::keptSubtitleTracks(*source.asset)) {
        auto output = platform::AssetReaderTrackOutput::create(track, std::nullopt);
        if (!output || !source.reader->canAddOutput(output)) continue;
        source.reader->addOutput(output);
        audio.subtitles.push_back(output);
    }
    return audio;
}

// The given settings (a missing size is the track's), or the track's defaults.
platform::VideoSettings recompressVideoSettings(const nlohmann::json& settings, const platform::VideoSettings& given,
                                                const std::shared_ptr<platform::AssetTrack>& track) {
    if (settings.is_null()) return defaultVideoSettings(track);
    platform::VideoSettings chosen = given;
    if (chosen.width == 0) chosen.width = int(track->naturalSize().width);
    if (chosen.height == 0) chosen.height = int(track->naturalSize().height);
    return chosen;
}

// One AAC input per audio output, each keeping its track's channels and rate.
std::vector<std::shared_ptr<platform::AssetWriterInput>> addRecompressAudioInputs(
    const std::shared_ptr<platform::AssetWriter>& writer, const RecompressAudio& audio) {
    std::vector<std::shared_ptr<platform::AssetWriterInput>> inputs;
    for (size_t k = 0; k < audio.outputs.size(); ++k) {
        auto audioInput = platform::AssetWriterInput::createAudio(audio.settings[k]);
        audioInput->setExpectsMediaDataInRealTime(false);
        audioInput->setLabels(audio.labels[k]);
        if (writer->canAddInput(audioInput)) {
            writer->addInput(audioInput);
            inputs.push_back(audioInput);
        } else {
            ZAV_LOG_INFO("Add audio input failed!\n");
        }
    }
    return inputs;
}

// Copies every sample from the reader's outputs to the writer's inputs, each pair
// in turn until it runs dry. False when the writer stops, the reader fails or the
// picture gave no frame (a movie of sound alone is none).
bool copyAllSamples(const ReencodeSource& source, const ReencodeWriter& made,
                    std::vector<std::shared_ptr<platform::AssetWriterInput>>& audioInputs,
                    std::vector<std::shared_ptr<platform::AssetReaderTrackOutput>>& audioOutputs) {
    bool videoOpen = true;
    size_t frames = 0;
    while (videoOpen || !audioInputs.empty()) {
        if (!isWriting(made.writer) || readerFailed(source.reader)) return false;
        bool progressed = false;
        if (videoOpen && made.videoInput->isReadyForMoreMediaData()) {
            if (auto sample = source.videoOutput->copyNextSampleBuffer()) {
                made.videoInput->appendSampleBuffer(sample);
                ++frames;
            } else {
                made.videoInput->markAsFinished();
                videoOpen = false;
                if (frames == 0 && !readerFailed(source.reader)) {
                    reportNoFrame(source);
                    return false;
                }
            }
            progressed = true;
        }
        for (size_t k = 0; k < audioInputs.size();) {
            if (!audioInputs[k]->isReadyForMoreMediaData()) {
                ++k;
                continue;
            }
            progressed = true;
            if (auto sample = audioOutputs[k]->copyNextSampleBuffer()) {
                audioInputs[k]->appendSampleBuffer(sample);
                ++k;
            } else {
                audioInputs[k]->markAsFinished();
                audioInputs.erase(audioInputs.begin() + std::ptrdiff_t(k));
                audioOutputs.erase(audioOutputs.begin() + std::ptrdiff_t(k));
            }
        }
        // Busy inputs: wait for the encoder to make room instead of spinning.
        if (!progressed) made.writer->waitForRoomInAnyInput(kRoomWait);
    }
    return !readerFailed(source.reader);
}

}  // namespace

void ZAVVideoWriter::generateVideoWithImages(const std::string& output, platform::Size size, size_t count,
                                             const ImageRetrieveFunc& images, const std::string* audioFile,
                                             const std::string& quality, double secondsPerImage,
                                             BoolCompletion completion) {
    auto finish = [&completion](bool ok) {
        if (completion) completion(ok);
    };
    if (!std::isfinite(secondsPerImage) || secondsPerImage <= 0 || secondsPerImage > kMaxSecondsPerImage) {
        ZAV_LOG_INFO("❌Error when generating video: seconds per image must be above 0 and at most a day\n");
        finish(false);
        return;
    }
    if (audioFile && platform::sameFile(*audioFile, output)) {
        ZAV_LOG_INFO("❌Error when generating video: the output is the audio file\n");
        finish(false);
        return;
    }
    // The temporary movie's name in the private directory (removed on a kill); what is at the
    // output stays until the finished movie replaces it.
    const std::string temporary = platform::privateTemporaryFile("zezEdozuDodiv_", ".mp4");
    if (temporary.empty()) {
        ZAV_LOG_INFO("❌Error when generating video: no temporary directory\n");
        finish(false);
        return;
    }

    platform::ErrorPtr error;
    auto writer = platform::AssetWriter::create(temporary, platform::kFileTypeMPEG4, &error);
    if (!writer) {
        ZAV_LOG_INFO("Error creating AssetWriter: %s", error ? error->description().c_str() : "unknown");
        platform::releasePrivateTemporaryFile(temporary);
        finish(false);
        return;
    }
    ZAV_LOG_INFO("正在生成视频， 视频分辨率: %g, %g", size.width, size.height);
    const int width = evenImageSide(size.width), height = evenImageSide(size.height);
    const ImagesWriter made = makeImagesWriter(writer, width, height);
    std::shared_ptr<platform::PixelBuffer> buffer =
        width > 0 && height > 0 ? platform::PixelBuffer::create(width, height, platform::kPixelFormatBGRA) : nullptr;
    if (!buffer) {
        ZAV_LOG_INFO("生成视频失败!\n");
        platform::releasePrivateTemporaryFile(temporary);
        finish(false);
        return;
    }
    bool written = writer->startWriting();
    if (written) {
        writer->startSessionAtSourceTime(platform::MediaTime::zero());
        written = appendImages(made, buffer, width, height, count, images, secondsPerImage);
    }
    if (!written) {
        ZAV_LOG_INFO("❌Error when generating video...\n");
        writer->cancelWriting();
        platform::releasePrivateTemporaryFile(temporary);
        finish(false);
        return;
    }
    made.input->markAsFinished();
    placeImagesMovie(writer, temporary, output, audioFile, quality, completion);
}

void ZAVVideoWriter::reverseVideo(const std::string& output, const std::string& input, BoolCompletion completion) {
    auto finish = [&completion](bool ok) {
        if (completion) completion(ok);
    };
    ReencodeSource source;
    if (!openReencodeSource(input, output, source)) {
        finish(false);
        return;
    }
    const std::vector<ReverseAudio> audio = addReverseAudioOutputs(source);
    if (!source.reader->startReading()) {
        finish(false);
        return;
    }
    ReversedSamples read = readAllSamples(source, audio);
    if (readerFailed(source.reader) || read.frames.empty()) {
        reportReadingFailure(source.reader);
        if (!readerFailed(source.reader)) reportNoFrame(source);
        ZAV_LOG_INFO("❌Generate video failed!! (%s)\n",
                     source.reader->error() ? source.reader->error()->description().c_str() : "no frames");
        finish(false);
        return;
    }

    const ReencodeWriter made = makeReencodeWriter(output, defaultVideoSettings(source.videoTrack), source.videoTrack);
    if (!made.writer) {
        ZAV_LOG_INFO("❌Generate video failed!!\n");
        finish(false);
        return;
    }
    const auto audioInputs = addReverseAudioInputs(made.writer, audio, read);
    if (!made.writer->startWriting()) {
        cancelAndReport(made.writer, "reverseVideo", completion);
        return;
    }
    made.writer->startSessionAtSourceTime(platform::MediaTime::zero());
    if (!writeReversed(made, audioInputs, read, reversalEnd(audio, read))) {
        cancelAndReport(made.writer, "reverseVideo", completion);
        return;
    }
    read = {};
    const auto writer = made.writer;
    writer->finishWritingWithCompletionHandler([writer, completion] {
        if (completion) completion(writer->status() == platform::AssetWriterStatus::Completed);
    });
}

void ZAVVideoWriter::recompressVideo(const std::string& output, const std::string& input,
                                     const nlohmann::json& settings, BoolCompletion completion) {
    auto finish = [&completion](bool ok) {
        if (completion) completion(ok);
    };
    ZAV_LOG_INFO("recompressVideo start...");
    platform::VideoSettings videoSettings;
    std::string reason;
    if (!settings.is_null() && !zavReadVideoSettings(settings, videoSettings, &reason)) {
        ZAV_LOG_INFO("❌Generate video failed!! (%s)\n", reason.c_str());
        finish(false);
        return;
    }
    ReencodeSource source;
    if (!openReencodeSource(input, output, source)) {
        finish(false);
        return;
    }
    RecompressAudio audio = addRecompressAudioOutputs(source);
    const ReencodeWriter made = makeReencodeWriter(
        output, recompressVideoSettings(settings, videoSettings, source.videoTrack), source.videoTrack);
    if (!made.writer) {
        ZAV_LOG_INFO("❌Generate video failed!!\n");
        finish(false);
        return;
    }
    auto audioInputs = addRecompressAudioInputs(made.writer, audio);
    // The subtitles are copied, and the timecode kept: their times hold.
    std::vector<std::shared_ptr<platform::AssetWriterInput>> subtitleInputs;
    std::vector<std::shared_ptr<platform::AssetReaderTrackOutput>> subtitleOutputs;
    for (const auto& output : audio.subtitles) {
        auto input = platform::AssetWriterInput::createText(lastDescription(output->track()));
        input->setLabels(platform::labelsOf(*output->track()));
        if (!made.writer->canAddInput(input)) continue;
        made.writer->addInput(input);
        subtitleInputs.push_back(input);
        subtitleOutputs.push_back(output);
    }
    if (auto timecode = platform::keptTimecodeTrack(*source.asset))
        made.videoInput->setTimecode(timecode->timecode(), timecode->nominalFrameRate());
    // So do the chapters.
    made.writer->setChapters(source.asset->chapters());
    if (!source.reader->startReading()) {
        finish(false);
        return;
    }
    made.writer->setShouldOptimizeForNetworkUse(true);
    if (!made.writer->startWriting()) {
        source.reader->cancelReading();
        cancelAndReport(made.writer, "recompressVideo", completion);
        return;
    }
    made.writer->startSessionAtSourceTime(platform::MediaTime::zero());
    if (!source.audioTracks.empty() && (audioInputs.empty() || audioInputs.size() != audio.outputs.size())) {
        ZAV_LOG_INFO("❌Invalid audio config, the video will be muted.");
        for (const auto& audioInput : audioInputs) audioInput->markAsFinished();
        audioInputs.clear();
        audio.outputs.clear();
    }
    // The subtitles go through the same loop as the sound.
    audioInputs.insert(audioInputs.end(), subtitleInputs.begin(), subtitleInputs.end());
    audio.outputs.insert(audio.outputs.end(), subtitleOutputs.begin(), subtitleOutputs.end());
    if (!copyAllSamples(source, made, audioInputs, audio.outputs)) {
        cancelAndReport(made.writer, "recompressVideo", completion, source.reader);
        source.reader->cancelReading();
        return;
    }
    ZAV_LOG_INFO("recompress finishing...");
    const auto writer = made.writer;
    writer->finishWritingWithCompletionHandler([writer, completion] {
        ZAV_LOG_INFO("finish in block...");
        if (completion) completion(writer->status() == platform::AssetWriterStatus::Completed);
    });
}

}  // namespace ZAV
