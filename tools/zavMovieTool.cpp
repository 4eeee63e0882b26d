// zav-movie: movie files in, an MPEG-4 movie out, through the movie writer's
// export and re-encoding utilities.
//
//   zav-movie compress [--preset NAME] [--metadata JSON] IN OUT
//   zav-movie compose [--keep-sound] [--audio FILE] [--preset NAME] OUT CLIP...
//   zav-movie speed --scale S [--preset NAME] IN OUT
//   zav-movie images --size WxH --seconds-per-image S [--audio FILE] OUT IMAGE...
//   zav-movie reverse IN OUT
//   zav-movie recompress [--settings JSON] IN OUT
//   zav-movie filter -r RULE [-i INTENSITY] [--assets DIR] [--fps-limit N] [--mute]
//                    [--range START,DURATION] [--size WxH] [--blur-background] [--orientation N] IN OUT
//
// Exit 0 on success; 1 with a one-line reason on stderr on failure. OUT is
// written beside itself and renamed into place when complete: a failure leaves
// what was at OUT as it was, and OUT must be a regular file (or a symbolic link
// to one, which is written through) or absent. Work that lasts over a second
// shows a progress line on stderr (rewritten on a terminal, a line each in a log).

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "platform/media/zavExportSession.h"
#include "platform/files/zavFileOps.h"
#include "platform/media/zavKeptTracks.h"
#include "platform/gl/zavGLContext.h"
#include "platform/dispatch/zavAddressSpace.h"
#include "tools/zavHugePages.h"
#include "platform/files/zavOutputFiles.h"
#include "source/common/zavLog.h"
#include "platform/media/zavMetadataItem.h"
#include "platform/media/zavAsset.h"
#include "platform/media/zavFFmpegSupport.h"
#include "platform/media/zavAssetReader.h"
#include "source/filters/rules/zavEffectRuleTokenizer.h"
#include "platform/image/zavImageIO.h"
#include "ios/interfaces/core/zavAppImage.h"
#include "ios/interfaces/core/zavImageEffectFilter.h"
#include "ios/interfaces/core/zavImageOrientation.h"
#include "ios/interfaces/core/zavImageTextures.h"
#include "ios/interfaces/core/zavProcessingContext.h"
#include "ios/interfaces/video/zavVideoFrameRecorder.h"
#include "platform/image/zavPlatformImage.h"
#include "ios/interfaces/movie/zavVideoSettings.h"
#include "tools/zavLookSteps.h"
#include "zavVersion.h"
#include "ios/interfaces/movie/zavVideoWriter.h"

namespace {

const char* const kUsage =
    "usage: zav-movie COMMAND ...\n"
    "  zav-movie compress [--preset NAME] [--metadata JSON] IN OUT\n"
    "      re-encode (or copy, with no preset) a movie; JSON: tags that win over the source's, named as\n"
    "      written or by key: {\"title\": \"...\", \"creation_time\": \"...\"}; a copy encodes sound MPEG-4\n"
    "      cannot hold (PCM, FLAC, Opus, Vorbis) as AAC and refuses such video\n"
    "  zav-movie compose [--keep-sound] [--audio FILE] [--preset NAME] OUT CLIP...\n"
    "      clips back to back, turned like the first; --keep-sound keeps their sound (sound track k of\n"
    "      each clip in track k; else it is left out), --audio adds a sound track from 0, cut at the\n"
    "      end (WAV, FLAC, Ogg, MP3, AAC, M4A or a movie's main sound track); clips that differ (size,\n"
    "      encoding, frame rate, turn, sound) or trimmed between key frames are re-encoded (highest)\n"
    "      into the first clip's frame, upright and whole; with the preset, always re-encoded\n"
    "      (passthrough: only copied, and refused for such clips)\n"
    "  zav-movie speed --scale S [--preset NAME] IN OUT\n"
    "      durations times S (2 plays at half speed; pitch follows speed); preset highest by default\n"
    "  zav-movie images --size WxH --seconds-per-image S [--audio FILE] OUT IMAGE...\n"
    "      a movie of PNG or JPEG pictures stretched to WxH, each shown S seconds\n"
    "  zav-movie reverse IN OUT\n"
    "      the movie played backwards (holds every frame in memory)\n"
    "  zav-movie recompress [--settings JSON] IN OUT\n"
    "      H.264 at the source's size and data rate, or with the given video settings\n"
    "  zav-movie filter -r RULE [-i INTENSITY] [--assets DIR] [--fps-limit N] [--mute]\n"
    "                   [--range START,DURATION] [--size WxH] [--blur-background] [--orientation N] IN OUT\n"
    "      the movie through a look at INTENSITY from 0 to 1 (pictures the rule names are looked up in\n"
    "      DIR), keeping its sound and metadata; at most N frames a second, counted from the range's\n"
    "      start; part of it, frame-exact (a range lasts more than 0.1 s); turned N quarter turns\n"
    "      clockwise (the movie takes the turned shape);\n"
    "      --size: another size of the picture's shape, or of any shape with --blur-background, which\n"
    "      places the picture whole over a blurred copy of itself\n"
    "  zav-movie --version | -h | --help\n"
    "NAME is highest (the source's size), medium (inside 480x360), low (inside 192x144) or passthrough.\n"
    "OUT is an MPEG-4 file (a name of another container, .mkv, .webm, .ts..., is refused). The main\n"
    "picture is written (the default video track, never cover art). Every sound track is kept, the\n"
    "main one first, with its language and name; subtitles, a timecode and chapters are kept where\n"
    "their times hold, and each track left out is named on stderr; the movie's date, place, title and\n"
    "camera are kept.\n"
    "An input cut short (media missing before its stated end) is made into what it holds, with a\n"
    "warning on stderr.\n"
    "Exit status: 0 done, 1 failed or a bad command line (no output file is left).\n";

struct Failure {
    std::string reason;
};

[[noreturn]] void fail(const std::string& reason) { throw Failure{reason}; }

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An input is a regular file (or a symbolic link to one): a FIFO or a device is refused
// before it is opened, so that nothing waits for a writer or reads without end.
void requireInput(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) fail("cannot read " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) fail("cannot read " + path + ": not a regular file");
}

// The input opened as a movie or sound file: one that cannot be read is refused with the
// reader's reason (which names it), and one without a picture where one is needed (a
// still picture beside the sound, cover art, is none; nor is a picture none of whose
// frames decodes).
std::shared_ptr<platform::Asset> requireMovie(const std::string& path, bool needsVideo = true) {
    requireInput(path);
    auto asset = platform::Asset::create(path);
    if (platform::ErrorPtr error = asset->loadError()) fail(error->message);
    if (!needsVideo) return asset;
    const auto video = asset->mainVideoTrack();
    if (video && video->dataEndTime().isNumeric() && video->dataEndTime() <= platform::MediaTime::zero())
        fail(path + " holds no picture to play: its media data is missing (the file stops before its first frame)");
    if (!video) {
        for (const auto& track : asset->tracks())
            if (track->isAttachedPicture())
                fail(path + " has no video track to play: " + platform::trackDescription(*track) +
                     " is a still picture (cover art)");
        fail(path + " has no video track");
    }
    if (platform::ErrorPtr error = platform::undecodablePictureError(video)) fail(error->message);
    return asset;
}

// OUT is an MPEG-4 movie: a name that says another container would hold MPEG-4 data
// under that name (and mislead whatever opens it by its name), so it is refused.
void requireMPEG4Name(const std::string& output) {
    const std::string container = platform::otherContainerForName(output);
    if (!container.empty())
        fail(output + " names a " + container +
             " file, but zav-movie writes MPEG-4 movies: give OUT a name ending .mp4, .m4v or .mov");
}

// A note on stderr when the encoder takes the picture at another size than asked:
// odd sides are rounded down to even ones, and sides over 8192 are scaled down.
void noteEncodedSize(const std::string& what, platform::Size size) {
    const platform::Size encoded = platform::encodableVideoSize(size);
    if (encoded.width <= 0 || (encoded.width == size.width && encoded.height == size.height)) return;
    std::fprintf(stderr, "zav-movie: note: %s %dx%d is written as %dx%d (the encoder takes even sides up to %d)\n",
                 what.c_str(), int(size.width), int(size.height), int(encoded.width), int(encoded.height),
                 platform::kMaxEncodedVideoSide);
}

// Names on stderr each track of the input besides its main picture and its sound that the
// command leaves out, and why: the other video tracks (a second camera's, another TS
// program's, cover art: a movie keeps one picture); then every other one, and the
// chapters, with reasonForAll when that is given (a command whose times do not hold for
// them); else those an MPEG-4 file cannot hold, a timecode with timecodeReason when that
// is given, and a second timecode (the picture has one).
void noteTracksLeftOut(const std::string& path, const std::string& reasonForAll,
                       const std::string& timecodeReason = std::string()) {
    auto asset = platform::Asset::create(path);
    const auto main = asset->mainVideoTrack();
    for (const auto& track : asset->tracks()) {
        if (track->mediaType() != platform::MediaType::Video || track == main) continue;
        const std::string kept = main ? ", " + platform::trackName(*main) : std::string();
        std::fprintf(stderr, "zav-movie: note: %s is left out: %s\n", platform::trackDescription(*track).c_str(),
                     track->isAttachedPicture()
                         ? ("it is a still picture (cover art); the movie keeps its main picture" + kept).c_str()
                         : ("the movie keeps one picture, the main one" + kept).c_str());
    }
    const size_t chapters = asset->chapters().size();
    if (chapters > 0 && !reasonForAll.empty())
        std::fprintf(stderr, "zav-movie: note: the %zu chapters of %s are left out: %s\n", chapters, path.c_str(),
                     reasonForAll.c_str());
    const auto timecode = platform::keptTimecodeTrack(*asset);
    for (const auto& track : platform::otherTracks(*asset)) {
        if (track->holdsChapters()) continue;  // the chapters, named above where they are left out
        std::string why = reasonForAll;
        if (why.empty() && !platform::isOtherTrackHeldByMPEG4(*track))
            why = track->mediaType() == platform::MediaType::Text
                      ? "an MPEG-4 file cannot hold it"
                      : "it is timed data (a camera's GPS or sensor samples), which zav-movie does not write";
        if (why.empty() && !track->timecode().empty())
            why = track != timecode ? "the picture keeps one timecode, the first" : timecodeReason;
        if (!why.empty())
            std::fprintf(stderr, "zav-movie: note: %s is left out: %s\n", platform::trackDescription(*track).c_str(),
                         why.c_str());
    }
}

// Whether an MPEG-4 file holds the main video track's stream as it is (a copy takes it).
bool copyableVideo(const std::shared_ptr<platform::Asset>& asset) {
    const auto video = asset->mainVideoTrack();
    if (!video) return true;
    const auto descriptions = video->formatDescriptions();
    const auto description = descriptions.empty() ? nullptr : descriptions.back();
    return description && description->isHeldByMPEG4();
}

// The main video track's stream that an MPEG-4 file cannot hold as it is (VP8, for
// one), when the movie's packets are to be copied: refused, naming it.
void requireCopyableVideo(const std::shared_ptr<platform::Asset>& asset, const std::string& advice) {
    if (copyableVideo(asset)) return;
    const auto video = asset->mainVideoTrack();
    const auto descriptions = video->formatDescriptions();
    const auto description = descriptions.empty() ? nullptr : descriptions.back();
    fail("the video track " + std::to_string(video->trackID()) + " of " + asset->path() + " (" +
         (description ? description->codecName() : std::string("unknown codec")) +
         ") cannot be copied into an MPEG-4 file: " + advice);
}

// A note when a preset writes the picture at another size than its own without scaling it
// down (the size of a picture that fits the preset's box, rounded to even sides).
void notePresetSize(const std::string& preset, const platform::AssetTrack& video) {
    const platform::Size size = video.naturalSize();
    platform::VideoSettings settings;
    int audioBitRate = 0;
    if (!platform::ExportSession::presetEncoding(preset, size.width, size.height, settings, audioBitRate)) return;
    if (settings.width == int(size.width) && settings.height == int(size.height)) return;
    const platform::Size rounded = platform::encodableVideoSize(size);
    if (settings.width == int(rounded.width) && settings.height == int(rounded.height))
        noteEncodedSize("the picture's size", size);
}

void requireOutput(const std::string& output, const std::vector<std::string>& inputs) {
    std::string target, why;
    if (!platform::outputIsNotAnInput(output, inputs, &why)) fail(why);
    if (!platform::resolveOutputTarget(output, target, &why)) fail(why);
}

double parseNumber(const std::string& text, const char* what) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end == text.c_str() || *end != '\0' || !std::isfinite(v))
        fail(std::string(what) + " needs a number, not \"" + text + "\"");
    return v;
}

nlohmann::json parseJSON(const std::string& text, const char* what) {
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) fail(std::string(what) + " needs a JSON object");
    return j;
}

std::string checkedPreset(const std::string& name) {
    if (!platform::ExportSession::isKnownPreset(name))
        fail("unknown preset \"" + name + "\" (highest, medium, low or passthrough)");
    return name;
}

// Inputs whose data stops before the end they state, with where it stops.
struct EarlyEnd {
    std::string path;
    double dataEnd;
    double duration;
};
std::vector<EarlyEnd> gEarlyEnds;

// Finds the movie inputs that are cut short (a copy or download that did not finish).
void findEarlyEnds(const std::vector<std::string>& inputs) {
    for (const std::string& in : inputs) {
        if (!isRegularFile(in)) continue;
        auto asset = platform::Asset::create(in);
        const platform::MediaTime end = asset->dataEndTime();
        if (!end.isNumeric()) continue;
        const platform::MediaTime duration = asset->duration();
        gEarlyEnds.push_back({in, end.seconds(), duration.isNumeric() ? duration.seconds() : 0.0});
    }
}

// Waits for the completion, with a progress line on stderr every second after the first:
// the time so far, and the share done when the work reports it.
class Waiter {
public:
    explicit Waiter(std::string what) : m_what(std::move(what)), m_start(std::chrono::steady_clock::now()) {
        for (const EarlyEnd& e : gEarlyEnds)
            std::fprintf(stderr, "zav-movie: warning: %s is cut short: its media stops at %.2f s of %.2f s\n",
                         e.path.c_str(), e.dataEnd, e.duration);
    }
    void done(bool ok, std::string reason = std::string()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
        m_ok = ok;
        m_reason = std::move(reason);
        m_cv.notify_all();
    }
    // On a terminal each progress line replaces the one before; in a log (stderr not a
    // terminal) each is a line of its own.
    bool wait(std::string* reason) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool terminal = ::isatty(STDERR_FILENO) == 1;
        const char* const start = terminal ? "\r" : "";
        const char* const end = terminal ? "" : "\n";
        bool printed = false;
        while (!m_cv.wait_for(lock, std::chrono::seconds(1), [this] { return m_done; })) {
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_start).count();
            const int percent = m_percent.load();
            if (percent >= 0)
                std::fprintf(stderr, "%szav-movie: %s... %lld s, %d%%%s", start, m_what.c_str(),
                             static_cast<long long>(seconds), percent, end);
            else
                std::fprintf(stderr, "%szav-movie: %s... %lld s%s", start, m_what.c_str(),
                             static_cast<long long>(seconds), end);
            std::fflush(stderr);
            printed = true;
        }
        if (printed && terminal) std::fprintf(stderr, "\n");
        if (reason) *reason = m_reason;
        return m_ok;
    }
    // The share of the work done, 0 to 100, shown from the next progress line on.
    void setPercent(int percent) { m_percent = std::clamp(percent, 0, 100); }

private:
    std::string m_what;
    std::atomic<int> m_percent{-1};
    std::chrono::steady_clock::time_point m_start;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_ok = false;
    std::string m_reason;
};

struct Args {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // name, value ("" for flags)
};

// Options in valueOptions take a value; flags none. Anything else starting with "-" (but
// "-" itself) is refused; after "--" every argument is positional.
Args parseArgs(int argc, char** argv, int first, const std::vector<std::string>& valueOptions,
               const std::vector<std::string>& flags) {
    Args args;
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            args.positional.insert(args.positional.end(), argv + i + 1, argv + argc);
            break;
        }
        auto contains = [&](const std::vector<std::string>& list) {
            for (const auto& s : list)
                if (s == a) return true;
            return false;
        };
        if (contains(valueOptions)) {
            if (i + 1 >= argc) fail(a + " needs a value");
            args.options.emplace_back(a, argv[++i]);
        } else if (contains(flags)) {
            args.options.emplace_back(a, "");
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            fail("unknown option " + a);
        } else {
            args.positional.push_back(a);
        }
    }
    return args;
}

const std::string* option(const Args& args, const std::string& name) {
    const std::string* found = nullptr;
    for (const auto& o : args.options)
        if (o.first == name) found = &o.second;
    return found;
}

std::vector<std::string> options(const Args& args, const std::string& name) {
    std::vector<std::string> all;
    for (const auto& o : args.options)
        if (o.first == name) all.push_back(o.second);
    return all;
}

// The log lines kept back (the first megabyte).
std::mutex gLogMutex;
std::string gLog;

void keepLogLine(const std::string& text) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    if (gLog.size() < (1u << 20)) gLog += text;
}

// The last error frame of the export session, the asset writer or reader or the movie
// writer's utilities in the log ("" when none): why a movie could not be made.
std::string lastWriterError() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    size_t best = std::string::npos, start = 0;
    for (const std::string marker :
         {"❌❌❌\nExportSession: ", "❌❌❌\nAssetWriter: ", "❌❌❌\nAssetReader: ", "❌❌❌\nZAVVideoWriter: "}) {
        const size_t at = gLog.rfind(marker);
        if (at != std::string::npos && (best == std::string::npos || at > best)) {
            best = at;
            start = at + marker.size();
        }
    }
    if (best == std::string::npos) return {};
    return gLog.substr(start, gLog.find('\n', start) - start);
}

bool finishBool(Waiter& waiter, const char* what) {
    std::string reason;
    if (!waiter.wait(&reason)) {
        if (reason.empty()) reason = lastWriterError();
        fail(std::string(what) + " failed" + (reason.empty() ? "" : ": " + reason));
    }
    return true;
}

void compress(const Args& args) {
    if (args.positional.size() != 2) fail("compress needs IN and OUT");
    const std::string& in = args.positional[0];
    const std::string& out = args.positional[1];
    std::string preset;
    if (const std::string* p = option(args, "--preset")) preset = checkedPreset(*p);
    auto asset = requireMovie(in);
    if (preset.empty() || preset == platform::kExportPresetPassthrough)
        requireCopyableVideo(asset, "a --preset re-encodes it");
    requireOutput(out, {in});
    if (const auto video = asset->mainVideoTrack(); video && !preset.empty()) notePresetSize(preset, *video);
    std::vector<platform::MetadataItem> metadata;
    if (const std::string* m = option(args, "--metadata")) {
        const nlohmann::json tags = parseJSON(*m, "--metadata");
        // A tag is named by its key or as it is written ("creation_time"); one no MPEG-4
        // tag takes is refused rather than dropped.
        for (const auto& [name, value] : tags.items()) {
            if (!value.is_string()) fail("--metadata values must be strings (\"" + name + "\")");
            const std::string key = platform::metadataKeyForName(name);
            if (key.empty())
                fail("--metadata: \"" + name + "\" is no tag an MPEG-4 movie is written with (the tags are " +
                     platform::writtenMetadataTags() + ")");
            auto same = std::find_if(metadata.begin(), metadata.end(),
                                     [&](const platform::MetadataItem& item) { return item.key == key; });
            if (same != metadata.end()) fail("--metadata names \"" + name + "\" twice");
            metadata.push_back(platform::MetadataItem{key, value.get<std::string>()});
        }
    }
    noteTracksLeftOut(in, std::string());
    Waiter waiter("compress");
    ZAV::ZAVVideoWriter::compressVideo(out, in, preset, true, &metadata, [&waiter](const platform::ErrorPtr& error) {
        waiter.done(!error, error ? error->message : std::string());
    });
    finishBool(waiter, "compress");
}

void compose(const Args& args) {
    if (args.positional.size() < 2) fail("compose needs OUT and at least one CLIP");
    const std::string& out = args.positional[0];
    std::vector<std::string> clips(args.positional.begin() + 1, args.positional.end());
    std::vector<std::string> audio = options(args, "--audio");
    std::vector<std::string> inputs = clips;
    inputs.insert(inputs.end(), audio.begin(), audio.end());
    std::string preset;
    if (const std::string* p = option(args, "--preset")) preset = checkedPreset(*p);
    for (const auto& clip : clips) {
        auto asset = requireMovie(clip);
        if (preset == platform::kExportPresetPassthrough)
            requireCopyableVideo(asset, "choose highest, medium or low, or leave out --preset");
    }
    for (const auto& file : audio) requireMovie(file, false);
    requireOutput(out, inputs);
    const bool keepSound = option(args, "--keep-sound") != nullptr;
    if (preset == platform::kExportPresetPassthrough) {
        const std::string differ = ZAV::ZAVVideoWriter::clipsCopyDifference(clips, keepSound);
        if (!differ.empty())
            fail(differ + ": the clips cannot be copied into one movie (choose highest, medium or low, or leave out "
                 "--preset)");
    }
    std::vector<std::string> named;
    for (const auto& clip : clips) {
        if (std::find(named.begin(), named.end(), clip) != named.end()) continue;
        named.push_back(clip);
        noteTracksLeftOut(clip, "compose joins only the clips' pictures and sound");
    }
    // Clips that are re-encoded take the first clip's frame, at the size the encoder takes.
    const auto first = platform::Asset::create(clips.front())->mainVideoTrack();
    if (preset.empty()) {
        bool copied = ZAV::ZAVVideoWriter::clipsCopyDifference(clips, keepSound).empty();
        for (const auto& clip : clips) copied = copied && copyableVideo(platform::Asset::create(clip));
        if (!copied) noteEncodedSize("the first clip's picture", first->naturalSize());
    } else if (preset != platform::kExportPresetPassthrough) {
        notePresetSize(preset, *first);
    }
    Waiter waiter("compose");
    ZAV::ZAVVideoWriter::videoComposition(out, clips, audio.empty() ? nullptr : &audio, keepSound, preset,
                                          [&waiter](bool ok) { waiter.done(ok); });
    finishBool(waiter, "compose");
}

// The shortest and the longest a frame may last at another speed: a millisecond (shorter
// frames fall on one another in the movie's clock, and their sound plays at megahertz), and
// a minute.
constexpr double kShortestScaledFrame = 0.001;
constexpr double kLongestScaledFrame = 60.0;
// The frame rates the check takes a movie's to lie in (a rate stated wrongly, of a damaged
// file, is brought into it).
constexpr double kLowestCheckedRate = 1.0;
constexpr double kHighestCheckedRate = 1000.0;

// Refuses a scale that would make the picture's frames last less than kShortestScaledFrame
// or more than kLongestScaledFrame, naming the scales that the movie takes.
void requireSpeedScale(const std::string& text, double scale, const platform::AssetTrack& video) {
    const double stated = video.nominalFrameRate() > 0 ? video.nominalFrameRate() : 30.0;
    const double frame = 1.0 / std::clamp(stated, kLowestCheckedRate, kHighestCheckedRate);
    if (frame * scale >= kShortestScaledFrame && frame * scale <= kLongestScaledFrame) return;
    char range[160];
    std::snprintf(range, sizeof range, "%g to %g", kShortestScaledFrame / frame, kLongestScaledFrame / frame);
    char last[64];
    std::snprintf(last, sizeof last, "%g s", frame * scale);
    char limits[96];
    std::snprintf(limits, sizeof limits, "from %g s to %g s", kShortestScaledFrame, kLongestScaledFrame);
    fail("--scale " + text + " would make each frame of " + video.asset()->path() + " last " + last +
         ": the scale must make a frame last " + limits + " (" + range + " for this movie)");
}

void speed(const Args& args) {
    if (args.positional.size() != 2) fail("speed needs IN and OUT");
    const std::string* s = option(args, "--scale");
    if (!s) fail("speed needs --scale S");
    const double scale = parseNumber(*s, "--scale");
    if (!(scale > 0) || scale == 1.0) fail("--scale must be above 0 and not 1");
    std::string preset = platform::kExportPresetHighestQuality;
    if (const std::string* p = option(args, "--preset")) preset = checkedPreset(*p);
    if (preset == platform::kExportPresetPassthrough) fail("speed cannot copy packets: choose highest, medium or low");
    const std::string& in = args.positional[0];
    const std::string& out = args.positional[1];
    auto asset = requireMovie(in);
    requireOutput(out, {in});
    requireSpeedScale(*s, scale, *asset->mainVideoTrack());
    notePresetSize(preset, *asset->mainVideoTrack());
    noteTracksLeftOut(in, std::string(), "a timecode does not hold at another speed");
    Waiter waiter("speed");
    ZAV::ZAVVideoWriter::remuxingVideoWithTimescale(out, in, scale, preset, [&waiter](bool ok) { waiter.done(ok); });
    finishBool(waiter, "speed");
}

void images(const Args& args) {
    if (args.positional.size() < 2) fail("images needs OUT and at least one IMAGE");
    const std::string* sizeText = option(args, "--size");
    if (!sizeText) fail("images needs --size WxH");
    int w = 0, h = 0;
    char tail = 0;
    if (std::sscanf(sizeText->c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 2 || h < 2 || w > 8192 || h > 8192)
        fail("--size must be WxH, each from 2 to 8192");
    const std::string* secondsText = option(args, "--seconds-per-image");
    if (!secondsText) fail("images needs --seconds-per-image S");
    const double seconds = parseNumber(*secondsText, "--seconds-per-image");
    if (!(seconds > 0)) fail("--seconds-per-image must be above 0");
    const std::string& out = args.positional[0];
    std::vector<std::string> files(args.positional.begin() + 1, args.positional.end());
    const std::string* audio = option(args, "--audio");
    std::vector<std::string> inputs = files;
    if (audio) inputs.push_back(*audio);
    for (const auto& in : inputs) requireInput(in);
    if (audio) requireMovie(*audio, false);
    requireOutput(out, inputs);
    // Every picture is read (and turned upright) before the movie is started.
    std::vector<ZAV::ZAVPlatformImageRef> pictures;
    for (const auto& file : files) {
        std::string error, damage;
        auto image = platform::PlatformImage::fromFile(file, &error, 1.0, &damage);
        // What the decoder made up for damaged data is no picture to show.
        if (image && !damage.empty()) fail("cannot read the picture " + file + ": the data is damaged (" + damage + ")");
        auto raster = image ? image->uprightRaster() : nullptr;
        if (!raster) fail("cannot read the picture " + file + (error.empty() ? "" : ": " + error));
        pictures.push_back(platform::PlatformImage::create(raster));
    }
    noteEncodedSize("--size", platform::Size{double(w), double(h)});
    Waiter waiter("images");
    ZAV::ZAVVideoWriter::generateVideoWithImages(
        out, platform::Size{double(w), double(h)}, pictures.size(),
        [&pictures](size_t i) { return i < pictures.size() ? pictures[i] : nullptr; }, audio, std::string(), seconds,
        [&waiter](bool ok) { waiter.done(ok); });
    finishBool(waiter, "images");
}

void reverse(const Args& args) {
    if (args.positional.size() != 2) fail("reverse needs IN and OUT");
    auto asset = requireMovie(args.positional[0]);
    requireOutput(args.positional[1], {args.positional[0]});
    noteEncodedSize("the picture's size", asset->mainVideoTrack()->naturalSize());
    noteTracksLeftOut(args.positional[0], "a movie played backwards keeps only its picture and sound");
    Waiter waiter("reverse");
    ZAV::ZAVVideoWriter::reverseVideo(args.positional[1], args.positional[0], [&waiter](bool ok) { waiter.done(ok); });
    finishBool(waiter, "reverse");
}

void recompress(const Args& args) {
    if (args.positional.size() != 2) fail("recompress needs IN and OUT");
    nlohmann::json settings;
    if (const std::string* s = option(args, "--settings")) {
        settings = parseJSON(*s, "--settings");
        platform::VideoSettings check;
        std::string reason;
        if (const std::string unknown = ZAV::zavUnknownVideoSettingsKey(settings); !unknown.empty())
            fail("--settings: unknown key \"" + unknown + "\" (the keys are " + ZAV::zavVideoSettingsKeys() + ")");
        if (!ZAV::zavReadVideoSettings(settings, check, &reason)) fail("--settings: " + reason);
        if (check.codec != platform::kVideoCodecH264) fail("--settings: only H.264 (\"avc1\") can be written");
    }
    auto asset = requireMovie(args.positional[0]);
    requireOutput(args.positional[1], {args.positional[0]});
    if (settings.is_null())
        noteEncodedSize("the picture's size", asset->mainVideoTrack()->naturalSize());
    noteTracksLeftOut(args.positional[0], std::string());
    Waiter waiter("recompress");
    ZAV::ZAVVideoWriter::recompressVideo(args.positional[1], args.positional[0], settings,
                                         [&waiter](bool ok) { waiter.done(ok); });
    finishBool(waiter, "recompress");
}

// The look's pictures: a path, or a name in the --assets directory.
std::string gAssetsDir;

ZAV::ZAVPlatformImageRef loadAssetImage(const char* name, void*) {
    if (!name || !*name) return nullptr;
    std::string path = name;
    if (!isRegularFile(path) && !gAssetsDir.empty() && name[0] != '/') path = gAssetsDir + "/" + name;
    std::string error;
    auto image = platform::PlatformImage::fromFile(path, &error);
    // Said in the refusal of the step that names it.
    if (!image) zavtools::noteTextureFailure(name, error);
    return image;
}

void releaseAssetImage(const ZAV::ZAVPlatformImageRef&, void*) {}

// Ends the recording when reading completes, with the source's metadata, and
// shows the share read.
class FilterRun : public ZAV::ZAVVideoFrameRecorderDelegate, public ZAV::ZAVFrameUpdateDelegate {
public:
    FilterRun(Waiter& waiter, std::vector<platform::MetadataItem> metadata)
        : m_waiter(waiter), m_metadata(std::move(metadata)) {}
    void videoReadingComplete(const std::shared_ptr<ZAV::ZAVVideoFrameRecorder>& recorder) override {
        if (!recorder) {
            // Why is asked of the re-encoder once the wait is over (this may come before
            // the re-encoder is even handed back to the command).
            m_waiter.done(false);
            return;
        }
        recorder->endRecording(
            [this, recorder] {
                const platform::ErrorPtr error = recorder->recordingError();
                m_waiter.done(!error, error ? error->message : std::string());
            },
            ZAV::ZAVFrameRecorder::qualityForCompressionLevel(1), true, &m_metadata);
    }
    void frameUpdated() override {
        auto recorder = m_recorder.lock();
        if (!recorder) return;
        m_waiter.setPercent(static_cast<int>(recorder->progress() * 100.0f));
    }
    std::weak_ptr<ZAV::ZAVVideoFrameRecorder> m_recorder;

private:
    Waiter& m_waiter;
    std::vector<platform::MetadataItem> m_metadata;
};

// The picture's size as shown (its display matrix applied), turned by the quarter turns.
platform::Size turnedSize(const platform::AssetTrack& track, int turns) {
    platform::Size size = track.naturalSize();
    const platform::AffineTransform t = track.preferredTransform();
    const bool quarter = std::fabs(std::sin(std::atan2(t.b, t.a))) > 0.1;
    if (quarter != (turns % 2 != 0)) std::swap(size.width, size.height);
    return size;
}

// Without --blur-background, the picture fills the whole movie: a size of another
// shape would stretch it, so it is refused; a turn is drawn by the blur step
// (which leaves the blur out when the shapes agree) at the turned size. The size
// to record at (0 x 0: the video's own).
platform::Size plainFilterSize(const platform::AssetTrack& track, int turns, platform::Size size,
                               nlohmann::json& config) {
    const platform::Size picture = turnedSize(track, turns);
    if (size.width > 0 && picture.width > 0 && picture.height > 0) {
        const double want = size.width / size.height, have = picture.width / picture.height;
        if (std::fabs(want - have) > 0.01 * have)
            fail("--size " + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)) +
                 " would stretch the " + std::to_string(int(picture.width)) + "x" +
                 std::to_string(int(picture.height)) +
                 " picture out of shape: give a size of its shape, or --blur-background to place it whole");
    }
    if (turns % 4 == 0) return size;
    config["blurBackground"] = true;
    return size.width > 0 ? size : picture;
}

// A --range must last more than this: the re-encoder reads a shorter range as none (the
// whole movie), so one is refused rather than quietly widened. Past it, a range shorter
// than a frame gives the frame that shows at its start.
constexpr double kShortestRange = 0.1;

// What filter's options ask for, beside the rule.
struct FilterRequest {
    nlohmann::json config;  // the recorder's configuration
    double fpsLimit = 0.0;
    bool blur = false;
    int turns = 0;
    platform::Size size;  // 0 x 0: the video's own
};

FilterRequest readFilterOptions(const Args& args, const std::string& in, const std::string& rule) {
    FilterRequest request;
    nlohmann::json& config = request.config;
    config = {{"sourceURL", in}, {"filterConfig", rule}};
    if (const std::string* i = option(args, "-i")) {
        float intensity = 1.0f;
        if (std::string why; !zavtools::readIntensity(i->c_str(), intensity, why)) fail(why);
        config["filterIntensity"] = intensity;
    }
    if (const std::string* d = option(args, "--assets")) gAssetsDir = *d;
    if (const std::string* f = option(args, "--fps-limit")) {
        request.fpsLimit = parseNumber(*f, "--fps-limit");
        if (!(request.fpsLimit > 0.0)) fail("--fps-limit needs a positive number");
    }
    if (option(args, "--mute")) config["mute"] = true;
    request.blur = option(args, "--blur-background") != nullptr;
    if (request.blur) config["blurBackground"] = true;
    if (const std::string* r = option(args, "--range")) {
        const size_t comma = r->find(',');
        if (comma == std::string::npos) fail("--range needs START,DURATION");
        const double start = parseNumber(r->substr(0, comma), "--range");
        const double duration = parseNumber(r->substr(comma + 1), "--range");
        if (start < 0.0 || !(duration > 0.0)) fail("--range needs a start of 0 or more and a positive duration");
        if (!(duration > kShortestRange)) {
            char text[64];
            std::snprintf(text, sizeof text, "%g s", kShortestRange);
            fail("--range " + *r + " is too short: a range taken lasts more than " + text);
        }
        config["timeRange"] = {start, duration};
    }
    if (const std::string* o = option(args, "--orientation")) {
        const double value = parseNumber(*o, "--orientation");
        if (value != std::floor(value) || std::fabs(value) > 1000) fail("--orientation needs a whole number");
        request.turns = static_cast<int>(value);
        config["videoOrientation"] = request.turns;
    }
    if (const std::string* z = option(args, "--size")) {
        int w = 0, h = 0;
        char tail = 0;
        if (std::sscanf(z->c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 2 || h < 2 || w > 8192 || h > 8192)
            fail("--size needs WxH (2 to 8192 pixels each)");
        request.size = platform::Size{double(w), double(h)};
    }
    return request;
}

// The movie's main video track; fails when it has none or when --range starts beyond its end.
std::shared_ptr<platform::AssetTrack> filterSourceTrack(const Args& args, const std::string& in,
                                                        platform::Asset& asset, const nlohmann::json& config) {
    const auto video = asset.mainVideoTrack();
    if (!video) {
        platform::ErrorPtr error = asset.loadError();
        if (!error) requireMovie(in);  // says why there is no picture
        fail("cannot read " + in + (error ? ": " + error->message : ": no video track"));
    }
    if (platform::ErrorPtr error = platform::undecodablePictureError(video)) fail(error->message);
    if (const std::string* r = option(args, "--range")) {
        const double start = config["timeRange"][0].get<double>();
        const platform::MediaTime length = asset.duration();
        if (length.isNumeric() && start >= length.seconds()) {
            char text[64];
            std::snprintf(text, sizeof text, "%.2f s", length.seconds());
            fail("--range " + *r + " starts beyond the end of " + in + ", which lasts " + text);
        }
    }
    return video;
}

// Brings the renderer up and refuses a rule with a step that cannot be built, before any work.
void requireRendererAndLook(const std::string& rule) {
    ZAV::zavSetAppImageCallbacks(loadAssetImage, releaseAssetImage, nullptr);
    // The renderer is brought up first: it says why it cannot be (an address-space limit too small for it).
    if (platform::eglDisplay() == EGL_NO_DISPLAY) fail("no OpenGL ES 2 renderer: " + platform::eglDisplayError());
    // A step that cannot be built is refused, as every tool refuses it.
    std::string refusal;
    ZAV::ZAVSharedGLContext::globalSyncProcessingQueue([&] {
        ZAV::ZAVSharedGLContext::globalGLContext()->makeCurrent();
        refusal = zavtools::checkLook(rule, ZAV::zavLoadTextureFromAppImage, nullptr);
    });
    if (!refusal.empty()) fail(refusal);
}

// Records the filtered movie at out and waits for it; fails with the reason.
void recordFiltered(const std::string& out, const FilterRequest& request,
                    const std::shared_ptr<platform::Asset>& asset) {
    ZAV::ZAVVideoFrameRecorder::setFPSLimit(request.fpsLimit);
    Waiter waiter("filter");
    auto run = std::make_shared<FilterRun>(waiter, asset->metadata());
    auto recorder = ZAV::ZAVVideoFrameRecorder::generateVideoWithFilter(out, request.size, run, request.config,
                                                                       nlohmann::json(), asset);
    if (!recorder) fail("the movie could not be set up for filtering");
    run->m_recorder = recorder;
    recorder->setUpdateDelegate(run);
    std::string reason;
    const bool ok = waiter.wait(&reason);
    // The writer's failure (a full disk, an encoder out of memory), else the reading's or the filtering's.
    if (!ok && reason.empty()) reason = recorder->stopReason();
    recorder->clear();
    if (!ok) fail(reason);
}

void filter(const Args& args) {
    if (args.positional.size() != 2) fail("filter needs IN and OUT");
    const std::string* rule = option(args, "-r");
    if (!rule || rule->empty()) fail("filter needs -r RULE");
    // A look past the limits is refused before anything is read or drawn.
    if (std::string why; !ZAV::zavLookWithinLimits(rule->c_str(), &why)) fail(why);
    const std::string& in = args.positional[0];
    const std::string& out = args.positional[1];
    if (platform::imageTypeForPath(out) != platform::ImageFileType::Unknown) fail("OUT must be an MPEG-4 movie");
    FilterRequest request = readFilterOptions(args, in, *rule);
    requireInput(in);
    requireOutput(out, {in});
    auto asset = platform::Asset::create(in, true);
    const auto track = filterSourceTrack(args, in, *asset, request.config);
    if (!request.blur) request.size = plainFilterSize(*track, request.turns, request.size, request.config);
    requireRendererAndLook(*rule);
    noteEncodedSize(option(args, "--size") ? "--size" : "the picture's size",
                    request.size.width > 0 ? request.size : turnedSize(*track, request.turns));
    noteTracksLeftOut(in, option(args, "--range") ? "--range keeps only the part's picture and sound" : "");
    recordFiltered(out, request, asset);
}

struct Command {
    const char* name;
    std::vector<std::string> valueOptions;
    std::vector<std::string> flags;
    std::function<void(const Args&)> run;
    int outputIndex;  // which positional argument is OUT
};

}  // namespace

int main(int argc, char** argv) {
    // Frames of megabytes each are decoded, drawn, read back and encoded.
    zavtools::restartWithHugePages(argv);
    platform::applyAddressSpaceSettings();
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("zav-movie %s\n", ZAV_VERSION);
            return 0;
        }
    }
    const std::vector<Command> commands = {
        {"compress", {"--preset", "--metadata"}, {}, compress, 1},
        {"compose", {"--audio", "--preset"}, {"--keep-sound"}, compose, 0},
        {"speed", {"--scale", "--preset"}, {}, speed, 1},
        {"images", {"--size", "--seconds-per-image", "--audio"}, {}, images, 0},
        {"reverse", {}, {}, reverse, 1},
        {"recompress", {"--settings"}, {}, recompress, 1},
        {"filter", {"-r", "-i", "--assets", "--fps-limit", "--range", "--size", "--orientation"},
         {"--mute", "--blur-background"}, filter, 1},
    };
    if (argc < 2) {
        std::fprintf(stderr, "zav-movie: a command is required (see zav-movie --help)\n");
        return 1;
    }
    const Command* command = nullptr;
    for (const auto& c : commands)
        if (argv[1] == std::string(c.name)) command = &c;
    if (!command) {
        std::fprintf(stderr, "zav-movie: unknown command \"%s\" (see zav-movie --help)\n", argv[1]);
        return 1;
    }
    // The engine's and FFmpeg's log lines are kept back; a failure is told in one line.
    av_log_set_callback([](void*, int, const char*, va_list) {});
    ZAV::zavSetLogSink(keepLogLine);
    // What killed runs left in the temporary directory goes first (an output's own
    // temporary goes when the next output is made beside it).
    platform::removeStalePrivateDirectories();
    try {
        const Args args = parseArgs(argc, argv, 2, command->valueOptions, command->flags);
        std::string output;
        if (size_t(command->outputIndex) < args.positional.size())
            output = args.positional[size_t(command->outputIndex)];
        std::vector<std::string> inputs;
        for (size_t i = 0; i < args.positional.size(); ++i)
            if (int(i) != command->outputIndex) inputs.push_back(args.positional[i]);
        for (const auto& o : args.options)
            if (o.first == "--audio") inputs.push_back(o.second);
        if (!output.empty()) requireMPEG4Name(output);
        findEarlyEnds(inputs);
        command->run(args);
        if (!isRegularFile(output)) fail("no movie was written");
        for (const EarlyEnd& e : gEarlyEnds)
            std::fprintf(stderr, "zav-movie: %s ended early (at %.2f s of %.2f s): %s holds only what it had\n",
                         e.path.c_str(), e.dataEnd, e.duration, output.c_str());
    } catch (const std::bad_alloc&) {
        // As for a failure below: OUT is as it was, the temporary went with the unwinding.
        ZAV::zavSetLogSink([](const std::string&) {});
        std::fprintf(stderr, "zav-movie: out of memory\n");
        return 1;
    } catch (const Failure& failure) {
        // Nothing is removed here: the movie is renamed onto OUT only when complete, so a
        // failure has left OUT as it was (and another run's movie there stays).
        // What is released after this (at exit too) stays quiet: the reason is the one line.
        ZAV::zavSetLogSink([](const std::string&) {});
        std::fprintf(stderr, "zav-movie: %s\n", failure.reason.c_str());
        return 1;
    } catch (const std::exception& e) {
        // A thread that could not be started (an address-space limit reached), say.
        ZAV::zavSetLogSink([](const std::string&) {});
        std::fprintf(stderr, "zav-movie: %s\n", e.what());
        return 1;
    }
    ZAV::zavSetLogSink([](const std::string&) {});
    return 0;
}
