// Files in and out: a cap on what is read, nothing but regular files replaced,
// symbolic links written through, and temporaries removed on SIGTERM/SIGINT.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "zavImageIO.h"
#include "zavTemporaryFiles.h"
#include "zavTestSupport.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

class FileSafety : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the six X's in place, so the template has to be a writable array rather
        // than a string literal; the result is a new directory readable only by this user.
        char templ[] = "/tmp/zav-files-XXXXXX";
        const char* d = mkdtemp(templ);
        // A fatal assertion in SetUp stops the test body from running, so no test writes into an
        // empty or missing directory path.
        ASSERT_TRUE(d);
        dir = d;
    }
    // Everything a test created, including any temporary a failed write left behind, goes with the
    // directory.
    void TearDown() override { fs::remove_all(dir); }
    // directory_iterator yields names in no fixed order, so the names are sorted to let tests
    // compare the exact set; an extra entry is how a left-over temporary shows up.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string dir;
};

TEST_F(FileSafety, FilesOverTheCapAreRefusedBeforeReading) {
    // A sparse 3 GB file: refused at once, nothing reserved.
    const std::string big = dir + "/big.png";
    {
        // ftruncate extends the file to 3 << 30 = 3221225472 bytes without writing any data, so
        // the file is sparse and costs almost no disk space.
        const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(3) << 30), 0);
        ::close(fd);
    }
    std::vector<uint8_t> bytes;
    std::string error;
    // The refusal has to come from the size check alone: the message names the cap in force,
    // 536870912 bytes (512 MiB).
    EXPECT_FALSE(readFile(big, bytes, &error));
    EXPECT_NE(error.find("larger than the 536870912 bytes a file may have here"), std::string::npos) << error;
    // A capacity under 1 MiB shows the vector was never reserved to the file's size before the
    // refusal.
    EXPECT_LT(bytes.capacity(), size_t(1) << 20);
    RGBAImage image;
    // Image decoding reads through the same cap, so it fails with the same kind of reason.
    EXPECT_FALSE(decodeImageFile(big, image, &error));
    EXPECT_NE(error.find("larger than"), std::string::npos);

    // The cap is a setting.
    const size_t previous = maxReadFileBytes();
    // The file is exactly 200 bytes. A cap of 100 refuses it, and a cap of 200 reads it, so a file
    // exactly at the cap is allowed.
    ASSERT_TRUE(writeFileAtomically(dir + "/small.bin", std::vector<uint8_t>(200, 7), &error)) << error;
    setMaxReadFileBytes(100);
    EXPECT_FALSE(readFile(dir + "/small.bin", bytes, &error));
    setMaxReadFileBytes(200);
    EXPECT_TRUE(readFile(dir + "/small.bin", bytes, &error)) << error;
    EXPECT_EQ(bytes.size(), 200u);
    // The cap is set through a free function and read back the same way, so it is put back to keep
    // later tests on the value they started with.
    setMaxReadFileBytes(previous);
}

TEST_F(FileSafety, OnlyRegularFilesAreReplaced) {
    std::string error;
    const std::string fifo = dir + "/out.fifo";
    // mkfifo creates the named pipe that the write must not replace.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(writeFileAtomically(fifo, {1, 2, 3}, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    struct stat st;
    // lstat does not follow links, so this checks the entry itself: it must still be a FIFO and
    // not a regular file renamed over it.
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    fs::create_directory(dir + "/sub");
    // A directory as the target is refused too, and the directory is still there afterwards.
    EXPECT_FALSE(writeFileAtomically(dir + "/sub", {1}, &error));
    EXPECT_TRUE(fs::is_directory(dir + "/sub"));

    // A device node, where this process may make one (as root); /dev/null otherwise is only looked at.
    const std::string node = dir + "/null";
    // Creating a character device node normally needs privilege, so this block runs only where
    // mknod succeeds. The node is removed afterwards so it does not show up in the listing at the
    // end.
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        EXPECT_FALSE(writeFileAtomically(node, {1}, &error));
        ASSERT_EQ(::lstat(node.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        fs::remove(node);
    }
    // /dev/null is only checked after the refused write; the lstat confirms that it is still a
    // character device.
    EXPECT_FALSE(writeFileAtomically("/dev/null", {1}, &error));
    ASSERT_EQ(::lstat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // A link to a FIFO is refused too.
    ASSERT_EQ(::symlink("out.fifo", (dir + "/to-fifo").c_str()), 0);
    // The write follows the link, finds a FIFO and refuses it, just as it would for the FIFO named
    // directly.
    EXPECT_FALSE(writeFileAtomically(dir + "/to-fifo", {1}, &error));
    // The three names are exactly what the test made (the device node was removed), so no write
    // here left a temporary file beside its target.
    EXPECT_EQ(entries(), (std::vector<std::string>{"out.fifo", "sub", "to-fifo"}));  // no temporary left
}

TEST_F(FileSafety, SymbolicLinksAreWrittenThrough) {
    std::string error;
    fs::create_directory(dir + "/real");
    ASSERT_TRUE(writeFileAtomically(dir + "/real/file.jpg", {1}, &error)) << error;
    // A relative link target resolves against the link's own directory, so link.jpg names
    // real/file.jpg. link2.jpg names link.jpg by absolute path, which makes a chain of two links.
    ASSERT_EQ(::symlink("real/file.jpg", (dir + "/link.jpg").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/link.jpg").c_str(), (dir + "/link2.jpg").c_str()), 0);
    // Writing through the chain must leave both links in place and put the new bytes into the
    // regular file at its end.
    ASSERT_TRUE(writeFileAtomically(dir + "/link2.jpg", {4, 5, 6}, &error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir + "/link.jpg"));
    EXPECT_TRUE(fs::is_symlink(dir + "/link2.jpg"));
    std::vector<uint8_t> back;
    ASSERT_TRUE(readFile(dir + "/real/file.jpg", back, &error));
    EXPECT_EQ(back, (std::vector<uint8_t>{4, 5, 6}));
    // A dangling link: the file it names is created.
    ASSERT_EQ(::symlink("real/new.jpg", (dir + "/dangling.jpg").c_str()), 0);
    // The link's target does not exist yet. The write creates it, and the link stays a link.
    ASSERT_TRUE(writeFileAtomically(dir + "/dangling.jpg", {9}, &error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir + "/dangling.jpg"));
    EXPECT_TRUE(fs::is_regular_file(dir + "/real/new.jpg"));
    // A loop is an error, not a hang.
    ASSERT_EQ(::symlink("loop-b", (dir + "/loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", (dir + "/loop-b").c_str()), 0);
    // Two links that name each other never reach a file; resolving them fails instead of going
    // round forever.
    EXPECT_FALSE(writeFileAtomically(dir + "/loop-a", {1}, &error));
}

// A process killed by SIGTERM or SIGINT while it writes leaves no temporary.
TEST_F(FileSafety, TemporariesAreRemovedOnTerminationSignals) {
    // For each signal, a forked child creates a temporary beside the target, writes part of it and
    // then raises the signal. The parent checks that the child died of that signal and that the
    // directory is still empty.
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const std::string target = dir + "/out.jpg";
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string name;
            const int fd = createTemporaryBeside(target, name);
            // _exit rather than exit, so the forked child runs no atexit handlers and flushes none
            // of the stdio buffers it copied from the parent. Exit codes 3 and 4 would fail the
            // WIFSIGNALED check below.
            if (fd < 0 || ::write(fd, "partial", 7) != 7) _exit(3);
            ::raise(sig);
            _exit(4);  // not reached: the signal ends the process
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // WIFSIGNALED is false if the child ended through either _exit, that is, if creating the
        // temporary failed or the signal did not end the process.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        // An empty directory means the handler removed the temporary and the target was never
        // created.
        EXPECT_TRUE(entries().empty());
    }
    // Names are recognisable.
    std::string name;
    const int fd = createTemporaryBeside(dir + "/pic.png", name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(isTemporaryName(name)) << name;
    // rfind with position 0 only matches at the start, so this is a starts-with check: the
    // temporary is named after its target plus ".zavtmp-".
    EXPECT_EQ(name.rfind(dir + "/pic.png.zavtmp-", 0), 0u) << name;
    EXPECT_FALSE(isTemporaryName(dir + "/pic.png"));
    ::unlink(name.c_str());
    // The file has already been unlinked by hand, so its name is also dropped from the record of
    // temporaries.
    unregisterTemporary(name);
}

}  // namespace
