// Runs a host script: JSON lines of actions (mount, props, frame, unmount, command, wait, sleep, snapshot),
// in order, on the main loop.

#include "platform/host/zavHostScript.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "platform/media/zavAssetWriter.h"
#include "platform/capture/zavCaptureRegistry.h"
#include "platform/capture/zavCaptureSession.h"
#include "platform/dispatch/zavDisplayLink.h"
#include "platform/files/zavFileOps.h"
#include "platform/gl/zavGLView.h"
#include "platform/image/zavImageIO.h"
#include "platform/json/zavJsonFields.h"
#include "platform/json/zavJsonLimits.h"
#include "platform/dispatch/zavMainLoop.h"
#include "platform/files/zavOutputFiles.h"
#include "platform/host/zavApplicationInputs.h"
#include "platform/ui/zavSafeConvert.h"
#include "platform/dispatch/zavWorkerThread.h"

namespace platform {

namespace {

// The quality of a snapshot written as JPEG (a name ending .jpg or .jpeg).
constexpr double kSnapshotJPEGQuality = 0.9;

// Waits and sleeps are capped (a day unless set): a longer one is a mistake,
// and a huge one would overflow the clock's arithmetic.
std::chrono::milliseconds toMillis(double seconds, double maxSeconds) {
    return std::chrono::milliseconds(secondsToMillis(seconds, secondsToMillis(maxSeconds, 24LL * 3600 * 1000)));
}

// The GL view that a view shows: its last GL subview.
std::shared_ptr<GLView> glViewOf(const View& view) {
    const auto& subviews = view.subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
        if (auto gl = std::dynamic_pointer_cast<GLView>(*it)) return gl;
    return nullptr;
}

// A script's integer (tags, numbers in args).
bool intOf(const Json& j, int& out) {
    if (!j.is_number_integer()) return false;
    const auto v = j.get<long long>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
    out = static_cast<int>(v);
    return true;
}

// Seconds as a message shows them: "60", "0.5".
std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// A line parsed as a JSON object of actions: false with why for malformed JSON, nesting past
// the limit, and an object that holds a key twice (which would leave one of the two unseen).
bool parseLine(const std::string& text, Json& out, std::string* why) {
    if (jsonNestingDepth(text) > kMaxJsonDepth) {
        *why = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
        return false;
    }
    std::vector<std::set<std::string>> objects;
    std::string duplicate;
    bool twice = false;
    Json::parser_callback_t keys = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) objects.emplace_back();
        if (event == Json::parse_event_t::object_end && !objects.empty()) objects.pop_back();
        if (event == Json::parse_event_t::key && !objects.empty() && parsed.is_string() && !twice &&
            !objects.back().insert(parsed.get<std::string>()).second) {
            duplicate = parsed.get<std::string>();
            twice = true;
        }
        return true;
    };
    out = Json::parse(text, keys, false);
    if (out.is_discarded()) {
        *why = "malformed JSON";
        return false;
    }
    if (twice) {
        *why = "the key \"" + cutForMessage(duplicate, 80) + "\" is given twice";
        return false;
    }
    return true;
}

// The actions, in the order a line's first known key names one, with the other keys each takes.
struct ActionKeys {
    const char* name;
    std::set<std::string> others;
};
const ActionKeys kActions[] = {
    {"mount", {"tag", "frame", "props"}}, {"unmount", {}},  {"props", {"tag"}},       {"frame", {"tag"}},
    {"command", {"args", "id", "module"}}, {"wait", {"timeout"}}, {"sleep", {}}, {"advance", {"fps"}},
    {"capture", {"timeout"}},            {"snapshot", {"path", "timeout"}},
};

// The first key of the object that is not among the allowed ones ("" when none).
std::string unknownKey(const Json& object, const std::set<std::string>& allowed) {
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!allowed.count(it.key())) return it.key();
    return {};
}

// A script's frame: [x, y, width, height].
bool frameOf(const Json& j, Rect& out) {
    if (!j.is_array() || j.size() != 4) return false;
    for (const auto& v : j)
        if (!v.is_number()) return false;
    out = Rect{j[0].get<double>(), j[1].get<double>(), j[2].get<double>(), j[3].get<double>()};
    return true;
}

}  // namespace

HostScript::HostScript(Host& host, Print print) : m_host(host), m_print(std::move(print)) {}

void HostScript::setMaxWaitSeconds(double seconds) { m_maxWaitSeconds = seconds; }

void HostScript::onOutput(const Json& line) {
    if (line.contains("promise") && line["promise"].is_string()) m_unanswered.erase(line["promise"].get<std::string>());
    m_outputs.push_back(line);
    m_consumed.push_back(false);
    if (m_print) m_print(line.dump());
}

bool HostScript::readLines(const std::string& path, std::vector<std::string>& lines, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readFile(path, bytes, error)) return false;
    lines.clear();
    std::string current;
    for (uint8_t b : bytes) {
        if (b == '\n') {
            lines.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(b));
        }
    }
    if (!current.empty()) lines.push_back(current);
    return true;
}

int HostScript::run(const std::vector<std::string>& lines, std::string* reason) {
    int number = 0;
    for (const std::string& text : lines) {
        ++number;
        const size_t first = text.find_first_not_of(" \t\r");
        // The JSON reader would take a NUL as the end of the line and run what comes before it.
        std::string why;
        if (text.find('\0') != std::string::npos) {
            if (reason) *reason = "line " + std::to_string(number) + ": the line holds a NUL byte";
            finish();
            return 1;
        }
        if (first == std::string::npos || text[first] == '#') continue;  // blank lines and comments
        Json action;
        m_line = number;
        if (!parseLine(text, action, &why) || !action.is_object()) {
            if (reason) *reason = "line " + std::to_string(number) + ": " + (why.empty() ? "malformed JSON" : why);
            finish();
            return 1;
        }
        bool ran = false;
        try {
            ran = runAction(action, &why);
        } catch (const std::exception& e) {  // a value of the wrong type, for one
            why = e.what();
        }
        if (!ran) {
            if (reason) *reason = "line " + std::to_string(number) + ": " + why;
            finish();
            return 1;
        }
        MainLoop::main().runPending();
    }
    finish();
    return 0;
}

void HostScript::finish() {
    // Every command queued has run and every line it sent is out (the rejections
    // already made among them) before the promises still pending are listed; so have the
    // answers of the work those commands started that answers by events (a photo in flight).
    m_host.deliverQueued(toMillis(60.0, m_maxWaitSeconds));
    m_host.awaitEventAnswers(toMillis(60.0, m_maxWaitSeconds));
    const std::vector<std::string> pending = m_host.pendingPromises();
    if (!pending.empty() && m_print) m_print(Json{{"pending", pending}}.dump());
}

bool HostScript::runAction(const Json& a, std::string* reason) {
    // Every key of the line is one its action takes: a misspelt or second action is not passed over.
    for (const ActionKeys& action : kActions) {
        if (!a.contains(action.name)) continue;
        std::set<std::string> allowed = action.others;
        allowed.insert(action.name);
        if (const std::string key = unknownKey(a, allowed); !key.empty()) {
            *reason = std::string(action.name) + " takes no key \"" + cutForMessage(key, 80) + "\"";
            return false;
        }
        break;
    }
    if (a.contains("mount")) return mountAction(a, reason);
    if (a.contains("unmount")) return unmountAction(a, reason);
    if (a.contains("props")) return propsAction(a, reason);
    if (a.contains("frame")) return frameAction(a, reason);
    if (a.contains("command")) return commandAction(a, reason);
    if (a.contains("wait")) {
        double timeout = 0.0;
        return timeoutOf(a, &timeout, reason) && waitFor(a["wait"], timeout, reason);
    }
    if (a.contains("sleep")) return sleepAction(a, reason);
    if (a.contains("advance")) return advanceAction(a, reason);
    if (a.contains("capture")) return captureAction(a, reason);
    if (a.contains("snapshot")) return snapshotAction(a, reason);
    *reason = "unknown action " + cutForMessage(a.dump());
    return false;
}

bool HostScript::mountAction(const Json& a, std::string* reason) {
    int tag = 0;
    if (!a["mount"].is_string() || !a.contains("tag") || !intOf(a["tag"], tag)) {
        *reason = "mount needs a view name and an integer tag";
        return false;
    }
    Rect frame;
    const bool hasFrame = a.contains("frame");
    if (hasFrame && !frameOf(a["frame"], frame)) {
        *reason = "frame must be [x, y, width, height]";
        return false;
    }
    if (!m_host.mount(a["mount"].get<std::string>(), tag, a.value("props", Json::object()), reason)) return false;
    if (hasFrame) return m_host.setFrame(tag, frame, reason);
    return true;
}

bool HostScript::timeoutOf(const Json& a, double* timeout, std::string* reason) const {
    *timeout = 60.0;
    if (!readJsonMember(a, "timeout", "", *timeout, reason)) return false;
    if (!(*timeout >= 0.0)) {
        *reason = "timeout must be a number of seconds, 0 or more, got " + cutForMessage(a["timeout"].dump());
        return false;
    }
    return true;
}

bool HostScript::unmountAction(const Json& a, std::string* reason) {
    int tag = 0;
    if (!intOf(a["unmount"], tag)) {
        *reason = "unmount needs a tag";
        return false;
    }
    return m_host.unmount(tag, reason);
}

bool HostScript::propsAction(const Json& a, std::string* reason) {
    int tag = 0;
    if (!a.contains("tag") || !intOf(a["tag"], tag)) {
        *reason = "props needs a tag";
        return false;
    }
    return m_host.setProps(tag, a["props"], reason);
}

bool HostScript::frameAction(const Json& a, std::string* reason) {
    int tag = 0;
    Rect frame;
    if (!a.contains("tag") || !intOf(a["tag"], tag) || !frameOf(a["frame"], frame)) {
        *reason = "frame needs a tag and [x, y, width, height]";
        return false;
    }
    return m_host.setFrame(tag, frame, reason);
}

bool HostScript::commandAction(const Json& a, std::string* reason) {
    if (!a["command"].is_string() || !a.contains("id") || !a["id"].is_string()) {
        *reason = "command needs a name and a promise id";
        return false;
    }
    const Json args = a.value("args", Json::array());
    const std::string command = a["command"].get<std::string>();
    if (!args.is_array()) {
        *reason = jsonMemberMismatch("", "args", "an array", args);
        return false;
    }
    // A tag is a whole number: 1.9 names no view (and not view 1), as in props and snapshot.
    if (!args.empty() && args[0].is_number() && !args[0].is_number_integer()) {
        *reason = command + ": the tag must be a whole number, got " + cutForMessage(args[0].dump(), 80);
        return false;
    }
    const std::string id = a["id"].get<std::string>();
    std::string module;
    if (!readJsonMember(a, "module", "", module, reason)) return false;
    if (module.empty() && !args.empty() && args[0].is_number_integer()) {
        // The command goes to the kind of view its tag names; when that kind has no
        // such command, to the module that has it, which refuses the view with the reason.
        int first = 0;
        if (intOf(args[0], first)) module = m_host.managerNameForTag(first);
        if (!module.empty() && !m_host.exportsCommand(module, command)) module.clear();
    }
    if (module.empty()) module = m_host.moduleExporting(command);
    if (module.empty()) {
        *reason = "no module exports " + command;
        return false;
    }
    // An id names one command's answer at a time: given again before that answer came, a wait
    // for it could not tell the two apart.
    const bool settles = m_host.commandSettles(module, command);
    if (settles && m_unanswered.count(id)) {
        *reason = "the promise id \"" + cutForMessage(id, 80) + "\" is in use: the command of line " +
                  std::to_string(m_issued[id].line) + " has not answered yet";
        return false;
    }
    std::string error;
    m_host.callCommand(module, command, args, id, &error);
    if (!error.empty()) {
        *reason = error;
        return false;
    }
    // A wait for the id takes only answers that come from now on.
    m_issued[id] = Issued{m_outputs.size(), m_line};
    if (settles) m_unanswered.insert(id);
    // The command reaches its view before the next line runs: a save asked for before a
    // new source is of what the view showed when it was asked (its UI block has run; the
    // work it starts goes on in the background).
    m_host.deliverQueued(toMillis(60.0, m_maxWaitSeconds), module);
    return true;
}

bool HostScript::sleepAction(const Json& a, std::string* reason) {
    if (!a["sleep"].is_number()) {
        *reason = "sleep needs seconds";
        return false;
    }
    MainLoop::main().runUntil([] { return false; }, toMillis(a["sleep"].get<double>(), m_maxWaitSeconds));
    return true;
}

bool HostScript::advanceAction(const Json& a, std::string* reason) {
    // Steps a manual clock one display refresh at a time, letting the work each
    // frame starts finish before and after every step.
    auto manual = std::dynamic_pointer_cast<ManualClock>(MainLoop::main().clock());
    double fps = 60.0;
    if (!readJsonMember(a, "fps", "", fps, reason)) return false;
    if (!manual) {
        *reason = "advance needs the manual clock (--manual-clock)";
        return false;
    }
    if (!a["advance"].is_number() || !(a["advance"].get<double>() >= 0.0) ||
        !(a["advance"].get<double>() <= m_maxWaitSeconds) || !(fps > 0.0) || fps > 1000.0) {
        *reason = "advance needs seconds (and an fps between 0 and 1000)";
        return false;
    }
    auto settle = [&] {
        // Until nothing is due and no frame work is left (due work may start more).
        do {
            MainLoop::main().runUntil([] { return DisplayLink::frameWork() <= 0; }, std::chrono::seconds(60));
        } while (MainLoop::main().runPendingReported());
    };
    const long steps = std::lround(a["advance"].get<double>() * fps);
    const double start = manual->now();
    for (long i = 0; i < steps; ++i) {
        settle();
        manual->advance(start + static_cast<double>(i + 1) / fps - manual->now());
        MainLoop::main().runPending();
        settle();
    }
    return true;
}

bool HostScript::captureAction(const Json& a, std::string* reason) {
    const Json& c = a["capture"];
    int frames = 0;
    if (!c.is_object() || !c.contains("frames") || !intOf(c["frames"], frames) || frames < 0 ||
        !unknownKey(c, {"frames"}).empty()) {
        *reason = "capture needs {\"frames\": N}";
        return false;
    }
    double timeout = 0.0;
    return timeoutOf(a, &timeout, reason) && deliverCaptureFrames(frames, timeout, reason);
}

bool HostScript::snapshotAction(const Json& a, std::string* reason) {
    int tag = 0;
    if (!intOf(a["snapshot"], tag) || !a.contains("path") || !a["path"].is_string()) {
        *reason = "snapshot needs a tag and a path";
        return false;
    }
    double timeout = 0.0;
    if (!timeoutOf(a, &timeout, reason)) return false;
    return snapshot(tag, a["path"].get<std::string>(), timeout, reason);
}

bool HostScript::deliverCaptureFrames(int frames, double timeout, std::string* reason) {
    // Frames are delivered only in stepped mode, to a camera that exists.
    if (CaptureRegistry::shared()->mode() != CaptureMode::Stepped) {
        *reason = "capture needs the stepped capture mode (--capture-mode stepped): the cameras run in real time";
        return false;
    }
    if (CaptureSession::liveSessions() == 0) {
        *reason = "capture: no camera view is mounted";
        return false;
    }
    // Capture starts in the background after a camera view's set-up: wait until every camera
    // view's session runs (each gets the frames), or at least one when the others do not start.
    std::vector<std::shared_ptr<CaptureSession>> sessions;
    MainLoop::main().runUntil(
        [&] {
            sessions = CaptureSession::runningSteppedSessions();
            return !sessions.empty() && sessions.size() >= CaptureSession::liveSessions();
        },
        toMillis(timeout, m_maxWaitSeconds));
    sessions = CaptureSession::runningSteppedSessions();
    if (sessions.empty()) {
        *reason = "capture: no camera is capturing in stepped mode";
        return false;
    }
    // One frame at a time, each once the recorders and the movie writers they
    // feed have taken the previous one in: a scripted recording loses no frame.
    for (int k = 0; k < frames; ++k) {
        for (const auto& session : sessions) {
            // Frames are delivered off the main thread, which keeps running meanwhile.
            // The delivery gives up by itself after its waits (one for the frame, one
            // for its sound); the thread is joined before this goes on.
            auto done = std::make_shared<std::atomic<int>>(-1);
            const double maxSeconds = m_maxWaitSeconds;
            WorkerThread delivery([session, timeout, maxSeconds, done] {
                done->store(session->deliverFrames(1, toMillis(timeout, maxSeconds)) ? 1 : 0);
                MainLoop::main().wake();
            });
            MainLoop::main().runUntil([&] { return done->load() >= 0; }, toMillis(timeout * 2.0, m_maxWaitSeconds));
            delivery.join();
            const bool written = MainLoop::main().runUntil(
                [] { return AssetWriter::waitForLiveAppends(std::chrono::milliseconds(0)); },
                toMillis(timeout, m_maxWaitSeconds));
            if (done->load() != 1 || !written) {
                *reason = "capture: the frames were not taken in time";
                return false;
            }
        }
    }
    // The frames are drawn before the next line: the views' work on them (the first frame's
    // hand-off to the main thread, say) is let finish.
    MainLoop::main().runUntil([] { return DisplayLink::frameWork() <= 0; }, toMillis(timeout, m_maxWaitSeconds));
    return true;
}

bool HostScript::waitFor(const Json& what, double timeout, std::string* reason) {
    if (!what.is_object() || (!what.contains("event") && !what.contains("promise"))) {
        *reason = "wait needs {\"event\": ...} or {\"promise\": ...}";
        return false;
    }
    const bool promise = what.contains("promise");
    if (const std::string key = unknownKey(what, promise ? std::set<std::string>{"promise"}
                                                         : std::set<std::string>{"event", "tag"});
        !key.empty()) {
        *reason = "wait takes no key \"" + cutForMessage(key, 80) + "\" in " +
                  (promise ? "{\"promise\": ID}" : "{\"event\": NAME, \"tag\": N}");
        return false;
    }
    // A promise is waited for once its command is given: an id that none was given is never answered.
    size_t from = 0;
    if (promise) {
        auto issued = what["promise"].is_string() ? m_issued.find(what["promise"].get<std::string>()) : m_issued.end();
        if (issued == m_issued.end()) {
            *reason = "wait: no command was given the promise id " + cutForMessage(what["promise"].dump(), 80);
            return false;
        }
        from = issued->second.output;
    }
    auto matches = [&](const Json& line) {
        if (what.contains("event")) {
            if (!line.contains("event") || line["event"] != what["event"]) return false;
            return !what.contains("tag") || line["tag"] == what["tag"];
        }
        return line.contains("promise") && line["promise"] == what["promise"];
    };
    size_t found = m_outputs.size();
    auto seen = [&] {
        for (size_t i = from; i < m_outputs.size(); ++i)
            if (!m_consumed[i] && matches(m_outputs[i])) {
                found = i;
                return true;
            }
        return false;
    };
    if (!MainLoop::main().runUntil(seen, toMillis(timeout, m_maxWaitSeconds))) {
        *reason = "timed out after " + secondsText(timeout) + " s waiting for " + cutForMessage(what.dump());
        return false;
    }
    m_consumed[found] = true;
    return true;
}

bool HostScript::snapshot(int tag, const std::string& path, double timeout, std::string* reason) {
    auto view = m_host.viewForTag(tag);
    if (!view) {
        *reason = "no view with tag " + std::to_string(tag);
        return false;
    }
    // Written as its name says, PNG or JPEG, and never over a file the app reads from.
    if (pathHoldsNul(path, reason)) return false;
    ImageFileType type = ImageFileType::Unknown;
    if (!outputIsNotAnApplicationInput(path, reason) ||
        (type = outputPictureType(path, reason)) == ImageFileType::Unknown) {
        *reason = "snapshot: " + *reason;
        return false;
    }
    // What the view was last given to show (a source, a look) is drawn first. On the
    // manual clock nothing is drawn between steps: the picture is the last step's.
    std::string why;
    auto drawing = [&] { return view->drawState(&why) == HostView::DrawState::Drawing; };
    if (!std::dynamic_pointer_cast<ManualClock>(MainLoop::main().clock()))
        MainLoop::main().runUntil([&] { return !drawing(); }, toMillis(timeout, m_maxWaitSeconds));
    const HostView::DrawState state = view->drawState(&why);
    if (state == HostView::DrawState::Failed) {
        *reason = "view " + std::to_string(tag) + " shows nothing: " + why;
        return false;
    }
    if (state == HostView::DrawState::Drawing && !std::dynamic_pointer_cast<ManualClock>(MainLoop::main().clock())) {
        *reason = "view " + std::to_string(tag) + " drew nothing new within " + secondsText(timeout) + " s";
        return false;
    }
    auto gl = glViewOf(*view);
    RGBAImage image;
    if (gl) image.pixels = gl->snapshot(&image.width, &image.height);
    if (image.pixels.empty()) {
        *reason = "view " + std::to_string(tag) + " has drawn nothing to snapshot";
        return false;
    }
    std::vector<uint8_t> data;
    const bool encoded = type == ImageFileType::JPEG ? encodeJPEG(image, kSnapshotJPEGQuality, data, reason)
                                                     : encodePNG(image, data, reason);
    return encoded && writeFileAtomically(path, data, reason);
}

}  // namespace platform
