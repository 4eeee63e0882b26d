// The writer's re-encoding utilities: a movie from still images, a movie
// played backwards, and a re-encoding at the source's data rate. They write
// sample by sample with the asset writer, without GL, on the calling thread;
// the completion comes when writing has ended.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "zavAsset.h"
#include "zavAssetReader.h"
#include "zavAssetWriter.h"
#include "zavBitmapContext.h"
#include "zavFileOps.h"
#include "zavLog.h"
#include "movie/zavVideoSettings.h"
#include "movie/zavVideoWriter.h"

namespace ZAV {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

bool isWriting(const std::shared_ptr<platform::AssetWriter>& writer) {
    return writer->status() == platform::AssetWriterStatus::Writing;
}

bool readerFailed(const std::shared_ptr<platform::AssetReader>& reader) {
    return reader->status() == platform::AssetReaderStatus::Failed;
}

// H.264 at the track's natural size and estimated data rate.
platform::VideoSettings defaultVideoSettings(const std::shared_ptr<platform::AssetTrack>& track) {
    platform::VideoSettings settings;
    settings.codec = platform::kVideoCodecH264;
    settings.width = int(track->naturalSize().width);
    settings.height = int(track->naturalSize().height);
    settings.compression.averageBitRate = track->estimatedDataRate();
    return settings;
}

std::shared_ptr<const platform::FormatDescription> lastDescription(const std::shared_ptr<platform::AssetTrack>& track) {
    auto descriptions = track->formatDescriptions();
    return descriptions.empty() ? nullptr : descriptions.back();
}

// A writer for the output with an offline video input, made from the track's
// last format description, added; a null writer when either cannot be made.
struct ReencodeWriter {
    std::shared_ptr<platform::AssetWriter> writer;
    std::shared_ptr<platform::AssetWriterInput> videoInput;
};

ReencodeWriter makeReencodeWriter(const std::string& output, const platform::VideoSettings& settings,
                                  const std::shared_ptr<platform::AssetTrack>& track) {
    auto writer = platform::AssetWriter::create(output, platform::kFileTypeMPEG4);
    auto videoInput = platform::AssetWriterInput::createVideo(settings, lastDescription(track));
    videoInput->setExpectsMediaDataInRealTime(false);
    if (!writer || !writer->canAddInput(videoInput)) return {};
    writer->addInput(videoInput);
    return {writer, videoInput};
}

// What a re-encoding reads: the input's reader with an output of its last video
// track added (full-range YUV, samples not copied), and its audio tracks.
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
    auto videos = source.asset->tracksWithMediaType(platform::MediaType::Video);
    source.audioTracks = source.asset->tracksWithMediaType(platform::MediaType::Audio);
    if (!source.reader || videos.empty()) return false;
    source.videoTrack = videos.back();
    platform::AssetReaderOutputSettings videoOut;
    videoOut.pixelFormat = platform::kPixelFormat420f;
    source.videoOutput = platform::AssetReaderTrackOutput::create(source.videoTrack, videoOut);
    if (!source.videoOutput || !source.reader->canAddOutput(source.videoOutput)) return false;
    source.videoOutput->setAlwaysCopiesSampleData(false);
    source.reader->addOutput(source.videoOutput);
    return true;
}

void cancelAndReport(const std::shared_ptr<platform::AssetWriter>& writer, const char* what,
                     const ZAVVideoWriter::BoolCompletion& completion) {
    ZAV_LOG_INFO("%s: writing stopped (%s), the movie is abandoned", what,
                 writer->error() ? writer->error()->description().c_str() : "reader failed or writer not writing");
    writer->cancelWriting();
    if (completion) completion(false);
}

}  // namespace

void ZAVVideoWriter::generateVideoWithImages(const std::string& output, platform::Size size, size_t count,
                                             const ImageRetrieveFunc& images, const std::string* audioFile,
                                             const std::string& quality, double secondsPerImage,
                                             BoolCompletion completion) {
    auto finish = [&completion](bool ok) {
        if (completion) completion(ok);
    };
    if (!std::isfinite(secondsPerImage) || secondsPerImage <= 0) {
        ZAV_LOG_INFO("❌Error when generating video: seconds per image must be finite and above 0\n");
        finish(false);
        return;
    }
    if (audioFile && platform::sameFile(*audioFile, output)) {
        ZAV_LOG_INFO("❌Error when generating video: the output is the audio file\n");
        finish(false);
        return;
    }
    const std::string dir = platform::privateTemporaryDirectory();
    if (dir.empty()) {
        ZAV_LOG_INFO("❌Error when generating video: no temporary directory\n");
        finish(false);
        return;
    }
    const std::string temporary = dir + zavFormat("/zezEdozuDodiv_%d.mp4", std::rand());
    platform::removeFile(temporary);
    platform::removeFile(output);

    platform::ErrorPtr error;
    auto writer = platform::AssetWriter::create(temporary, platform::kFileTypeMPEG4, &error);
    if (!writer) {
        ZAV_LOG_INFO("Error creating AssetWriter: %s", error ? error->description().c_str() : "unknown");
        finish(false);
        return;
    }
    writer->setShouldOptimizeForNetworkUse(true);
    ZAV_LOG_INFO("正在生成视频， 视频分辨率: %g, %g", size.width, size.height);
    // The encoder takes even sizes: an odd one is rounded down.
    const int width = std::isfinite(size.width) && size.width >= 2 && size.width <= 16384 ? int(size.width) & ~1 : 0;
    const int height =
        std::isfinite(size.height) && size.height >= 2 && size.height <= 16384 ? int(size.height) & ~1 : 0;
    platform::VideoSettings videoSettings;
    videoSettings.codec = platform::kVideoCodecH264;
    videoSettings.width = width;
    videoSettings.height = height;
    auto input = platform::AssetWriterInput::createVideo(videoSettings);
    platform::PixelBufferAttributes attributes;
    attributes.pixelFormat = platform::kPixelFormatBGRA;
    attributes.width = width;
    attributes.height = height;
    auto adaptor = platform::AssetWriterInputPixelBufferAdaptor::create(input, attributes);
    if (writer->canAddInput(input)) writer->addInput(input);
    input->setExpectsMediaDataInRealTime(true);

    std::shared_ptr<platform::PixelBuffer> buffer =
        width > 0 && height > 0 ? platform::PixelBuffer::create(width, height, platform::kPixelFormatBGRA) : nullptr;
    if (!buffer) {
        ZAV_LOG_INFO("生成视频失败!\n");
        finish(false);
        return;
    }
    auto failure = [&] {
        ZAV_LOG_INFO("❌Error when generating video...\n");
        writer->cancelWriting();
        platform::removeFile(temporary);
        finish(false);
    };
    if (!writer->startWriting()) {
        failure();
        return;
    }
    writer->startSessionAtSourceTime(platform::MediaTime::zero());

    const double inverse = 1.0 / secondsPerImage;
    const int32_t f = inverse < 2147483647.0 ? int32_t(inverse) : 2147483647;
    for (size_t i = 0; i < count; ++i) {
        while (!input->isReadyForMoreMediaData()) {
            if (!isWriting(writer)) {
                failure();
                return;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        if (!buffer->lockBaseAddress(0)) {
            failure();
            return;
        }
        // Cleared first: transparent parts of an image never show the previous one.
        std::memset(buffer->baseAddress(0), 0, buffer->bytesPerRow(0) * size_t(height));
        auto context = platform::BitmapContext::create(width, height, buffer->baseAddress(0), buffer->bytesPerRow(0),
                                                       platform::BitmapPixelOrder::BGRA);
        ZAVPlatformImageRef image = images ? images(i) : nullptr;
        if (!context || !image || !image->raster()) {
            buffer->unlockBaseAddress(0);
            failure();
            return;
        }
        context->drawImage(platform::Rect{0, 0, double(width), double(height)}, *image->raster());
        context.reset();
        buffer->unlockBaseAddress(0);

        platform::MediaTime time;
        if (f > 1)
            time = platform::MediaTime::make(int64_t(i), f);
        else if (secondsPerImage >= 1.0)
            time = platform::MediaTime::makeWithSeconds(double(i) * secondsPerImage, 1);
        else  // whole seconds would give two images one time
            time = platform::MediaTime::makeWithSeconds(double(i) * secondsPerImage, 1000);
        if (!adaptor->appendPixelBuffer(buffer, time)) ZAV_LOG_INFO("❗️Write frame %d failed!\n", int(i + 1));
    }
    input->markAsFinished();
    std::string audio = audioFile ? *audioFile : std::string();
    const bool hasAudio = audioFile != nullptr;
    writer->finishWritingWithCompletionHandler([writer, temporary, output, audio, hasAudio, quality, completion] {
        if (writer->status() != platform::AssetWriterStatus::Completed) {
            ZAV_LOG_INFO("❌Error when generating video...\n");
            platform::removeFile(temporary);
            if (completion) completion(false);
            return;
        }
        if (hasAudio) {
            ZAV_LOG_INFO("⭕️存在音频文件， 混合音频...\n");
            const std::vector<std::string> clips{temporary};
            const std::vector<std::string> audios{audio};
            videoComposition(output, clips, &audios, false, quality, [temporary, completion](bool ok) {
                platform::removeFile(temporary);
                if (completion) completion(ok);
            });
            return;
        }
        ZAV_LOG_INFO("⭕️不存在音频文件， 压缩视频中...\n");
        compressVideo(output, temporary, quality, [temporary, output, completion](const platform::ErrorPtr& err) {
            bool ok = !err;
            if (err && platform::fileExists(temporary)) {
                platform::removeFile(output);  // whatever the export left there
                platform::ErrorPtr moveError;
                ok = platform::moveFile(temporary, output, &moveError);
                if (!ok) ZAV_LOG_INFO("Err: %s", moveError ? moveError->description().c_str() : "move failed");
            }
            platform::removeFile(temporary);
            if (completion) completion(ok);
        });
    });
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
    auto& [asset, reader, videoTrack, videoOutput, audios] = source;
    auto audioTrack = audios.empty() ? nullptr : audios.back();

    std::shared_ptr<platform::AssetReaderTrackOutput> audioOutput;
    double sourceRate = 44100;
    int sourceChannels = 1;
    if (audioTrack) {
        platform::AssetReaderOutputSettings audioOut;
        audioOut.sampleFormat = platform::AudioSampleFormat::S16;
        audioOut.channelCount = 1;  // read as mono: samples reverse one by one
        auto descriptions = audioTrack->formatDescriptions();
        if (!descriptions.empty() && descriptions.front()) {
            sourceRate = descriptions.front()->sampleRate();
            sourceChannels = descriptions.front()->channelCount();
            audioOut.sampleRate = int(sourceRate);
        } else {
            audioOut.sampleRate = 44100;
        }
        audioOutput = platform::AssetReaderTrackOutput::create(audioTrack, audioOut);
        if (audioOutput && reader->canAddOutput(audioOutput)) {
            audioOutput->setAlwaysCopiesSampleData(false);
            reader->addOutput(audioOutput);
        } else {
            audioOutput.reset();
        }
    }
    if (!reader->startReading()) {
        finish(false);
        return;
    }
    // Every frame of the movie is held here at once.
    std::vector<std::shared_ptr<platform::SampleBuffer>> frames;
    while (auto sample = videoOutput->copyNextSampleBuffer()) frames.push_back(std::move(sample));
    std::vector<std::shared_ptr<platform::SampleBuffer>> sounds;
    if (audioOutput) {
        while (auto sample = audioOutput->copyNextSampleBuffer()) {
            std::vector<uint8_t>& data = sample->data();
            const size_t n = data.size() / 2;
            for (size_t a = 0, b = n; a + 1 < b; ++a, --b) {
                std::swap(data[2 * a], data[2 * (b - 1)]);
                std::swap(data[2 * a + 1], data[2 * (b - 1) + 1]);
            }
            sounds.push_back(std::move(sample));
        }
    }
    if (readerFailed(reader) || frames.empty()) {
        ZAV_LOG_INFO("❌Generate video failed!! (%s)\n",
                     reader->error() ? reader->error()->description().c_str() : "no frames");
        finish(false);
        return;
    }

    const ReencodeWriter made = makeReencodeWriter(output, defaultVideoSettings(videoTrack), videoTrack);
    const auto writer = made.writer;
    const auto videoInput = made.videoInput;
    if (!writer) {
        ZAV_LOG_INFO("❌Generate video failed!!\n");
        finish(false);
        return;
    }
    std::shared_ptr<platform::AssetWriterInput> audioInput;
    if (!sounds.empty()) {
        platform::AudioSettings audioSettings;
        audioSettings.formatID = platform::kAudioFormatMPEG4AAC;
        audioSettings.channelCount = sourceChannels;
        audioSettings.sampleRate = sourceRate;
        audioSettings.bitRate = 128000;
        audioInput = platform::AssetWriterInput::createAudio(audioSettings);
        audioInput->setExpectsMediaDataInRealTime(false);
        if (writer->canAddInput(audioInput))
            writer->addInput(audioInput);
        else
            audioInput.reset();
    }
    if (!writer->startWriting()) {
        cancelAndReport(writer, "reverseVideo", completion);
        return;
    }
    writer->startSessionAtSourceTime(platform::MediaTime::zero());

    const size_t n = frames.size(), m = sounds.size();
    size_t i = 0, j = 0;
    bool videoOpen = true, audioOpen = audioInput != nullptr;
    platform::MediaTime audioTime = platform::MediaTime::zero();
    while (videoOpen || audioOpen) {
        if (!isWriting(writer)) {
            cancelAndReport(writer, "reverseVideo", completion);
            return;
        }
        bool appended = false;
        if (videoOpen && videoInput->isReadyForMoreMediaData()) {
            const platform::MediaTime pts = frames[i]->presentationTimeStamp();
            auto copy = frames[n - 1 - i]->copyWithNewTiming(pts, platform::MediaTime::invalid(),
                                                             platform::MediaTime::invalid());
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
        if (audioOpen && audioInput->isReadyForMoreMediaData()) {
            const auto& source = sounds[m - 1 - j];
            const platform::MediaTime duration = source->duration();
            auto copy = source->copyWithNewTiming(audioTime, platform::MediaTime::invalid(), duration);
            audioTime = audioTime + duration;
            if (copy) {
                appended = audioInput->appendSampleBuffer(copy) || appended;
            } else {
                ZAV_LOG_INFO("‼️Invalid audio sample buffer detected!!");
            }
            if (++j == m) {
                audioInput->markAsFinished();
                audioOpen = false;
            }
        }
        if (!appended) std::this_thread::sleep_for(kPollInterval);
    }
    frames.clear();
    sounds.clear();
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
    auto& [asset, reader, videoTrack, videoOutput, audioTracks] = source;

    std::vector<std::shared_ptr<platform::AssetReaderTrackOutput>> audioOutputs;
    int channels = 1;
    double rate = 44100;
    for (const auto& track : audioTracks) {
        platform::AssetReaderOutputSettings audioOut;
        audioOut.sampleFormat = platform::AudioSampleFormat::S16;
        auto descriptions = track->formatDescriptions();
        if (!descriptions.empty() && descriptions.front()) {
            audioOut.sampleRate = int(descriptions.front()->sampleRate());
            audioOut.channelCount = descriptions.front()->channelCount();
            channels = audioOut.channelCount;
            rate = descriptions.front()->sampleRate();
        }
        auto output = platform::AssetReaderTrackOutput::create(track, audioOut);
        if (output && reader->canAddOutput(output)) {
            output->setAlwaysCopiesSampleData(false);
            reader->addOutput(output);
            audioOutputs.push_back(output);
        } else {
            ZAV_LOG_INFO("Add audio output failed!\n");
        }
    }

    platform::VideoSettings chosen = defaultVideoSettings(videoTrack);
    if (!settings.is_null()) {
        chosen = videoSettings;
        if (chosen.width == 0) chosen.width = int(videoTrack->naturalSize().width);
        if (chosen.height == 0) chosen.height = int(videoTrack->naturalSize().height);
    }
    const ReencodeWriter made = makeReencodeWriter(output, chosen, videoTrack);
    const auto writer = made.writer;
    const auto videoInput = made.videoInput;
    if (!writer) {
        ZAV_LOG_INFO("❌Generate video failed!!\n");
        finish(false);
        return;
    }
    std::vector<std::shared_ptr<platform::AssetWriterInput>> audioInputs;
    for (size_t k = 0; k < audioOutputs.size(); ++k) {
        platform::AudioSettings audioSettings;
        audioSettings.formatID = platform::kAudioFormatMPEG4AAC;
        audioSettings.channelCount = channels;
        audioSettings.sampleRate = rate;
        audioSettings.bitRate = 0;
        auto audioInput = platform::AssetWriterInput::createAudio(audioSettings);
        audioInput->setExpectsMediaDataInRealTime(false);
        if (writer->canAddInput(audioInput)) {
            writer->addInput(audioInput);
            audioInputs.push_back(audioInput);
        } else {
            ZAV_LOG_INFO("Add audio input failed!\n");
        }
    }
    if (!reader->startReading()) {
        finish(false);
        return;
    }
    writer->setShouldOptimizeForNetworkUse(true);
    if (!writer->startWriting()) {
        reader->cancelReading();
        cancelAndReport(writer, "recompressVideo", completion);
        return;
    }
    writer->startSessionAtSourceTime(platform::MediaTime::zero());
    if (!audioTracks.empty() && (audioInputs.empty() || audioInputs.size() != audioOutputs.size())) {
        ZAV_LOG_INFO("❌Invalid audio config, the video will be muted.");
        for (const auto& audioInput : audioInputs) audioInput->markAsFinished();
        audioInputs.clear();
        audioOutputs.clear();
    }

    bool videoOpen = true;
    while (videoOpen || !audioInputs.empty()) {
        if (!isWriting(writer) || readerFailed(reader)) {
            reader->cancelReading();
            cancelAndReport(writer, "recompressVideo", completion);
            return;
        }
        bool progressed = false;
        if (videoOpen && videoInput->isReadyForMoreMediaData()) {
            if (auto sample = videoOutput->copyNextSampleBuffer()) {
                videoInput->appendSampleBuffer(sample);
            } else {
                videoInput->markAsFinished();
                videoOpen = false;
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
        // Busy inputs: let the encoder run instead of spinning on two cores.
        if (!progressed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (readerFailed(reader)) {
        cancelAndReport(writer, "recompressVideo", completion);
        return;
    }
    ZAV_LOG_INFO("recompress finishing...");
    writer->finishWritingWithCompletionHandler([writer, completion] {
        ZAV_LOG_INFO("finish in block...");
        if (completion) completion(writer->status() == platform::AssetWriterStatus::Completed);
    });
}

}  // namespace ZAV
