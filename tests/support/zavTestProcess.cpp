// Runs a program for the tool tests: arguments, environment, working directory and standard input in; output,
// status and peak memory out. Also the peak memory of work run in a forked child, the centre pixel of a
// snapshot and the brightness look's curve.

#include "tests/support/zavTestProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/image/zavImageIO.h"

namespace zavtest {

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Opens in binary mode; a file that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<int> centrePixel(const std::string& path) {
    platform::RGBAImage shot;
    if (!platform::decodeImageFile(path, shot, nullptr) || shot.pixels.empty()) return {};
    // Byte offset of pixel (width/2, height/2) in rows of width*4 bytes; for a 5 x 4 picture that
    // is (2*5 + 2)*4 = 48.
    const size_t at = (static_cast<size_t>(shot.height / 2) * shot.width + shot.width / 2) * 4;
    return {shot.pixels[at], shot.pixels[at + 1], shot.pixels[at + 2], shot.pixels[at + 3]};
}

double brightnessCurve(double c, double k) {
    const double f = 1.0 / k, f2 = 1.0 - f;
    // With k = 1, f = 1 and f2 = 0, so the curve is 2*sqrt(c) - c: 0.25 maps to 0.75, while 0 and
    // 1 map to themselves.
    return (f2 - c) + std::sqrt(f2 * f2 + 4.0 * f * c);
}

long childPeakMB(const std::function<bool()>& work) {
    const pid_t pid = fork();
    // The child runs the work and leaves through _exit, skipping the parent's atexit handlers and
    // stream flushes; exit code 3 marks a false result.
    if (pid == 0) _exit(work() ? 0 : 3);
    int status = 0;
    struct rusage usage;
    std::memset(&usage, 0, sizeof usage);
    // wait4 reaps the child and fills in its resource usage; ru_maxrss is counted in kilobytes, so
    // dividing by 1024 gives MB.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss / 1024;
}

TempDir::TempDir(const std::string& prefix) {
    std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in place, so templ then holds the new directory's path.
    if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary directory for " + prefix);
    m_path = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Uses the error_code overload so that a failed removal never throws from the destructor.
    std::filesystem::remove_all(m_path, ec);
}

bool processEnded(pid_t pid) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    // WNOWAIT leaves the child waitable, and WNOHANG returns at once with si_pid still zero while
    // the child runs; a failing waitid, such as for a child already reaped, also counts as ended.
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
    ProcessResult result;
    // The capture directory lives until the return, so the output files are read before they are
    // removed.
    const TempDir capture("zav-process");
    const std::string outPath = capture / "out", errPath = capture / "err";
    // Everything the child needs is made before the fork: only async-signal-safe calls after it.
    std::vector<std::string> copy{program};
    copy.insert(copy.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings held by copy, which stay alive across the fork and exec.
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string inPath = options.stdinPath.empty() ? "/dev/null" : options.stdinPath;
    // O_CLOEXEC keeps these descriptors out of the program; they reach it only through dup2 onto
    // 0, 1 and 2, whose copies do not carry the flag.
    const int in = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0 || err < 0) {
        for (int fd : {in, out, err})
            if (fd >= 0) ::close(fd);
        result.err = "cannot open " + inPath + " or the capture files";
        return result;
    }
    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // An inherited entry whose name options.env sets is dropped so the appended value replaces
        // it; with env {"LANG", "C"}, "LANG=en" is removed and "LANG=C" is added.
        for (const auto& [k, v] : options.env) replaced = replaced || entry.rfind(k + "=", 0) == 0;
        if (!replaced) envStrings.push_back(entry);
    }
    for (const auto& [k, v] : options.env) envStrings.push_back(k + "=" + v);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // Exit code 126 marks a failure in the child's setup and 127 a failed exec, as shells use
        // them.
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        if (options.addressSpaceLimitBytes > 0) {
            // The soft and hard limits are both set, so the program cannot raise its own limit.
            const struct rlimit limit = {rlim_t(options.addressSpaceLimitBytes), rlim_t(options.addressSpaceLimitBytes)};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    ::close(in);
    ::close(out);
    ::close(err);
    if (pid < 0) {
        result.err = "fork failed";
        return result;
    }
    // The meanwhile callback runs before the deadline is taken, so the time limit counts only from
    // its return.
    if (options.meanwhile) options.meanwhile(pid, errPath);
    // Waits for the end, polling, so that a hung program fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    int status = 0;
    struct rusage usage;
    std::memset(&usage, 0, sizeof usage);
    for (;;) {
        // WNOHANG makes wait4 return 0 while the program still runs.
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0) {
            status = -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // After SIGKILL a blocking wait reaps the child and still collects its usage.
            wait4(pid, &status, 0, &usage);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Gives the exit code for a normal exit and minus the signal number otherwise, so a SIGKILL
    // after the deadline gives -9.
    result.status = status < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    result.peakRssKB = usage.ru_maxrss;
    result.out = readWholeFile(outPath);
    result.err = readWholeFile(errPath);
    if (result.timedOut) result.err += "\n[killed after " + std::to_string(options.limit.count()) + " s]";
    return result;
}

}  // namespace zavtest
