#pragma once
// Runs a host script: JSON lines of actions (mount, props, frame, unmount,
// command, wait, sleep, snapshot), in order, on the main loop. Each event and
// each settled promise is printed as one JSON line.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/host/zavHost.h"

namespace platform {

class HostScript {
public:
    using Print = std::function<void(const std::string& line)>;

    HostScript(Host& host, Print print);

    // Feed every host output line through here (the host's output callback).
    void onOutput(const Json& line);

    // Runs the lines on the calling (main) thread; 0 when every action succeeded and
    // every awaited thing was seen, otherwise non-zero with a one-line reason. Either
    // way the lines sent so far are printed, then the promises still open.
    int run(const std::vector<std::string>& lines, std::string* reason);

    static bool readLines(const std::string& path, std::vector<std::string>& lines, std::string* error);

    // The longest a "wait" or "sleep" may take (a day unless set); longer ones are cut to it.
    void setMaxWaitSeconds(double seconds);

private:
    // The end of a run: what the commands sent is printed, then {"pending": [...]}.
    void finish();
    // One action: the first of its known keys names it.
    bool runAction(const Json& action, std::string* reason);
    bool mountAction(const Json& action, std::string* reason);
    bool unmountAction(const Json& action, std::string* reason);
    bool propsAction(const Json& action, std::string* reason);
    bool frameAction(const Json& action, std::string* reason);
    bool commandAction(const Json& action, std::string* reason);
    bool sleepAction(const Json& action, std::string* reason);
    // Steps the manual clock display refresh by display refresh.
    bool advanceAction(const Json& action, std::string* reason);
    bool captureAction(const Json& action, std::string* reason);
    bool snapshotAction(const Json& action, std::string* reason);
    bool waitFor(const Json& what, double timeout, std::string* reason);
    // Stepped capture: delivers the frames and their sound to every capturing camera.
    bool deliverCaptureFrames(int frames, double timeout, std::string* reason);
    // Waits (up to the timeout, unless on the manual clock) until the view has drawn what
    // it was last given to show, then writes its picture.
    bool snapshot(int tag, const std::string& path, double timeout, std::string* reason);
    // The action's "timeout" (60 s when absent); false for one that is not a number of 0 or more.
    bool timeoutOf(const Json& action, double* timeout, std::string* reason) const;

    Host& m_host;
    Print m_print;
    std::vector<Json> m_outputs;
    std::vector<bool> m_consumed;
    // The line being run; each promise id's latest command (where its answers start in
    // m_outputs, and its line); the ids whose command has not answered yet.
    int m_line = 0;
    struct Issued {
        size_t output = 0;
        int line = 0;
    };
    std::map<std::string, Issued> m_issued;
    std::set<std::string> m_unanswered;
    double m_maxWaitSeconds = 24.0 * 3600.0;
};

}  // namespace platform
