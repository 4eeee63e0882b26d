// zav-app's directories as a newcomer meets them: given ones are made, defaults
// are the user's cache directory and a temporary directory removed at exit.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

namespace fs = std::filesystem;

namespace {

using AppOutcome = zavtest::ProcessResult;

// Runs zav-app with the given arguments and environment additions.
AppOutcome runAppWithEnv(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env) {
    // Only the environment is set, so the app runs in the test's own working directory.
    zavtest::ProcessOptions options;
    options.env = env;
    return zavtest::runTool("zav-app", args, options);
}

class AppDirectories : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir + "/bundle/assets");
        // A script that writes a file into the temporary directory the app reports.
        std::ofstream(dir + "/bundle/main.jsbundle") << "{\"sleep\": 0}\n";
    }
    // Declared before dir on purpose: members are initialised in declaration order, so tmp exists
    // when dir reads its path.
    zavtest::TempDir tmp{"zav-app-dirs"};
    std::string dir = tmp.path();
};

TEST_F(AppDirectories, GivenDirectoriesAreMadeWhenMissing) {
    // Two missing parent levels (a/b) show that given directories are created with all their
    // parents.
    const AppOutcome r = runAppWithEnv({"--bundle", dir + "/bundle", "--caches", dir + "/a/b/caches", "--tmp", dir + "/c/tmp"}, {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_directory(dir + "/a/b/caches"));
    EXPECT_TRUE(fs::is_directory(dir + "/c/tmp"));  // given: kept
    // The app's stdout carries the resolved directories as JSON; the caches path must appear
    // exactly as given.
    EXPECT_NE(r.out.find("\"caches\":\"" + dir + "/a/b/caches\""), std::string::npos) << r.out;
}

TEST_F(AppDirectories, RelativeDirectoriesAreUsedAsAbsolutePaths) {
    zavtest::ProcessOptions options;
    options.cwd = dir;
    const AppOutcome r =
        zavtest::runTool("zav-app", {"--bundle", "bundle", "--caches", "./rel/caches", "--tmp", "rel/tmp"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    // The expected prefix is the canonical form of dir. A relative "./rel/caches" must be reported
    // as base + "/rel/caches", with the "./" dropped.
    const std::string base = fs::canonical(dir).string();
    EXPECT_TRUE(fs::is_directory(dir + "/rel/caches"));
    EXPECT_NE(r.out.find("\"caches\":\"" + base + "/rel/caches\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"tmp\":\"" + base + "/rel/tmp\""), std::string::npos) << r.out;
}

TEST_F(AppDirectories, ADirectoryThatCannotBeMadeSaysWhy) {
    // A regular file where a parent directory is needed makes creation fail. The error must say
    // which directory and role failed, and carry the system's "Not a directory" text.
    std::ofstream(dir + "/file") << "x";
    AppOutcome r = runAppWithEnv({"--bundle", dir + "/bundle", "--caches", dir + "/file/caches", "--tmp", dir + "/tmp"}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zav-app: cannot use " + dir + "/file/caches as the caches directory: "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Not a directory"), std::string::npos) << r.err;
    // Here the temporary path itself is the file, so the message names the temporary role instead.
    r = runAppWithEnv({"--bundle", dir + "/bundle", "--caches", dir + "/caches", "--tmp", dir + "/file"}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("as the temporary directory: "), std::string::npos) << r.err;
}

TEST_F(AppDirectories, DefaultsAreTheUserCacheAndATemporaryDirectoryRemovedAtExit) {
    // TMPDIR must already exist: the default temporary directory is made inside it with the prefix
    // zav-tmp-.
    fs::create_directories(dir + "/tmpbase");
    const AppOutcome r =
        runAppWithEnv({"--bundle", dir + "/bundle"}, {{"XDG_CACHE_HOME", dir + "/xdg"}, {"TMPDIR", dir + "/tmpbase"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_directory(dir + "/xdg/zav"));
    EXPECT_NE(r.out.find("\"caches\":\"" + dir + "/xdg/zav\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"tmp\":\"" + dir + "/tmpbase/zav-tmp-"), std::string::npos) << r.out;
    // The cache directory survives the run, but an empty TMPDIR shows the temporary one was
    // removed at exit.
    EXPECT_TRUE(fs::is_empty(dir + "/tmpbase"));  // the temporary directory is gone

    // Without XDG_CACHE_HOME: ~/.cache/zav.
    fs::create_directories(dir + "/home");
    // XDG_CACHE_HOME is set but empty, and the app must still fall back to HOME's .cache/zav.
    const AppOutcome h = runAppWithEnv({"--bundle", dir + "/bundle"},
                                {{"XDG_CACHE_HOME", ""}, {"HOME", dir + "/home"}, {"TMPDIR", dir + "/tmpbase"}});
    ASSERT_EQ(h.status, 0) << h.err;
    EXPECT_TRUE(fs::is_directory(dir + "/home/.cache/zav"));
}

}  // namespace
