#pragma once
// Movie test support: fixtures made with ffmpeg's lavfi sources in a private
// directory, probing with ffprobe (streams, frames, tags, display matrix),
// decoding chosen frames and audio with ffmpeg, the top-level atom order, and
// waiting for completions.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace zavtest {

// Runs a shell command; its standard output, and the exit status in *status.
inline std::string runCommand(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        if (status) *status = -1;
        return out;
    }
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int rc = ::pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A whole file's bytes ("" when it cannot be read).
inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

#ifdef ZAV_BIN_DIR
// A run of zav-movie: its exit status, standard output and standard error.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs zav-movie with the arguments from dir (its standard error kept in a file
// there for the while), with an environment prefix ("NAME=value ...") and a umask
// when given.
inline ToolRun runMovieTool(const std::vector<std::string>& args, const std::string& dir, const std::string& env = "",
                            const std::string& umaskValue = "") {
    std::string command = "cd " + quote(dir) + " && ";
    if (!umaskValue.empty()) command += "umask " + umaskValue + " && ";
    command += env + " " + quote(std::string(ZAV_BIN_DIR) + "/zav-movie");
    for (const auto& a : args) command += " " + quote(a);
    const std::string errPath = dir + "/.stderr";
    ToolRun run;
    run.out = runCommand(command + " 2>" + quote(errPath), &run.status);
    run.err = readAll(errPath);
    std::filesystem::remove(errPath);
    return run;
}
#endif

// ffmpeg with the arguments; true when it succeeded and made the output.
inline bool ffmpeg(const std::string& args, const std::string& output) {
    int status = 0;
    runCommand("ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " " + quote(output) + " 2>&1", &status);
    return status == 0 && std::filesystem::exists(output);
}

// The fixture clip: w x h at fps, a red top-left quadrant on blue, and (with sound)
// a 440 Hz tone in stereo at 44100 Hz.
inline bool makeQuadrantClip(const std::string& output, double seconds, bool sound = true, int w = 320, int h = 240,
                             int fps = 30, int toneHz = 440) {
    char video[512];
    std::snprintf(video, sizeof video,
                  "-f lavfi -i \"color=c=blue:s=%dx%d:r=%d:d=%g,drawbox=x=0:y=0:w=%d:h=%d:color=red:t=fill\"", w, h, fps,
                  seconds, w / 2, h / 2);
    std::string args = video;
    if (sound) {
        char audio[256];
        std::snprintf(audio, sizeof audio, " -f lavfi -i \"sine=frequency=%d:sample_rate=44100:duration=%g\" -ac 2",
                      toneHz, seconds);
        args += audio;
        args += " -c:a aac -b:a 128k";
    }
    args += " -c:v libx264 -preset veryfast -pix_fmt yuv420p -shortest";
    return ffmpeg(args, output);
}

// Frames of solid colours, one per second (1 fps): "red", "lime", "blue"...
inline bool makeColourSequence(const std::string& output, const std::vector<std::string>& colours, bool sound = false,
                               int w = 64, int h = 48) {
    std::string graph;
    for (size_t i = 0; i < colours.size(); ++i)
        graph += "color=c=" + colours[i] + ":s=" + std::to_string(w) + "x" + std::to_string(h) + ":r=1:d=1[v" +
                 std::to_string(i) + "];";
    for (size_t i = 0; i < colours.size(); ++i) graph += "[v" + std::to_string(i) + "]";
    graph += "concat=n=" + std::to_string(colours.size()) + ":v=1:a=0[out]";
    std::string args;
    if (sound)
        args = "-f lavfi -i \"sine=frequency=440:sample_rate=44100:duration=" + std::to_string(colours.size()) + "\" ";
    args += "-filter_complex " + quote(graph) + " -map '[out]'";
    if (sound) args += " -map 0:a -ac 2 -c:a aac";
    args += " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 1";
    return ffmpeg(args, output);
}

// A phone's clip: w x h coded, a red top-left and a green bottom-right quadrant on
// blue, tagged BT.709 limited range, shown turned by its display matrix (rotation
// in counter-clockwise degrees, as ffprobe reports it; 90 or -90 show it upright
// as a portrait clip), with sound at the rate: a 440 Hz tone on the left, 1000 Hz
// on the right (stereo); the 440 Hz tone alone (mono); or those two on the front
// left and right and silence on the other channels (5.1).
inline bool makePhoneClip(const std::string& output, int w, int h, double seconds, int rotation = 90,
                          int rate = 48000, int channels = 2, int fps = 30) {
    const char* sound = channels == 1   ? "sin(2*PI*440*t)/2:c=mono"
                        : channels == 6 ? "sin(2*PI*440*t)/2|sin(2*PI*1000*t)/2|0|0|0|0:c=5.1"
                                        : "sin(2*PI*440*t)/2|sin(2*PI*1000*t)/2:c=stereo";
    char args[1024];
    std::snprintf(args, sizeof args,
                  "-f lavfi -i \"color=c=blue:s=%dx%d:r=%d:d=%g,drawbox=x=0:y=0:w=%d:h=%d:color=red:t=fill,"
                  "drawbox=x=%d:y=%d:w=%d:h=%d:color=lime:t=fill\" "
                  "-f lavfi -i \"aevalsrc=%s:s=%d:d=%g\" "
                  "-c:v libx264 -preset veryfast -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
                  "-color_trc bt709 -color_range tv -c:a aac -shortest",
                  w, h, fps, seconds, w / 2, h / 2, w / 2, h / 2, w / 2, h / 2, sound, rate, seconds);
    const std::string plain = output + ".plain.mp4";
    const bool made = ffmpeg(args, plain) && ffmpeg("-i " + quote(plain) + " -map 0 -c copy -metadata:s:v:0 rotate=" +
                                                        std::to_string(rotation),
                                                    output);
    std::filesystem::remove(plain);
    return made;
}

inline bool makeTone(const std::string& output, double seconds, int hz = 440, int channels = 2) {
    return ffmpeg("-f lavfi -i \"sine=frequency=" + std::to_string(hz) + ":sample_rate=44100:duration=" +
                      std::to_string(seconds) + "\" -ac " + std::to_string(channels) + " -c:a aac",
                  output);
}

inline nlohmann::json probe(const std::string& path, const std::string& extra = "") {
    int status = 0;
    const std::string out = runCommand("ffprobe -v error -print_format json -show_format -show_streams " + extra +
                                           " " + quote(path) + " 2>/dev/null",
                                       &status);
    if (status != 0) return nlohmann::json();
    nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    return j.is_discarded() ? nlohmann::json() : j;
}

inline std::vector<nlohmann::json> streamsOfType(const nlohmann::json& info, const std::string& type) {
    std::vector<nlohmann::json> out;
    if (info.contains("streams"))
        for (const auto& s : info["streams"])
            if (s.value("codec_type", "") == type) out.push_back(s);
    return out;
}

inline double formatDuration(const nlohmann::json& info) {
    if (!info.contains("format")) return -1;
    return std::stod(info["format"].value("duration", "-1"));
}

// Presentation times (seconds) of the first video stream's frames, in order.
inline std::vector<double> videoFrameTimes(const std::string& path) {
    const std::string out = runCommand("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " +
                                       quote(path) + " 2>/dev/null");
    std::vector<double> times;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        if (!line.empty() && line != "N/A") times.push_back(std::stod(line));
        start = end + 1;
    }
    return times;
}

// The display matrix rotation of the first video stream (0 when none).
inline double displayRotation(const nlohmann::json& info) {
    for (const auto& s : streamsOfType(info, "video")) {
        if (s.contains("side_data_list"))
            for (const auto& d : s["side_data_list"])
                if (d.contains("rotation")) return d["rotation"].get<double>();
        if (s.contains("tags") && s["tags"].contains("rotate")) return std::stod(s["tags"]["rotate"].get<std::string>());
    }
    return 0;
}

// Whether the display rotation (counter-clockwise degrees) is the expected one, modulo 360.
inline ::testing::AssertionResult rotationIs(const nlohmann::json& info, double expected) {
    const double actual = displayRotation(info);
    const double difference = std::fmod(std::fabs(actual - expected), 360.0);
    if (std::min(difference, 360.0 - difference) < 0.01) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "display rotation " << actual << ", expected " << expected;
}

// The first video stream's size as shown: the coded size, turned by the display matrix.
inline std::array<int, 2> shownSize(const nlohmann::json& info) {
    const auto video = streamsOfType(info, "video");
    if (video.empty()) return {0, 0};
    const int w = video[0].value("width", 0), h = video[0].value("height", 0);
    const double quarter = std::fmod(std::fabs(displayRotation(info)), 180.0);
    return std::fabs(quarter - 90.0) < 1.0 ? std::array<int, 2>{h, w} : std::array<int, 2>{w, h};
}

// Frame n of the first video stream as a player shows it (the display matrix
// applied, as ffmpeg turns it), scaled to w x h, as RGB24.
inline std::vector<uint8_t> shownFrameRGB(const std::string& path, int n, int w, int h) {
    int status = 0;
    const std::string out = runCommand("ffmpeg -nostdin -v error -i " + quote(path) + " -vf \"select=eq(n\\," +
                                           std::to_string(n) + "),scale=" + std::to_string(w) + ":" +
                                           std::to_string(h) + "\" -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null",
                                       &status);
    if (status != 0 || out.size() != size_t(w) * h * 3) return {};
    return std::vector<uint8_t>(out.begin(), out.end());
}

// Frame n of the first video stream (decode order = presentation order here) as RGB24,
// at its own size (without the display matrix applied).
inline std::vector<uint8_t> frameRGB(const std::string& path, int n, int w, int h) {
    int status = 0;
    const std::string out = runCommand("ffmpeg -nostdin -v error -noautorotate -i " + quote(path) +
                                           " -vf \"select=eq(n\\," + std::to_string(n) +
                                           ")\" -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null",
                                       &status);
    if (status != 0 || out.size() != size_t(w) * h * 3) return {};
    return std::vector<uint8_t>(out.begin(), out.end());
}

// Frames of the first video stream (decode order = presentation order here) as RGB24
// at their own size, from one decode of the file: those at the indices (increasing),
// or every frame when none are given. Empty when the decode failed or gave another
// number of frames.
inline std::vector<std::vector<uint8_t>> framesRGB(const std::string& path, int w, int h,
                                                   const std::vector<int>& indices = {}) {
    std::string select;
    for (int n : indices) select += (select.empty() ? "" : "+") + std::string("eq(n\\,") + std::to_string(n) + ")";
    int status = 0;
    const std::string out = runCommand("ffmpeg -nostdin -v error -noautorotate -i " + quote(path) +
                                           (select.empty() ? "" : " -vf \"select=" + select + "\"") +
                                           " -fps_mode passthrough -f rawvideo -pix_fmt rgb24 - 2>/dev/null",
                                       &status);
    const size_t frameBytes = size_t(w) * h * 3;
    if (status != 0 || out.empty() || out.size() % frameBytes != 0) return {};
    if (!indices.empty() && out.size() / frameBytes != indices.size()) return {};
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at < out.size(); at += frameBytes)
        frames.emplace_back(out.begin() + long(at), out.begin() + long(at + frameBytes));
    return frames;
}

inline std::array<int, 3> pixelAt(const std::vector<uint8_t>& rgb, int w, int x, int y) {
    const size_t i = (size_t(y) * w + size_t(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

inline ::testing::AssertionResult colourNear(const std::array<int, 3>& actual, const std::array<int, 3>& expected,
                                             int tolerance) {
    for (int k = 0; k < 3; ++k)
        if (std::abs(actual[size_t(k)] - expected[size_t(k)]) > tolerance)
            return ::testing::AssertionFailure() << "colour (" << actual[0] << "," << actual[1] << "," << actual[2]
                                                 << ") expected (" << expected[0] << "," << expected[1] << ","
                                                 << expected[2] << ")";
    return ::testing::AssertionSuccess();
}

// The first audio stream decoded to mono 16-bit PCM at 44100 Hz.
inline std::vector<int16_t> audioMono(const std::string& path, int streamIndex = 0) {
    const std::string out = runCommand("ffmpeg -nostdin -v error -i " + quote(path) + " -map 0:a:" +
                                       std::to_string(streamIndex) + " -ac 1 -ar 44100 -f s16le - 2>/dev/null");
    std::vector<int16_t> samples(out.size() / 2);
    std::memcpy(samples.data(), out.data(), samples.size() * 2);
    return samples;
}

// One channel of the first audio stream, decoded to 16-bit PCM at 44100 Hz.
inline std::vector<int16_t> audioChannel(const std::string& path, int channel) {
    const std::string out = runCommand("ffmpeg -nostdin -v error -i " + quote(path) +
                                       " -map 0:a:0 -af \"pan=mono|c0=c" + std::to_string(channel) +
                                       "\" -ar 44100 -f s16le - 2>/dev/null");
    std::vector<int16_t> samples(out.size() / 2);
    std::memcpy(samples.data(), out.data(), samples.size() * 2);
    return samples;
}

// The samples from one time to another (seconds at 44100 Hz), as far as there are any.
inline std::vector<int16_t> samplesBetween(const std::vector<int16_t>& samples, double from, double to) {
    const size_t a = std::min(samples.size(), size_t(from * 44100)), b = std::min(samples.size(), size_t(to * 44100));
    return std::vector<int16_t>(samples.begin() + std::ptrdiff_t(a), samples.begin() + std::ptrdiff_t(std::max(a, b)));
}

// The tone's frequency from the rising zero crossings of the middle of the samples.
inline double dominantFrequency(const std::vector<int16_t>& samples, int rate = 44100) {
    if (samples.size() < size_t(rate) / 2) return 0;
    const size_t from = samples.size() / 4, to = samples.size() * 3 / 4;
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    if (crossings < 2) return 0;
    return double(crossings - 1) * rate / double(last - first);
}

// Whether the file's top-level "moov" atom comes before "mdat".
inline bool moovBeforeMdat(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t pos = 0;
    long moov = -1, mdat = -1;
    while (pos + 8 <= data.size()) {
        uint64_t size = (uint64_t(uint8_t(data[pos])) << 24) | (uint64_t(uint8_t(data[pos + 1])) << 16) |
                        (uint64_t(uint8_t(data[pos + 2])) << 8) | uint64_t(uint8_t(data[pos + 3]));
        const std::string type(&data[pos + 4], 4);
        if (size == 1 && pos + 16 <= data.size()) {
            size = 0;
            for (int k = 0; k < 8; ++k) size = (size << 8) | uint8_t(data[pos + 8 + size_t(k)]);
        }
        if (type == "moov" && moov < 0) moov = long(pos);
        if (type == "mdat" && mdat < 0) mdat = long(pos);
        if (size < 8) break;
        pos += size;
    }
    return moov >= 0 && mdat >= 0 && moov < mdat;
}

// A clip whose frame n is a flat grey of level 20 + 3n (n below 70), so that each frame
// shown can be told from its pixels: frames frames at the rate, at the times setpts gives
// them (in ticks of 1/rate; "N": evenly), H.264 with B-frames unless the codec says
// otherwise, with the extra arguments (a sound input, say) before the output.
inline bool makeLevelsClip(const std::string& output, int frames, int rate, const std::string& setpts = "N",
                           const std::string& codec = "libx264 -preset veryfast -bf 3",
                           const std::string& extra = "") {
    return ffmpeg("-f lavfi -i \"color=black:s=64x48:r=" + std::to_string(rate) +
                      ",trim=end_frame=" + std::to_string(frames) +
                      ",geq=lum='3*N+20':cb=128:cr=128,setpts='" + setpts + "'\" " + extra +
                      " -map 0:v -fps_mode passthrough -pix_fmt yuv420p -c:v " + codec,
                  output);
}

// The index of every frame the movie shows, in order (the level clip's frames: the
// grey level measured, 20 + 3n), from one decode; empty when it does not decode.
inline std::vector<int> frameIndexes(const std::string& path) {
    const std::string levels = path + ".levels.txt";
    int status = 0;
    runCommand("ffmpeg -nostdin -v error -i " + quote(path) +
                   " -map 0:v:0 -fps_mode passthrough -vf \"signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=" +
                   levels + "\" -f null - 2>&1",
               &status);
    std::vector<int> indexes;
    std::istringstream lines(readAll(levels));
    std::filesystem::remove(levels);
    if (status != 0) return indexes;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("lavfi.signalstats.YAVG=", 0) == 0)
            indexes.push_back(int(std::lround((std::stod(line.substr(23)) - 20.0) / 3.0)));
    return indexes;
}

// A screen recording's clip (the level clip's frames, 64x48, without B-frames, as screen
// recorders write): 26 frames at 60 fps with two of them frozen, frame 15 from 0.25 s to
// 1.5 s and frame 24 from 1.633 s to 2.983 s; the last one lasts 1/60 s, so the movie
// lasts 3 s; a beep at 1.5 s in 3 s of sound at 44100 Hz.
constexpr int kScreenRecordingFrames = 26;
inline double screenRecordingFrameTime(int n) {
    const int ticks = n < 16 ? n : n < 24 ? 74 + n : n == 24 ? 98 : 179;
    return ticks / 60.0;
}
inline bool makeScreenRecording(const std::string& output) {
    return makeLevelsClip(output, kScreenRecordingFrames, 60,
                          "if(lt(N\\,16)\\,N\\,if(lt(N\\,24)\\,74+N\\,if(eq(N\\,24)\\,98\\,179)))",
                          "libx264 -preset veryfast -bf 0",
                          "-f lavfi -i \"aevalsrc='if(between(t\\,1.5\\,1.52)\\,0.5*sin(2*PI*1000*t)\\,0)'"
                          ":s=44100:d=3\" -map 1:a -c:a aac");
}

// A clip whose picture starts half a second after its sound, as an editor or a muxer leaves
// it: the level clip's 60 frames at 30 fps from 0.5 s (frame 30 at 1.5 s), and 2.5 s of
// sound from 0 with a beep at 0.2 s, before the picture, and one at 1.5 s, with frame 30.
inline bool makeEarlySoundClip(const std::string& output) {
    const std::string picture = output + ".picture.mp4", sound = output + ".sound.wav";
    const bool made =
        makeLevelsClip(picture, 60, 30) &&
        ffmpeg("-f lavfi -i \"aevalsrc='if(between(t\\,0.2\\,0.22)+between(t\\,1.5\\,1.52)\\,"
               "0.5*sin(2*PI*1000*t)\\,0)':s=44100:d=2.5\"",
               sound) &&
        ffmpeg("-itsoffset 0.5 -i " + quote(picture) + " -i " + quote(sound) + " -map 0:v -map 1:a -c:v copy -c:a aac",
               output);
    std::filesystem::remove(picture);
    std::filesystem::remove(sound);
    return made;
}

// A copy of an H.264 movie whose sequence parameter set (in its sample description) is
// damaged: the file opens and lists its tracks, and none of its frames decodes.
inline bool writeWithDamagedSPS(const std::string& from, const std::string& to) {
    std::string bytes = readAll(from);
    const size_t at = bytes.find("avcC");
    if (at == std::string::npos || at + 12 > bytes.size()) return false;
    // avcC: 4 bytes of profile and level, the NAL length size, the SPS count, then the
    // first SPS's length and its bytes after its NAL header.
    const size_t length = at + 10, sps = at + 12;
    const size_t n = (size_t(uint8_t(bytes[length])) << 8) | uint8_t(bytes[length + 1]);
    if (n < 4 || sps + n > bytes.size()) return false;
    for (size_t k = sps + 1; k < sps + n; ++k) bytes[k] = char(0xff);
    std::ofstream(to, std::ios::binary) << bytes;
    return true;
}

// Where the sound rises out of silence each time (seconds, in order): its beeps' onsets.
inline std::vector<double> soundOnsets(const std::string& path) {
    const std::string ends = path + ".onsets.txt";
    runCommand("ffmpeg -nostdin -v error -i " + quote(path) +
               " -map 0:a:0 -af \"silencedetect=n=-30dB:d=0.02,ametadata=print:key=lavfi.silence_end:file=" + ends +
               "\" -f null - 2>&1");
    std::vector<double> onsets;
    std::istringstream lines(readAll(ends));
    std::filesystem::remove(ends);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("lavfi.silence_end=", 0) == 0) onsets.push_back(std::stod(line.substr(18)));
    return onsets;
}

// Counts calls and waits for them, at most 60 s.
class CallWaiter {
public:
    void call(bool ok = true) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_calls;
        m_ok = ok;
        m_cv.notify_all();
    }
    bool wait(int calls = 1) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, zavtest::kEventWait, [&] { return m_calls >= calls; });
    }
    int calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    bool ok() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ok;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_calls = 0;
    bool m_ok = false;
};

}  // namespace zavtest
