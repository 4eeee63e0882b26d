#pragma once
// Test support for programs run as processes: a runner that captures standard
// output, standard error and the exit status under a time limit, and a private
// temporary directory removed with its contents.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "zavTestSupport.h"

namespace zavtest {

struct ProcessResult {
    int status = -1;  // the exit status, or minus the signal that ended the process
    bool timedOut = false;
    std::string out, err;
};

struct ProcessOptions {
    std::string cwd;                                         // "" keeps the test's own
    std::string stdinPath;                                   // "" reads /dev/null
    std::vector<std::pair<std::string, std::string>> env;    // added to the environment
    std::chrono::seconds limit = kEventWait;                 // the process is killed after this
};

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

// Reads a whole file ("" when it cannot be read).
std::string readWholeFile(const std::string& path);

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

private:
    std::string m_path;
};

}  // namespace zavtest
