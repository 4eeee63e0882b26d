// Clips and pictures the media tests share, made once per process.

#include "tests/platform/media/zavMediaFixtures.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <vector>

#include <stdlib.h>

#include "platform/media/zavFFmpegSupport.h"
#include "platform/files/zavFileOps.h"

namespace zavtest {

namespace {

// A zero status from std::system is the only success, so any shell or ffmpeg failure becomes
// false.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Makes the fixture files in dir; false when ffmpeg fails.
bool makeFixtureFiles(const std::string& dir) {
    // -nostdin stops ffmpeg from reading the test's input, -y lets it overwrite, and only errors
    // are printed.
    const std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    // The red overlay covers the top-left quadrant of the blue background; shortest=1 ends the
    // picture with its shorter input, after 2 s at 30 fps.
    const std::string picture =
        "-f lavfi -i 'color=c=blue:s=320x240:r=30:d=2[bg];color=c=red:s=160x120:r=30:d=2[q];"
        "[bg][q]overlay=0:0:shortest=1' ";
    const std::string tone = "-f lavfi -i 'sine=frequency=440:sample_rate=44100:duration=2' ";
    const std::string x264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 30 ";
    if (!run(ff + picture + tone + x264 + "-c:a aac -ac 2 -b:a 128k -t 2 '" + dir + "/clip.mp4'")) return false;
    // The rotated file is remuxed from clip.mp4 with -c copy, so it needs clip.mp4 to exist and
    // nothing is encoded again.
    if (!run(ff + "-i '" + dir + "/clip.mp4' -c copy -metadata:s:v:0 rotate=270 '" + dir + "/rotated.mp4'"))
        return false;
    if (!run(ff + picture + x264 + "-t 2 '" + dir + "/silent.mp4'")) return false;
    // The fixed seed 7 makes garbage.mp4 the same 64 KiB on every run.
    std::mt19937 rng(7);
    std::ofstream out(dir + "/garbage.mp4", std::ios::binary);
    for (int i = 0; i < 64 * 1024; ++i) out.put(char(rng() & 0xff));
    // The stream state reports whether every write succeeded.
    return bool(out);
}

// The fixtures live in the build tree and are made once for all test processes:
// each maker works in a private directory and renames it into place; a process
// that loses the race uses the winner's files.
MediaFixtures makeFixtures() {
    MediaFixtures f;
    const std::string root = ZAV_MEDIA_FIXTURE_ROOT;
    run("mkdir -p '" + root + "'");
    const std::string dir = root + "/v1";
    // garbage.mp4 is written last, so its presence means a complete set of files.
    if (!platform::fileExists(dir + "/garbage.mp4")) {
        std::string pattern = root + "/making.XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        // mkdtemp replaces the XXXXXX in a writable, NUL-terminated buffer in place, which is why
        // a vector copy is made.
        if (!::mkdtemp(buf.data())) return f;
        const std::string work = buf.data();
        // A process that fails to make the files, or loses the rename to another process, removes
        // its own work directory.
        if (!makeFixtureFiles(work) || ::rename(work.c_str(), dir.c_str()) != 0) run("rm -rf '" + work + "'");
    }
    // The check is repeated because the files may come from this process or from another one; if
    // neither made them, the fixtures are returned with empty paths.
    if (!platform::fileExists(dir + "/garbage.mp4")) return f;
    // Scratch files of this process go to a private directory of its own.
    const std::string scratch = platform::privateTemporaryDirectory();
    if (scratch.empty()) return f;
    f.dir = scratch;
    f.clip = dir + "/clip.mp4";
    f.rotated = dir + "/rotated.mp4";
    f.silent = dir + "/silent.mp4";
    f.garbage = dir + "/garbage.mp4";
    return f;
}

// Walks the top-level MP4 boxes, each starting with a 32-bit big-endian size and a four-character
// type, where a size of 1 means a 64-bit size follows. It returns true only if moov comes before
// any mdat within the first 64 boxes.
bool scanMoovBeforeMdat(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    uint64_t offset = 0;
    for (int i = 0; i < 64 && in; ++i) {
        unsigned char h[16];
        in.seekg(std::streamoff(offset));
        if (!in.read(reinterpret_cast<char*>(h), 8)) return false;
        uint64_t size = (uint64_t(h[0]) << 24) | (uint64_t(h[1]) << 16) | (uint64_t(h[2]) << 8) | h[3];
        const std::string type(reinterpret_cast<char*>(h + 4), 4);
        if (type == "moov") return true;
        if (type == "mdat") return false;
        if (size == 1) {
            if (!in.read(reinterpret_cast<char*>(h + 8), 8)) return false;
            size = 0;
            for (int k = 8; k < 16; ++k) size = (size << 8) | h[k];
        }
        // A size of 0 (box runs to end of file) or any size smaller than the 8-byte header ends
        // the walk, because the offset would not move forward.
        if (size < 8) return false;
        offset += size;
    }
    return false;
}

}  // namespace

const MediaFixtures& mediaFixtures() {
    // call_once makes the fixtures exactly once even when several threads call this, and every
    // call returns the same object.
    static std::once_flag once;
    static MediaFixtures fixtures;
    std::call_once(once, [] {
        fixtures = makeFixtures();
        // The process's scratch files go with it.
        if (!fixtures.dir.empty()) std::atexit([] { run("rm -rf '" + fixtures.dir + "'"); });
    });
    return fixtures;
}

std::string scratchPath(const std::string& name) {
    static std::mutex mutex;
    static int counter = 0;
    std::lock_guard<std::mutex> lock(mutex);
    // The counter is read under the mutex, so paths are distinct within the process: "1-a.mp4",
    // "2-a.mp4" and so on.
    return mediaFixtures().dir + "/" + std::to_string(++counter) + "-" + name;
}

const StreamInfo* FileInfo::stream(const std::string& type) const {
    for (const auto& s : streams)
        if (s.type == type) return &s;
    return nullptr;
}

int FileInfo::count(const std::string& type) const {
    return int(std::count_if(streams.begin(), streams.end(), [&](const StreamInfo& s) { return s.type == type; }));
}

std::string FileInfo::tag(const std::string& key) const {
    for (const auto& t : tags)
        if (t.first == key) return t.second;
    return {};
}

FileInfo probeFile(const std::string& path) {
    FileInfo info;
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) {
        info.error = "cannot open";
        return info;
    }
    // InputContext takes ownership of the opened context, so it is released on every return below.
    const platform::InputContext input(opened);
    AVFormatContext* ctx = input.get();
    if (avformat_find_stream_info(ctx, nullptr) < 0) {
        info.error = "no stream info";
        return info;
    }
    info.ok = true;
    // The container duration is in AV_TIME_BASE units; an unknown duration becomes 0.
    info.duration = ctx->duration == AV_NOPTS_VALUE ? 0 : ctx->duration / double(AV_TIME_BASE);
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(ctx->metadata, "", e, AV_DICT_IGNORE_SUFFIX))) info.tags.emplace_back(e->key, e->value);
    // INT64_MAX marks a stream for which no pts has been seen yet.
    std::vector<int64_t> minPts(ctx->nb_streams, INT64_MAX);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        StreamInfo s;
        s.codec = avcodec_get_name(st->codecpar->codec_id);
        s.type = av_get_media_type_string(st->codecpar->codec_type) ? av_get_media_type_string(st->codecpar->codec_type) : "";
        s.width = st->codecpar->width;
        s.height = st->codecpar->height;
        s.sampleRate = st->codecpar->sample_rate;
        s.channels = st->codecpar->ch_layout.nb_channels;
        s.duration = st->duration == AV_NOPTS_VALUE ? 0 : st->duration * av_q2d(st->time_base);
        if (const char* p = avcodec_profile_name(st->codecpar->codec_id, st->codecpar->profile)) s.profile = p;
        s.colorPrimaries = st->codecpar->color_primaries;
        s.colorTransfer = st->codecpar->color_trc;
        s.colorSpace = st->codecpar->color_space;
        s.colorRange = st->codecpar->color_range;
        size_t size = 0;
        const uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
        // The display matrix is nine 32-bit values (36 bytes). a, b, c and d are entries 0, 1, 3
        // and 4, in 16.16 fixed point, so 65536 stands for 1.0.
        if (m && size >= 36) {
            const int32_t* mm = reinterpret_cast<const int32_t*>(m);
            s.hasDisplayMatrix = true;
            s.matrix[0] = mm[0] / 65536.0;
            s.matrix[1] = mm[1] / 65536.0;
            s.matrix[2] = mm[3] / 65536.0;
            s.matrix[3] = mm[4] / 65536.0;
        }
        info.streams.push_back(s);
    }
    const platform::Packet packet(av_packet_alloc());
    AVPacket* pkt = packet.get();
    // Reading every packet both counts them and finds each stream's lowest pts; each packet is
    // unreferenced before the next read.
    while (pkt && av_read_frame(ctx, pkt) >= 0) {
        const int i = pkt->stream_index;
        info.streams[size_t(i)].packets++;
        if (pkt->pts != AV_NOPTS_VALUE) minPts[size_t(i)] = std::min(minPts[size_t(i)], pkt->pts);
        av_packet_unref(pkt);
    }
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        // The stream's start time is used first, then the lowest packet pts; otherwise firstPts
        // stays 0.
        if (st->start_time != AV_NOPTS_VALUE)
            info.streams[i].firstPts = st->start_time * av_q2d(st->time_base);
        else if (minPts[i] != INT64_MAX)
            info.streams[i].firstPts = minPts[i] * av_q2d(st->time_base);
    }
    info.moovBeforeMdat = scanMoovBeforeMdat(path);
    return info;
}

std::array<int, 3> nv12PixelRGB(platform::PixelBuffer& buffer, int x, int y) {
    buffer.lockBaseAddress(platform::kPixelBufferLockReadOnly);
    // Luma is used unscaled and chroma is centred on 128, as full range requires; Y=128 with
    // Cb=Cr=128 gives grey 128, 128, 128.
    const double Y = buffer.baseAddress(0)[size_t(y) * buffer.bytesPerRow(0) + size_t(x)];
    const uint8_t* c = buffer.baseAddress(1) + size_t(y / 2) * buffer.bytesPerRow(1) + size_t(x / 2) * 2;
    const double cb = c[0] - 128.0, cr = c[1] - 128.0;
    // The unlock comes as soon as the three bytes are read, since the arithmetic below does not
    // touch the buffer.
    buffer.unlockBaseAddress(platform::kPixelBufferLockReadOnly);
    auto clamp = [](double v) { return int(std::clamp(std::lround(v), 0L, 255L)); };
    return {clamp(Y + 1.5748 * cr), clamp(Y - 0.1873 * cb - 0.4681 * cr), clamp(Y + 1.8556 * cb)};
}

}  // namespace zavtest
