// Files in and out: a cap on what is read, nothing but regular files replaced,
// symbolic links written through, and temporaries removed on SIGTERM/SIGINT.

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/files/zavFileOps.h"
#include "platform/image/zavImageIO.h"
#include "platform/files/zavOutputFiles.h"
#include "platform/files/zavTemporaryFiles.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

class FileSafety : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/zav-files-XXXXXX";
        const char* d = mkdtemp(templ);
        ASSERT_TRUE(d);
        dir = d;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string dir;
};

// How a child process ended: what it reported (its first write to the pipe it is given)
// and its wait status.
struct ChildEnd {
    std::string report;
    int status = -1;
    bool endedBy(int sig) const { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }
    bool exitedWell() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs body in a forked child, which ends by _exit or a signal (a body that returns exits
// with 5), giving it the write end of a pipe. With awaitReport the parent first reads what
// the child reports there; then meanwhile(pid) runs, and the parent waits for the child.
ChildEnd runChild(const std::function<void(int report)>& body, bool awaitReport = false,
                  const std::function<void(pid_t)>& meanwhile = nullptr) {
    ChildEnd end;
    int report[2];
    if (::pipe(report) != 0) {
        ADD_FAILURE() << "no pipe";
        return end;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(report[0]);
        body(report[1]);
        _exit(5);
    }
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        ADD_FAILURE() << "no fork";
        return end;
    }
    if (awaitReport) {
        char buffer[PATH_MAX];
        const ssize_t n = ::read(report[0], buffer, sizeof buffer);
        if (n > 0) end.report.assign(buffer, size_t(n));
    }
    ::close(report[0]);
    if (meanwhile) meanwhile(pid);
    if (waitpid(pid, &end.status, 0) != pid) ADD_FAILURE() << "the child was not waited for";
    return end;
}

TEST_F(FileSafety, FilesOverTheCapAreRefusedBeforeReading) {
    // A sparse 3 GB file: refused at once, nothing reserved.
    const std::string big = dir + "/big.png";
    {
        const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(3) << 30), 0);
        ::close(fd);
    }
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(readFile(big, bytes, &error));
    EXPECT_NE(error.find("larger than the 536870912 bytes a file may have here"), std::string::npos) << error;
    EXPECT_LT(bytes.capacity(), size_t(1) << 20);
    RGBAImage image;
    EXPECT_FALSE(decodeImageFile(big, image, &error));
    EXPECT_NE(error.find("larger than"), std::string::npos);

    // The cap is a setting.
    const size_t previous = maxReadFileBytes();
    ASSERT_TRUE(writeFileAtomically(dir + "/small.bin", std::vector<uint8_t>(200, 7), &error)) << error;
    setMaxReadFileBytes(100);
    EXPECT_FALSE(readFile(dir + "/small.bin", bytes, &error));
    setMaxReadFileBytes(200);
    EXPECT_TRUE(readFile(dir + "/small.bin", bytes, &error)) << error;
    EXPECT_EQ(bytes.size(), 200u);
    setMaxReadFileBytes(previous);
}

TEST_F(FileSafety, OnlyRegularFilesAreReplaced) {
    std::string error;
    const std::string fifo = dir + "/out.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(writeFileAtomically(fifo, {1, 2, 3}, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    struct stat st;
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    fs::create_directory(dir + "/sub");
    EXPECT_FALSE(writeFileAtomically(dir + "/sub", {1}, &error));
    EXPECT_TRUE(fs::is_directory(dir + "/sub"));

    // A device node, where this process may make one (as root); /dev/null otherwise is only looked at.
    const std::string node = dir + "/null";
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        EXPECT_FALSE(writeFileAtomically(node, {1}, &error));
        ASSERT_EQ(::lstat(node.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        fs::remove(node);
    }
    EXPECT_FALSE(writeFileAtomically("/dev/null", {1}, &error));
    ASSERT_EQ(::lstat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // A link to a FIFO is refused too.
    ASSERT_EQ(::symlink("out.fifo", (dir + "/to-fifo").c_str()), 0);
    EXPECT_FALSE(writeFileAtomically(dir + "/to-fifo", {1}, &error));
    EXPECT_EQ(entries(), (std::vector<std::string>{"out.fifo", "sub", "to-fifo"}));  // no temporary left
}

TEST_F(FileSafety, SymbolicLinksAreWrittenThrough) {
    std::string error;
    fs::create_directory(dir + "/real");
    ASSERT_TRUE(writeFileAtomically(dir + "/real/file.jpg", {1}, &error)) << error;
    ASSERT_EQ(::symlink("real/file.jpg", (dir + "/link.jpg").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/link.jpg").c_str(), (dir + "/link2.jpg").c_str()), 0);
    ASSERT_TRUE(writeFileAtomically(dir + "/link2.jpg", {4, 5, 6}, &error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir + "/link.jpg"));
    EXPECT_TRUE(fs::is_symlink(dir + "/link2.jpg"));
    std::vector<uint8_t> back;
    ASSERT_TRUE(readFile(dir + "/real/file.jpg", back, &error));
    EXPECT_EQ(back, (std::vector<uint8_t>{4, 5, 6}));
    // A dangling link: the file it names is created.
    ASSERT_EQ(::symlink("real/new.jpg", (dir + "/dangling.jpg").c_str()), 0);
    ASSERT_TRUE(writeFileAtomically(dir + "/dangling.jpg", {9}, &error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir + "/dangling.jpg"));
    EXPECT_TRUE(fs::is_regular_file(dir + "/real/new.jpg"));
    // A loop is an error, not a hang.
    ASSERT_EQ(::symlink("loop-b", (dir + "/loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", (dir + "/loop-b").c_str()), 0);
    EXPECT_FALSE(writeFileAtomically(dir + "/loop-a", {1}, &error));
}

// A process killed by SIGTERM or SIGINT while it writes leaves no temporary.
TEST_F(FileSafety, TemporariesAreRemovedOnTerminationSignals) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const std::string target = dir + "/out.jpg";
        const ChildEnd end = runChild([&](int) {
            std::string name;
            const int fd = createTemporaryBeside(target, name);
            if (fd < 0 || ::write(fd, "partial", 7) != 7) _exit(3);
            ::raise(sig);
        });
        ASSERT_TRUE(end.endedBy(sig)) << end.status;
        EXPECT_TRUE(entries().empty());
    }
    // Names are recognisable.
    std::string name;
    const int fd = createTemporaryBeside(dir + "/pic.png", name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(isTemporaryName(name)) << name;
    EXPECT_EQ(name.rfind(dir + "/pic.png.zavtmp-", 0), 0u) << name;
    EXPECT_FALSE(isTemporaryName(dir + "/pic.png"));
    ::unlink(name.c_str());
    unregisterTemporary(name);
}

// Registered files and directories go on SIGTERM/SIGINT, the files first, then the
// directories, a directory inside another one included; an unregistered file stays.
TEST_F(FileSafety, RegisteredFilesAndDirectoriesAreRemovedOnTerminationSignals) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const ChildEnd end = runChild([&](int) {
            const std::string outer = dir + "/outer", inner = dir + "/outer/inner";
            if (::mkdir(outer.c_str(), 0700) != 0 || ::mkdir(inner.c_str(), 0700) != 0) _exit(3);
            registerTemporaryDirectory(outer);  // registered before the one inside it
            registerTemporaryDirectory(inner);
            for (const std::string& f : {inner + "/cache.mp4", outer + "/other.mp4"}) {
                registerTemporary(f);
                if (::close(::open(f.c_str(), O_CREAT | O_WRONLY, 0600)) != 0) _exit(3);
            }
            // Registered before it exists: removed if it is there by then.
            registerTemporary(outer + "/never-made.mp4");
            if (::close(::open((dir + "/kept").c_str(), O_CREAT | O_WRONLY, 0600)) != 0) _exit(3);
            ::raise(sig);
        });
        ASSERT_TRUE(end.endedBy(sig)) << end.status;
        EXPECT_EQ(entries(), std::vector<std::string>{"kept"});
        fs::remove(dir + "/kept");
    }
}

// A run's directory goes on SIGTERM/SIGINT with what was written into it and the parents made
// for it; one that was there stays with what it held. Kept, it stays whole.
TEST_F(FileSafety, ARunsDirectoryGoesOnTerminationSignalsWithWhatItHolds) {
    fs::create_directory(dir + "/there");
    std::ofstream(dir + "/there/mine.txt") << "mine";
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const ChildEnd end = runChild([&](int) {
            RunDirectory made, there;
            std::string error;
            if (!made.make(dir + "/a/b/frames", &error) || !there.make(dir + "/there", &error)) _exit(3);
            for (int i = 0; i < 300; ++i)
                if (!writeFileAtomically(dir + "/a/b/frames/" + std::to_string(i) + ".png", {1, 2}, &error)) _exit(3);
            ::raise(sig);
        });
        ASSERT_TRUE(end.endedBy(sig)) << end.status;
        EXPECT_EQ(entries(), std::vector<std::string>{"there"});
        EXPECT_TRUE(fs::is_regular_file(dir + "/there/mine.txt"));
    }
    const ChildEnd kept = runChild([&](int) {
        RunDirectory made;
        std::string error;
        if (!made.make(dir + "/a/frames", &error) || !writeFileAtomically(dir + "/a/frames/0.png", {1}, &error)) _exit(3);
        made.keep();
        ::raise(SIGTERM);
    });
    ASSERT_TRUE(kept.endedBy(SIGTERM)) << kept.status;
    EXPECT_TRUE(fs::is_regular_file(dir + "/a/frames/0.png"));
}

// A kill while other threads are making temporaries leaves none: a temporary being made
// when the signal comes is waited for and removed, or not made at all.
TEST_F(FileSafety, AKillWhileTemporariesAreBeingMadeLeavesNone) {
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        const ChildEnd end = runChild(
            [this](int ready) {
                std::vector<std::thread> makers;
                for (int t = 0; t < 4; ++t)
                    makers.emplace_back([this, t] {
                        const std::string target = dir + "/out" + std::to_string(t) + ".mp4";
                        for (;;) {
                            std::string name;
                            const int fd = createTemporaryBeside(target, name);
                            if (fd < 0) continue;
                            ::close(fd);
                            ::unlink(name.c_str());
                            unregisterTemporary(name);
                        }
                    });
                if (::write(ready, "r", 1) != 1) _exit(3);
                for (auto& m : makers) m.join();  // never: the signal ends the process
            },
            true, [](pid_t pid) { EXPECT_EQ(::kill(pid, SIGTERM), 0); });
        ASSERT_EQ(end.report, "r");
        ASSERT_TRUE(end.endedBy(SIGTERM)) << end.status;
        EXPECT_EQ(entries(), std::vector<std::string>{});
        fs::remove_all(dir);
        fs::create_directory(dir);
    }
}

// A placed file gets the mode a new file gets (0666 less the umask), whatever the
// temporary had; a failed or dropped output leaves the target as it was.
TEST_F(FileSafety, OutputsGetTheModeOfANewFileAndReplaceOnlyOnCommit) {
    const mode_t previous = ::umask(027);
    EXPECT_EQ(newFileMode(), 0640u);
    std::string error;
    ASSERT_TRUE(writeFileAtomically(dir + "/a.png", {1, 2}, &error)) << error;
    struct stat st;
    ASSERT_EQ(::stat((dir + "/a.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ::umask(002);
    EXPECT_EQ(newFileMode(), 0664u);
    {
        auto out = OutputFile::create(dir + "/a.png", &error);
        ASSERT_TRUE(out) << error;
        // The temporary is unnamed, or has a recognisable name.
        EXPECT_TRUE(out->unnamed() || isTemporaryName(out->temporaryPath())) << out->temporaryPath();
        ASSERT_EQ(::write(out->descriptor(), "xyz", 3), 3);
        // Dropped without a commit: the target keeps its bytes, the temporary goes.
    }
    std::vector<uint8_t> back;
    ASSERT_TRUE(readFile(dir + "/a.png", back, &error));
    EXPECT_EQ(back, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(entries(), std::vector<std::string>{"a.png"});
    auto out = OutputFile::create(dir + "/a.png", &error);
    ASSERT_TRUE(out) << error;
    ASSERT_EQ(::write(out->descriptor(), "xyz", 3), 3);
    ASSERT_TRUE(out->commit(&error)) << error;
    ASSERT_EQ(::stat((dir + "/a.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    ASSERT_TRUE(readFile(dir + "/a.png", back, &error));
    EXPECT_EQ(back, (std::vector<uint8_t>{'x', 'y', 'z'}));
    ::umask(previous);
    // A target that turned into a FIFO meanwhile is not replaced at the commit.
    auto late = OutputFile::create(dir + "/late.mp4", &error);
    ASSERT_TRUE(late) << error;
    ASSERT_EQ(mkfifo((dir + "/late.mp4").c_str(), 0600), 0);
    EXPECT_FALSE(late->commit(&error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    ASSERT_EQ(::lstat((dir + "/late.mp4").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.png", "late.mp4"}));
    // A missing directory is named.
    EXPECT_FALSE(OutputFile::create(dir + "/no/such/dir/x.mp4", &error));
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
}

// Placing a finished file: one rename on the same file system, a copy beside the
// target renamed into place across file systems; either replaces a regular file,
// follows a link, and refuses a FIFO without touching the file to place.
TEST_F(FileSafety, PlacingAFileReplacesOnlyARegularFile) {
    std::string error;
    ASSERT_TRUE(writeFileAtomically(dir + "/cache.mp4", {7, 7}, &error)) << error;
    ASSERT_TRUE(writeFileAtomically(dir + "/out.mp4", {1}, &error)) << error;
    ASSERT_EQ(::symlink("out.mp4", (dir + "/link.mp4").c_str()), 0);
    ASSERT_TRUE(placeFile(dir + "/cache.mp4", dir + "/link.mp4", &error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir + "/link.mp4"));
    std::vector<uint8_t> back;
    ASSERT_TRUE(readFile(dir + "/out.mp4", back, &error));
    EXPECT_EQ(back, (std::vector<uint8_t>{7, 7}));
    EXPECT_EQ(entries(), (std::vector<std::string>{"link.mp4", "out.mp4"}));

    ASSERT_TRUE(writeFileAtomically(dir + "/cache.mp4", {8}, &error)) << error;
    ASSERT_EQ(mkfifo((dir + "/fifo.mp4").c_str(), 0600), 0);
    EXPECT_FALSE(placeFile(dir + "/cache.mp4", dir + "/fifo.mp4", &error));
    EXPECT_TRUE(fs::exists(dir + "/cache.mp4"));
    fs::remove(dir + "/fifo.mp4");

    // /dev/shm is a tmpfs on Linux: another file system than /tmp's, where it can be written.
    const std::string shm = "/dev/shm/zav-place-" + std::to_string(::getpid());
    if (!writeFileAtomically(shm, {9, 9, 9}, &error)) GTEST_SKIP() << "no /dev/shm";
    ASSERT_TRUE(placeFile(shm, dir + "/out.mp4", &error)) << error;
    EXPECT_FALSE(fs::exists(shm));
    ASSERT_TRUE(readFile(dir + "/out.mp4", back, &error));
    EXPECT_EQ(back, (std::vector<uint8_t>{9, 9, 9}));
    EXPECT_EQ(entries(), (std::vector<std::string>{"cache.mp4", "link.mp4", "out.mp4"}));
}

// A writer killed with SIGKILL (which nothing catches) while it writes: an unnamed
// temporary leaves nothing; a named one (where unnamed files are not offered) stays
// until the next output made in that directory, which removes it.
TEST_F(FileSafety, AWriterKilledMidWriteLeavesNothingTheNextOutputDoesNotClear) {
    for (bool unnamedAllowed : {true, false}) {
        SCOPED_TRACE(unnamedAllowed ? "unnamed temporaries" : "named temporaries");
        const ChildEnd end = runChild(
            [&](int report) {
                setUnnamedTemporariesAllowed(unnamedAllowed);
                auto out = OutputFile::create(dir + "/out.png", nullptr);
                if (!out || ::write(out->descriptor(), "partial", 7) != 7) _exit(3);
                const char kind = out->unnamed() ? 'u' : 'n';
                if (::write(report, &kind, 1) != 1) _exit(3);
                ::raise(SIGKILL);
            },
            true);
        ASSERT_EQ(end.report.size(), 1u);
        const char kind = end.report[0];
        ASSERT_TRUE(end.endedBy(SIGKILL)) << end.status;
        if (!unnamedAllowed) {
            EXPECT_EQ(kind, 'n');
        }
        if (kind == 'u') {
            EXPECT_TRUE(entries().empty());
        } else {
            const std::vector<std::string> left = entries();
            ASSERT_EQ(left.size(), 1u);
            EXPECT_TRUE(isTemporaryName(left[0])) << left[0];
        }
        // The next output in the directory, to another target, clears what is left.
        std::string error;
        ASSERT_TRUE(writeFileAtomically(dir + "/next.png", {1, 2, 3}, &error)) << error;
        EXPECT_EQ(entries(), std::vector<std::string>{"next.png"});
        fs::remove(dir + "/next.png");
    }
    setUnnamedTemporariesAllowed(true);
}

// The temporary of a writer still at work is never taken for a stale one, whoever
// makes an output beside it; and it can be written by its name (as the movie muxer
// does), the content arriving at the target.
TEST_F(FileSafety, ATemporaryInUseIsKeptAndCanBeWrittenByName) {
    for (bool unnamedAllowed : {true, false}) {
        SCOPED_TRACE(unnamedAllowed ? "unnamed temporaries" : "named temporaries");
        setUnnamedTemporariesAllowed(unnamedAllowed);
        std::string error;
        auto out = OutputFile::create(dir + "/movie.mp4", &error);
        ASSERT_TRUE(out) << error;
        EXPECT_EQ(out->unnamed(), unnamedAllowed && out->temporaryPath().rfind("/proc/self/fd/", 0) == 0);
        out->closeDescriptor();
        EXPECT_EQ(out->descriptor(), -1);
        // Another process makes outputs in the same directory meanwhile.
        const ChildEnd other =
            runChild([&](int) { _exit(writeFileAtomically(dir + "/other.png", {5}, nullptr) ? 0 : 3); });
        ASSERT_TRUE(other.exitedWell()) << other.status;
        {
            std::ofstream byName(out->temporaryPath(), std::ios::binary | std::ios::trunc);
            ASSERT_TRUE(byName) << out->temporaryPath();
            byName << "the movie";
        }
        ASSERT_TRUE(out->commit(&error)) << error;
        std::vector<uint8_t> back;
        ASSERT_TRUE(readFile(dir + "/movie.mp4", back, &error)) << error;
        EXPECT_EQ(std::string(back.begin(), back.end()), "the movie");
        EXPECT_EQ(entries(), (std::vector<std::string>{"movie.mp4", "other.png"}));
        fs::remove(dir + "/movie.mp4");
        fs::remove(dir + "/other.png");
    }
    setUnnamedTemporariesAllowed(true);
}

// Every name the directory takes is written, up to its longest (255 bytes): a temporary's name
// beside it is cut short to fit, at the start of a character, and stays recognisable.
TEST_F(FileSafety, TheLongestNamesAreWrittenThroughATemporaryThatFits) {
    const std::string ascii = std::string(251, 'a') + ".png";
    std::string accented;
    while (accented.size() + 2 <= 250) accented += "\xC3\xA9";  // é, two bytes
    accented += "x.jpg";
    ASSERT_EQ(ascii.size(), 255u);
    ASSERT_EQ(accented.size(), 255u);
    for (bool unnamedAllowed : {true, false}) {
        setUnnamedTemporariesAllowed(unnamedAllowed);
        for (const std::string& name : {ascii, accented}) {
            SCOPED_TRACE(std::string(unnamedAllowed ? "unnamed " : "named ") + name);
            std::string error;
            ASSERT_TRUE(writeFileAtomically(dir + "/" + name, {1, 2, 3}, &error)) << error;
            EXPECT_EQ(entries(), std::vector<std::string>{name});
            std::string temporary;
            const int fd = createTemporaryBeside(dir + "/" + name, temporary);
            ASSERT_GE(fd, 0) << std::strerror(errno);
            ::close(fd);
            const std::string shown = fs::path(temporary).filename().string();
            EXPECT_EQ(fs::path(temporary).parent_path().string(), dir);
            EXPECT_GE(shown.size(), 254u) << shown;
            EXPECT_LE(shown.size(), 255u) << shown;
            EXPECT_TRUE(isTemporaryName(shown)) << shown;
            EXPECT_EQ(name.rfind(shown.substr(0, shown.size() - 14), 0), 0u) << shown;
            EXPECT_NE(static_cast<unsigned char>(shown[shown.size() - 15]), 0xC3) << "a character cut in two";
            ::unlink(temporary.c_str());
            unregisterTemporary(temporary);
            fs::remove(dir + "/" + name);
        }
    }
    setUnnamedTemporariesAllowed(true);
}

// Private directories: one whose process was killed is removed with what it holds when
// the next one of the same prefix is made; those of running processes, and directories
// that only look like them (no lock marker), stay.
TEST_F(FileSafety, StalePrivateDirectoriesAreRemovedAndLiveOnesKept) {
    const ChildEnd killed = runChild(
        [&](int report) {
            const std::string made = createTemporaryDirectory(dir + "/zav.");
            if (made.empty()) _exit(3);
            std::ofstream(made + "/cache.mp4") << "half a movie";
            if (::write(report, made.c_str(), made.size()) != ssize_t(made.size())) _exit(3);
            ::raise(SIGKILL);
        },
        true);
    ASSERT_TRUE(killed.endedBy(SIGKILL)) << killed.status;
    const std::string stale = killed.report;
    ASSERT_FALSE(stale.empty());
    ASSERT_TRUE(fs::exists(stale + "/cache.mp4"));
    ASSERT_EQ(::mkdir((dir + "/zav.lookal").c_str(), 0700), 0);  // not one of ours: no marker

    const std::string mine = createTemporaryDirectory(dir + "/zav.");
    ASSERT_FALSE(mine.empty());
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(dir + "/zav.lookal"));
    // Another process looking for stale directories leaves this live one alone.
    const ChildEnd other = runChild([&](int) { _exit(removeStaleTemporaryDirectories(dir + "/zav.") == 0 ? 0 : 3); });
    EXPECT_TRUE(other.exitedWell()) << other.status;
    EXPECT_TRUE(fs::is_directory(mine));
    fs::remove_all(mine);
    unregisterTemporary(mine);
}

}  // namespace
