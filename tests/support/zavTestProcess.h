#pragma once
// Test support for programs run as processes: a runner that captures standard
// output, standard error, the exit status and the peak memory under a time
// limit, the peak memory of work forked into a child, and a private temporary
// directory removed with its contents; what a snapshot shows at its centre.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/zavTestSupport.h"

namespace zavtest {

struct ProcessResult {
    int status = -1;  // the exit status, or minus the signal that ended the process
    bool timedOut = false;
    std::string out, err;
    long peakRssKB = -1;  // the most resident memory the process had (getrusage's ru_maxrss)
};

// A user's `ulimit -v 2000000`, for ProcessOptions::addressSpaceLimitBytes.
constexpr uint64_t kTwoGBAddressSpace = uint64_t(2000000) * 1024;

struct ProcessOptions {
    std::string cwd;                                         // "" keeps the test's own
    std::string stdinPath;                                   // "" reads /dev/null
    std::vector<std::pair<std::string, std::string>> env;    // added to the environment
    std::chrono::seconds limit = kEventWait;                 // the process is killed after this
    uint64_t addressSpaceLimitBytes = 0;                     // the process's RLIMIT_AS (ulimit -v); 0: as the test's
    // Runs in the test while the process runs, given its id and the file its standard error
    // goes to (to wait for an event and then signal it, say); its end is waited for after.
    std::function<void(pid_t, const std::string& errPath)> meanwhile;
};

// Whether the process has ended (it is not reaped: its status stays for the one who waits).
bool processEnded(pid_t pid);

// Runs `program` with `args` (argv[0] is the program); waits for its end.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// The path of one of the project's programs in the build tree.
#ifdef ZAV_BIN_DIR
inline std::string toolPath(const std::string& name) { return std::string(ZAV_BIN_DIR) + "/" + name; }
#endif

// Runs one of the project's programs (see toolPath).
#ifdef ZAV_BIN_DIR
inline ProcessResult runTool(const std::string& name, const std::vector<std::string>& args,
                             const ProcessOptions& options = {}) {
    return runProcess(toolPath(name), args, options);
}
#endif

// Runs work in a forked child process and returns the child's peak resident size
// in MB (-1 when work returned false or the child did not exit normally).
long childPeakMB(const std::function<bool()>& work);

// Reads a whole file ("" when it cannot be read).
std::string readWholeFile(const std::string& path);

// The RGBA pixel at the centre of a picture file (a snapshot, say); empty when it cannot be read.
std::vector<int> centrePixel(const std::string& path);

// What the look "@adjust brightness k" (k > 0) makes of a channel value c from 0 to 1.
double brightnessCurve(double c, double k);

// A new private directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "zav-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + name
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    std::string file(const std::string& name) const { return *this / name; }

private:
    std::string m_path;
};

}  // namespace zavtest
