#pragma once
// Flash-and-beep clips, made like a phone's or a camera's, and their measure: a grey
// picture with one white frame (the flash) and a short tone (the beep) that starts
// with it, silence around it. Decoded with ffmpeg, the flash's time and the beep's
// onset tell whether a movie's picture and sound are in step, to within a frame.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/zavMovieTestSupport.h"

namespace zavtest {

struct FlashBeep {
    double seconds = 3.0;       // the picture's length
    double flashAt = 1.5;       // when the flash frame starts, and with it the beep
    double soundDelay = 0.0;    // the sound starts this late (its start kept in the file)
    bool sound = true;
    // Frames of changing length: 0.5 s at 30 fps, 1 s at 10 fps, the rest at 30 fps (a
    // screen recording's). Else 30 fps throughout.
    bool variableRate = false;
    std::string videoCodec = "libx264";
    std::string audioCodec = "aac";
    int width = 160, height = 120;
    int sampleRate = 48000;
    // HDR as phones record it: HEVC 10-bit tagged BT.2020 HLG (the codec above is not used).
    bool hlg = false;
    // A second sound track (a commentary, a second microphone): mono at 44100 Hz with the
    // same beep, after the main one, which is then stereo; with mainSecond the main one is
    // stored second and marked the default track.
    bool commentary = false;
    bool mainSecond = false;
};

// A clip the tests of a process share, made by make(path) the first time one asks for it,
// in a directory removed when the process ends; "" when it could not be made.
inline std::string sharedClip(const std::string& name, const std::function<bool(const std::string&)>& make) {
    static TempDir dir;
    static std::map<std::string, bool> made;
    const std::string path = dir.file(name);
    auto it = made.find(name);
    if (it == made.end()) it = made.emplace(name, make(path)).first;
    return it->second ? path : std::string();
}

// The arguments of a command as one line, for a test's trace.
inline std::string commandLine(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args) text += a + " ";
    return text;
}

// The index of the frame that starts at t, and how long it lasts.
inline int flashFrame(const FlashBeep& c, double* length) {
    if (!c.variableRate) {
        *length = 1.0 / 30;
        return int(std::lround(c.flashAt * 30));
    }
    if (c.flashAt < 0.5) {
        *length = 1.0 / 30;
        return int(std::lround(c.flashAt * 30));
    }
    if (c.flashAt < 1.5) {
        *length = 0.1;
        return 15 + int(std::lround((c.flashAt - 0.5) * 10));
    }
    *length = 1.0 / 30;
    return 25 + int(std::lround((c.flashAt - 1.5) * 30));
}

// The beep alone (as long as the flash frame), at t in a sound file of the given length.
inline std::string beepSource(double at, double length, double seconds, int rate) {
    char source[256];
    std::snprintf(source, sizeof source,
                  "-f lavfi -i \"aevalsrc='if(between(t\\,%.6f\\,%.6f)\\,0.5*sin(2*PI*1000*t)\\,0)':s=%d:d=%.6f\"",
                  at, at + length, rate, seconds);
    return source;
}

// The clip, in the container its name ends with; the beep lasts as long as the flash
// frame, so that a movie played backwards has them start together too.
inline bool makeFlashBeepClip(const std::string& output, const FlashBeep& c) {
    double length = 0;
    const int flash = flashFrame(c, &length);
    const int frames =
        c.variableRate ? 25 + int(std::lround((c.seconds - 1.5) * 30)) : int(std::lround(c.seconds * 30));
    char video[512];
    std::snprintf(video, sizeof video,
                  "-f lavfi -i \"color=c=0x404040:s=%dx%d:r=30,trim=end_frame=%d,"
                  "drawbox=enable='eq(n\\,%d)':color=white:t=fill%s\"",
                  c.width, c.height, frames, flash,
                  c.variableRate ? ",setpts='if(lt(N\\,15)\\,N\\,if(lt(N\\,25)\\,15+3*(N-15)\\,45+(N-25)))'" : "");
    std::string args = video;
    if (c.sound) {
        if (c.soundDelay > 0) args += " -itsoffset " + std::to_string(c.soundDelay);
        args += " " + beepSource(c.flashAt - c.soundDelay, length, c.seconds - c.soundDelay, c.sampleRate);
        if (c.commentary) {
            args += " " + beepSource(c.flashAt, length, c.seconds, 44100);
            args += c.mainSecond ? " -map 0:v -map 2:a -map 1:a -ac:a:1 2 -disposition:a:0 0 -disposition:a:1 default"
                                 : " -map 0:v -map 1:a -map 2:a -ac:a:0 2";
        }
        args += " -c:a " + c.audioCodec;
    }
    if (c.hlg) {
        args += " -fps_mode passthrough -c:v libx265 -x265-params log-level=error:preset=ultrafast -pix_fmt yuv420p10le"
                " -color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc -color_range tv";
        return ffmpeg(args, output);
    }
    args += " -fps_mode passthrough -c:v " + c.videoCodec + (c.videoCodec == "mjpeg" ? " -pix_fmt yuvj420p" : " -pix_fmt yuv420p");
    if (c.videoCodec == "libx264") args += " -preset veryfast";
    return ffmpeg(args, output);
}

// A sound file with the beep alone at t.
inline bool makeBeepFile(const std::string& output, double at, double seconds, const std::string& codec,
                         int rate = 44100) {
    return ffmpeg(beepSource(at, 1.0 / 30, seconds, rate) + " -c:a " + codec, output);
}

struct SyncMeasure {
    bool ok = false;
    double flash = -1;        // when the first bright frame starts
    double beep = -1;         // when the sound first rises above the silence
    int videoFrames = 0;
    int audioPackets = 0;
    double audioStart = -1;   // the sound stream's start
    double audioEnd = -1;     // where its last packet ends
    std::string videoCodec, audioCodec;
};

// The flash and the beep of one decode (the times of one clock), and the streams' packets.
inline SyncMeasure measureFlashBeep(const std::string& path) {
    SyncMeasure m;
    const std::string frames = path + ".frames.txt", sound = path + ".sound.txt";
    int status = 0;
    runCommand("ffmpeg -nostdin -v error -i " + quote(path) +
                   " -fps_mode passthrough -vf \"signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=" + frames +
                   "\" -af \"silencedetect=n=-30dB:d=0.02,ametadata=print:key=lavfi.silence_end:file=" + sound +
                   "\" -f null - 2>&1",
               &status);
    m.ok = status == 0;
    std::istringstream lines(readAll(frames));
    double time = -1;
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("pts_time:");
        if (at != std::string::npos) {
            time = std::stod(line.substr(at + 9));
            ++m.videoFrames;
        } else if (line.rfind("lavfi.signalstats.YAVG=", 0) == 0 && m.flash < 0 && std::stod(line.substr(23)) > 150) {
            m.flash = time;
        }
    }
    std::istringstream ends(readAll(sound));
    for (std::string line; std::getline(ends, line);)
        if (line.rfind("lavfi.silence_end=", 0) == 0) {
            m.beep = std::stod(line.substr(18));
            break;
        }
    std::filesystem::remove(frames);
    std::filesystem::remove(sound);
    // The streams and their packets, from one probe.
    const nlohmann::json info = nlohmann::json::parse(
        runCommand("ffprobe -v error -of json -show_entries "
                   "'stream=index,codec_type,codec_name,start_time:packet=stream_index,pts_time,duration_time' " +
                   quote(path) + " 2>/dev/null"),
        nullptr, false);
    if (info.is_discarded() || !info.contains("streams")) return m;
    int audioIndex = -1;
    for (const auto& s : info["streams"]) {
        if (s.value("codec_type", "") == "video" && m.videoCodec.empty()) m.videoCodec = s.value("codec_name", "");
        if (s.value("codec_type", "") != "audio" || audioIndex >= 0) continue;
        audioIndex = s.value("index", -1);
        m.audioCodec = s.value("codec_name", "");
        m.audioStart = std::stod(s.value("start_time", "-1"));
    }
    if (info.contains("packets"))
        for (const auto& p : info["packets"]) {
            if (p.value("stream_index", -2) != audioIndex || !p.contains("pts_time")) continue;
            ++m.audioPackets;
            m.audioEnd = std::max(m.audioEnd, std::stod(p.value("pts_time", "0")) + std::stod(p.value("duration_time", "0")));
        }
    return m;
}

// Whether the flash and the beep come where expected (the flash to a millisecond, the
// beep to a few) and within a frame of each other.
inline ::testing::AssertionResult inStep(const SyncMeasure& m, double expected) {
    if (!m.ok) return ::testing::AssertionFailure() << "the movie does not decode";
    if (m.flash < 0 || m.beep < 0)
        return ::testing::AssertionFailure() << "no flash (" << m.flash << ") or no beep (" << m.beep << ")";
    if (std::fabs(m.flash - expected) > 0.002 || std::fabs(m.beep - expected) > 0.01 ||
        std::fabs(m.flash - m.beep) > 1.0 / 30)
        return ::testing::AssertionFailure() << "flash at " << m.flash << " s, beep at " << m.beep << " s, expected "
                                             << expected << " s";
    return ::testing::AssertionSuccess();
}

}  // namespace zavtest
