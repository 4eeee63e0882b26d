// zav-movie's output, for every command: what stands at OUT (a FIFO, device,
// directory, link or an earlier movie) and what a failing, overlapping, killed
// or full-disk run leaves there and beside it.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/zavMovieTestSupport.h"
#include "tests/support/zavTestSupport.h"

using namespace zavtest;
namespace fs = std::filesystem;

namespace {

// The names in a directory (sorted).
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Everything under a directory, as paths relative to it (sorted).
std::vector<std::string> allEntries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        names.push_back(fs::relative(it->path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

// A command and how it is called with an input and OUT.
struct Command {
    const char* name;
    std::function<std::vector<std::string>(const std::string& in, const std::string& out)> args;
    bool takesPicture = false;
};

const std::vector<Command>& commands() {
    static const std::vector<Command> list = {
        {"compress", [](auto& in, auto& out) { return std::vector<std::string>{"compress", in, out}; }},
        {"compose", [](auto& in, auto& out) { return std::vector<std::string>{"compose", out, in}; }},
        {"speed",
         [](auto& in, auto& out) { return std::vector<std::string>{"speed", "--scale", "2", "--preset", "low", in, out}; }},
        {"images",
         [](auto& in, auto& out) {
             return std::vector<std::string>{"images", "--size", "64x48", "--seconds-per-image", "0.5", out, in};
         },
         true},
        {"reverse", [](auto& in, auto& out) { return std::vector<std::string>{"reverse", in, out}; }},
        {"recompress", [](auto& in, auto& out) { return std::vector<std::string>{"recompress", in, out}; }},
        {"filter",
         [](auto& in, auto& out) {
             return std::vector<std::string>{"filter", "-r", "@adjust brightness 0.1", in, out};
         }},
    };
    return list;
}

// A temporary of this process's kind ("<name>.zavtmp-XXXXXX") under dir, at any depth.
std::string findTemporary(const std::string& dir) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find(".zavtmp-") != std::string::npos) return it->path().string();
    }
    return {};
}

// A file under dir that the process pid holds open as a temporary it writes: a
// named one ("<name>.zavtmp-XXXXXX"), or an unnamed one (Linux shows it as
// "DIR/#INODE (deleted)"). Its /proc/PID/fd/N path (a name that reaches the file
// while the process holds it), or "" when there is none.
std::string writingTemporary(pid_t pid, const std::string& dir) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    const std::string under = fs::canonical(dir, ec).string() + "/";
    for (auto it = fs::directory_iterator(fds, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code readError;
        const std::string target = fs::read_symlink(it->path(), readError).string();
        if (readError || target.rfind(under, 0) != 0) continue;
        const bool deleted = target.size() > 10 && target.compare(target.size() - 10, 10, " (deleted)") == 0;
        if (deleted || target.find(".zavtmp-") != std::string::npos) return it->path().string();
    }
    return {};
}

// The size of what a temporary found by writingTemporary holds (0 when it cannot be told).
uintmax_t temporarySize(const std::string& procPath) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(procPath, ec);
    return ec ? 0 : size;
}

// zav-movie started in the background with TMPDIR set; stderr to errPath.
pid_t spawnMovie(const std::vector<std::string>& args, const std::string& tmpdir, const std::string& errPath) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_RDWR);
    if (err < 0 || null < 0) _exit(127);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err, 2);
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    std::vector<std::string> all{std::string(ZAV_BIN_DIR) + "/zav-movie"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
}

// The exit status, or minus the signal.
int waitFor(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

class MovieOutput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        shared = new TempDir();
        const TempDir& d = *shared;
        ASSERT_TRUE(makeQuadrantClip(d.file("clip.mp4"), 1.0, true, 160, 120));
        // Long and hard to compress: a run over it lasts while the tests look at it.
        ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=size=640x480:rate=30 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                           "-t 6 -vf noise=alls=60:allf=t -c:v libx264 -preset ultrafast -crf 10 -c:a aac -shortest",
                           d.file("long.mp4")));
        // The same kind of movie, a second long: still many times what the full disk holds.
        ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=size=640x480:rate=30 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                           "-t 1 -vf noise=alls=60:allf=t -c:v libx264 -preset ultrafast -crf 10 -c:a aac -shortest",
                           d.file("big.mp4")));
        runCommand("head -c 8192 /dev/urandom > " + quote(d.file("junk.mp4")));
        ASSERT_TRUE(ffmpeg("-f lavfi -i color=c=red:size=16x8 -frames:v 1", d.file("pic.png")));
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(shared);
        out = dir.file("out.mp4");
    }
    std::string input(const Command& c) const { return shared->file(c.takesPicture ? "pic.png" : "clip.mp4"); }
    std::string junk() const { return shared->file("junk.mp4"); }
    std::string longClip() const { return shared->file("long.mp4"); }
    std::string bigClip() const { return shared->file("big.mp4"); }

    static TempDir* shared;
    TempDir dir;
    std::string out;
};
TempDir* MovieOutput::shared = nullptr;

// A FIFO, a directory, a link to a FIFO or a device node at OUT: refused before any
// work, with the reason, and left as it was; nothing else appears beside it.
TEST_F(MovieOutput, WhatIsNotARegularFileAtOutIsRefusedAndKept) {
    struct Kind {
        const char* name;
        std::function<bool(const std::string&)> make;
        mode_t type;
    };
    const std::string fifo = dir.file("a.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<Kind> kinds = {
        {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, S_IFIFO},
        {"directory", [](const std::string& p) { return fs::create_directory(p); }, S_IFDIR},
        {"link to a fifo", [&](const std::string& p) { return ::symlink(fifo.c_str(), p.c_str()) == 0; }, S_IFLNK},
    };
    // A device node where this process may make one (as root): the null device's numbers.
    if (::mknod(dir.file("probe-node").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        fs::remove(dir.file("probe-node"));
        kinds.push_back({"device", [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
                         S_IFCHR});
    }
    for (const Command& c : commands()) {
        for (const Kind& k : kinds) {
            SCOPED_TRACE(std::string(c.name) + " to a " + k.name);
            ASSERT_TRUE(k.make(out));
            const auto before = entries(dir.path());
            const ToolRun run = runMovieTool(c.args(input(c), out), dir.path());
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find("is not a regular file"), std::string::npos) << run.err;
            struct stat st;
            ASSERT_EQ(::lstat(out.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IFMT, k.type);
            EXPECT_EQ(entries(dir.path()), before);
            fs::remove(out);
        }
    }
    // The system's own null device is refused too (and stays a device).
    const ToolRun run = runMovieTool({"compress", input(commands()[0]), "/dev/null"}, dir.path());
    EXPECT_EQ(run.status, 1);
    struct stat st;
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A movie already at OUT stays when a run fails, and is replaced when one succeeds;
// the new file gets the mode a new file gets (0666 less the umask), never a temporary's 0600.
TEST_F(MovieOutput, AnExistingOutStaysWhenARunFailsAndIsReplacedWhenOneSucceeds) {
    for (const Command& c : commands()) {
        SCOPED_TRACE(c.name);
        { std::ofstream(out) << "the movie that was there"; }
        ToolRun run = runMovieTool(c.args(junk(), out), dir.path());
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(readAll(out), "the movie that was there");
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.mp4"});

        run = runMovieTool(c.args(input(c), out), dir.path(), "", "027");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(streamsOfType(probe(out), "video").size(), 1u);
        struct stat st;
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.mp4"});
        fs::remove(out);
    }
    // A failure that comes late, once the writer has been set up, leaves OUT too: settings
    // the encoder refuses when it starts.
    { std::ofstream(out) << "the movie that was there"; }
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"recompress", "--settings", "{\"AVVideoWidthKey\": 20000}", input(commands()[0]), out}}) {
        SCOPED_TRACE(args[0]);
        const ToolRun run = runMovieTool(args, dir.path());
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(readAll(out), "the movie that was there");
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.mp4"});
    }
    fs::remove(out);
    // Another umask, another mode.
    const ToolRun run = runMovieTool(commands()[0].args(input(commands()[0]), out), dir.path(), "", "002");
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
}

// A link at OUT is written through: the file it names gets the movie, the link stays;
// a dangling link makes the file it names.
TEST_F(MovieOutput, LinksAtOutAreWrittenThrough) {
    fs::create_directory(dir.file("real"));
    { std::ofstream(dir.file("real/movie.mp4")) << "old"; }
    ASSERT_EQ(::symlink("real/movie.mp4", out.c_str()), 0);
    ToolRun run = runMovieTool({"compress", input(commands()[0]), out}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(out));
    EXPECT_EQ(streamsOfType(probe(dir.file("real/movie.mp4")), "video").size(), 1u);
    EXPECT_EQ(entries(dir.file("real")), std::vector<std::string>{"movie.mp4"});

    const std::string dangling = dir.file("dangling.mp4");
    ASSERT_EQ(::symlink("real/new.mp4", dangling.c_str()), 0);
    run = runMovieTool({"filter", "-r", "@adjust brightness 0.1", input(commands()[0]), dangling}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(streamsOfType(probe(dir.file("real/new.mp4")), "video").size(), 1u);
}

// Two runs to one OUT: a run that fails after another one has put its movie at OUT
// leaves that movie, and so does a run that fails meanwhile. The first run is
// stopped while it writes, and made to fail at its end (its temporary is taken
// away, so the index cannot be moved to the front of the file).
TEST_F(MovieOutput, ARunThatFailsNeverRemovesAnotherRunsMovie) {
    const std::string tmp = dir.file("tmp-a");
    fs::create_directory(tmp);
    const pid_t a = spawnMovie({"filter", "-r", "@adjust brightness 0.1", longClip(), out}, tmp, dir.file("a.err"));
    ASSERT_GT(a, 0);
    // Stopped once the muxer has its temporary (in the run's private directory under tmp)
    // open and has written to it.
    ASSERT_TRUE(zavtest::waitFor([&] {
        const std::string temporary = writingTemporary(a, tmp);
        return !temporary.empty() && temporarySize(temporary) > 0;
    }));
    ASSERT_EQ(::kill(a, SIGSTOP), 0);
    const auto stoppedAt = std::chrono::steady_clock::now();
    int stopped = 0;
    ASSERT_EQ(::waitpid(a, &stopped, WUNTRACED), a);
    ASSERT_TRUE(WIFSTOPPED(stopped));

    ToolRun run = runMovieTool({"compress", input(commands()[0]), out}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string movie = readAll(out);
    ASSERT_FALSE(movie.empty());
    run = runMovieTool({"compress", "--preset", "low", junk(), out}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(readAll(out), movie);

    // The run's private directory is taken away, with the temporary in it: the movie can
    // no longer be put in place there.
    bool removed = false;
    for (const std::string& name : entries(tmp)) removed = fs::remove_all(tmp + "/" + name) > 0 || removed;
    ASSERT_TRUE(removed);
    // A progress line comes once a second has passed since the last: held stopped that
    // long, the run shows one as it goes on.
    std::this_thread::sleep_until(stoppedAt + std::chrono::milliseconds(1100));
    ASSERT_EQ(::kill(a, SIGCONT), 0);
    EXPECT_EQ(waitFor(a), 1) << readAll(dir.file("a.err"));
    EXPECT_EQ(readAll(out), movie);
    EXPECT_EQ(findTemporary(dir.path()), "");
    EXPECT_TRUE(entries(tmp).empty());
    // Its stderr is a file: each progress line is a line of its own, never run together
    // with the next by carriage returns.
    const std::string log = readAll(dir.file("a.err"));
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)zav-movie: filter\\.\\.\\. [0-9]+ s(, [0-9]+%)?\n"))) << log;
}

// SIGTERM while a movie is being written: no temporary, cache or private directory
// stays, and what was at OUT is as it was.
TEST_F(MovieOutput, TerminationMidWriteLeavesNothing) {
    const std::vector<std::vector<std::string>> runs = {
        {"filter", "-r", "@adjust brightness 0.1", longClip(), out},  // a cache in a private directory
        {"compress", "--preset", "highest", longClip(), out},        // an export beside OUT
        {"reverse", longClip(), out},
        {"images", "--size", "1280x720", "--seconds-per-image", "0.04", out},  // a temporary movie, then an export
    };
    for (auto args : runs) {
        SCOPED_TRACE(args[0]);
        if (args[0] == "images") args.insert(args.end(), 300, shared->file("pic.png"));
        for (bool existing : {false, true}) {
            if (existing) std::ofstream(out) << "kept";
            const std::string tmp = dir.file("tmp");
            fs::create_directory(tmp);
            const pid_t pid = spawnMovie(args, tmp, dir.file("err"));
            ASSERT_GT(pid, 0);
            ASSERT_TRUE(zavtest::waitFor([&] { return !writingTemporary(pid, dir.path()).empty(); }));
            ASSERT_EQ(::kill(pid, SIGTERM), 0);
            EXPECT_EQ(waitFor(pid), -SIGTERM) << readAll(dir.file("err"));
            fs::remove(dir.file("err"));
            EXPECT_EQ(allEntries(tmp), std::vector<std::string>{});
            fs::remove_all(tmp);
            if (existing) {
                EXPECT_EQ(readAll(out), "kept");
                EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.mp4"});
                fs::remove(out);
            } else {
                EXPECT_TRUE(entries(dir.path()).empty());
            }
        }
    }
}

// SIGKILL while a movie is being written (nothing can catch it): nothing is left
// beside OUT, what was at OUT is as it was, and what is left in the temporary
// directory (a private directory with a cache) goes with the next run.
TEST_F(MovieOutput, AKillMidWriteLeavesNothingTheNextRunDoesNotClear) {
    const std::vector<std::vector<std::string>> runs = {
        {"compress", "--preset", "highest", longClip(), out},          // an export beside OUT
        {"recompress", longClip(), out},                              // a re-encode beside OUT
        {"filter", "-r", "@adjust brightness 0.1", longClip(), out},  // a cache in a private directory
    };
    const std::string tmp = dir.file("tmp");
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        std::ofstream(out) << "kept";
        fs::create_directory(tmp);
        const pid_t pid = spawnMovie(args, tmp, dir.file("err"));
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(zavtest::waitFor([&] {
            const std::string temporary = writingTemporary(pid, dir.path());
            return !temporary.empty() && temporarySize(temporary) > 0;
        }));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        EXPECT_EQ(waitFor(pid), -SIGKILL);
        fs::remove(dir.file("err"));
        EXPECT_EQ(readAll(out), "kept");
        EXPECT_EQ(findTemporary(dir.path()), "");
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"out.mp4", "tmp"}));

        // The next run, with the same temporary directory, clears what the killed one left.
        ToolRun run = runMovieTool(commands()[0].args(input(commands()[0]), out), dir.path(), "TMPDIR=" + quote(tmp));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(allEntries(tmp), std::vector<std::string>{});
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"out.mp4", "tmp"}));
        fs::remove_all(tmp);
    }
}

// A full disk (a small tmpfs in a private mount namespace): the reason is the disk's,
// and nothing is left on it or in the temporary directory.
TEST_F(MovieOutput, AFullDiskIsReportedAndLeavesNothing) {
    int status = 0;
    runCommand("unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs " + quote(dir.path()) + "' 2>/dev/null", &status);
    if (status != 0) GTEST_SKIP() << "no private mount namespace with a tmpfs here";
    const std::string disk = dir.file("disk"), tmp = dir.file("tmp");
    fs::create_directory(disk);
    fs::create_directory(tmp);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool tmpOnDisk;
    };
    const std::vector<Case> cases = {
        {"filter, cache on the full disk", {"filter", "-r", "@adjust brightness 0.1", bigClip(), "OUT"}, true},
        {"filter, cache elsewhere", {"filter", "-r", "@adjust brightness 0.1", bigClip(), "OUT"}, false},
        {"compress", {"compress", "--preset", "highest", bigClip(), "OUT"}, false},
        {"reverse", {"reverse", bigClip(), "OUT"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string script = "mount -t tmpfs -o size=300k tmpfs " + quote(disk) + " && TMPDIR=" +
                             quote(c.tmpOnDisk ? disk : tmp) + " " + quote(std::string(ZAV_BIN_DIR) + "/zav-movie");
        for (const auto& a : c.args) script += " " + quote(a == "OUT" ? disk + "/out.mp4" : a);
        script += " 2>" + quote(dir.file("err")) + "; echo rc=$?; ls -A " + quote(disk);
        const std::string output = runCommand("unshare -rm sh -c " + quote(script), &status);
        const std::string err = readAll(dir.file("err"));
        EXPECT_EQ(output, "rc=1\n") << err;
        EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
        EXPECT_TRUE(entries(tmp).empty());
        EXPECT_TRUE(entries(disk).empty());
    }
}

}  // namespace
