// Fuzzes movie files (MP4, MOV, MKV and whatever else the demuxers take): each input
// is written to a file and read through the asset (tracks, duration, transform,
// metadata), the asset reader (a bounded number of decoded video frames and PCM
// buffers, whose sizes must agree with what they say) and the writer's copy path
// (the first video and audio tracks' packets passed through into an MPEG-4 file, as
// a stream copy does). Run under -rss_limit_mb: a movie that claims more than its
// data holds must fail or stay small in memory.

#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/zavAsset.h"
#include "platform/media/zavAssetReader.h"
#include "platform/media/zavAssetWriter.h"
#include "platform/media/zavFFmpegSupport.h"
#include "source/common/zavLog.h"

namespace {

using namespace platform;

// Samples read from each output of an input at most: enough to reach the decoders'
// and the muxer's paths, few enough to keep an input quick.
constexpr int kMaxSamples = 48;

std::string g_dir;

bool writeInput(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// A decoded sample must be what it says it is.
void checkDecoded(const SampleBuffer& sample) {
    if (sample.kind() == SampleBuffer::Kind::Image) {
        const auto& image = sample.imageBuffer();
        if (!image || image->width() <= 0 || image->height() <= 0) std::abort();
        for (size_t p = 0; p < image->planeCount(); ++p)
            if (image->bytesPerRow(p) == 0) std::abort();
    } else if (sample.kind() == SampleBuffer::Kind::PCM) {
        if (sample.channelCount() <= 0 || sample.sampleRate() <= 0) std::abort();
        if (sample.dataLength() != size_t(sample.numSamples()) * size_t(sample.channelCount()) * 2) std::abort();
    }
}

// The first video and audio tracks decoded, a few samples each.
void readDecoded(const std::shared_ptr<Asset>& asset) {
    auto reader = AssetReader::create(asset);
    if (!reader) return;
    std::vector<std::shared_ptr<AssetReaderTrackOutput>> outputs;
    for (MediaType type : {MediaType::Video, MediaType::Audio}) {
        auto tracks = asset->tracksWithMediaType(type);
        if (tracks.empty()) continue;
        AssetReaderOutputSettings settings;
        auto output = AssetReaderTrackOutput::create(tracks.front(), settings);
        if (output && reader->canAddOutput(output)) {
            reader->addOutput(output);
            outputs.push_back(output);
        }
    }
    if (outputs.empty() || !reader->startReading()) return;
    for (int i = 0; i < kMaxSamples; ++i) {
        bool any = false;
        for (auto& output : outputs)
            if (auto sample = output->copyNextSampleBuffer()) {
                checkDecoded(*sample);
                any = true;
            }
        if (!any) break;
    }
    reader->cancelReading();
}

// The first video and audio tracks' packets copied into an MPEG-4 file.
void copyPackets(const std::shared_ptr<Asset>& asset, const std::string& out) {
    auto reader = AssetReader::create(asset);
    auto writer = reader ? AssetWriter::create(out, kFileTypeMPEG4) : nullptr;
    if (!writer) return;
    std::vector<std::pair<std::shared_ptr<AssetReaderTrackOutput>, std::shared_ptr<AssetWriterInput>>> lanes;
    for (MediaType type : {MediaType::Video, MediaType::Audio}) {
        auto tracks = asset->tracksWithMediaType(type);
        if (tracks.empty()) continue;
        auto output = AssetReaderTrackOutput::create(tracks.front(), std::nullopt);
        const auto descriptions = tracks.front()->formatDescriptions();
        auto hint = descriptions.empty() ? nullptr : descriptions.back();
        auto input = type == MediaType::Video ? AssetWriterInput::createVideo(std::nullopt, hint)
                                              : AssetWriterInput::createAudio(std::nullopt, hint);
        if (!output || !reader->canAddOutput(output) || !writer->canAddInput(input)) continue;
        reader->addOutput(output);
        writer->addInput(input);
        lanes.emplace_back(output, input);
    }
    if (lanes.empty() || !reader->startReading() || !writer->startWriting()) return;
    writer->startSessionAtSourceTime(MediaTime::zero());
    for (int i = 0; i < kMaxSamples; ++i) {
        bool any = false;
        for (auto& [output, input] : lanes)
            if (auto sample = output->copyNextSampleBuffer()) {
                input->appendSampleBuffer(sample);
                any = true;
            }
        if (!any) break;
    }
    reader->cancelReading();
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    writer->finishWritingWithCompletionHandler([&] {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        finished.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return done; });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Damaged movies are logged in the error frame; keep the output readable.
    if (!std::getenv("ZAV_FUZZ_VERBOSE")) {
        ZAV::zavSetLogSink([](const std::string&) {});
        quietFFmpegLogs();
    }
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/zav-movie-fuzz-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) std::abort();
    g_dir = buffer.data();
    std::atexit([] {
        ::unlink((g_dir + "/in").c_str());
        ::unlink((g_dir + "/out.mp4").c_str());
        ::rmdir(g_dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = g_dir + "/in", out = g_dir + "/out.mp4";
    if (!writeInput(in, data, size)) std::abort();
    auto asset = Asset::create(in);
    for (const auto& track : asset->tracks()) {
        (void)track->naturalSize();
        (void)track->preferredTransform();
        (void)track->timeRange();
    }
    (void)asset->duration();
    (void)asset->metadata();
    readDecoded(asset);
    copyPackets(asset, out);
    ::unlink(out.c_str());
    return 0;
}
