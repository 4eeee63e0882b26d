// Tests of the zav-glcheck program: help, version and bad arguments.

#include <cstdio>
#include <string>

#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

namespace {

// Runs zav-glcheck with one argument; returns the exit status, stdout in out.
int runGLCheck(const std::string& arg, std::string& out) {
    const zavtest::ProcessResult r = zavtest::runTool("zav-glcheck", arg.empty() ? std::vector<std::string>{}
                                                                                 : std::vector<std::string>{arg});
    out = r.out;
    return r.status;
}

TEST(GLCheckTool, HelpVersionAndBadArguments) {
    std::string out;
    EXPECT_EQ(runGLCheck("--help", out), 0);
    EXPECT_NE(out.find("usage: zav-glcheck"), std::string::npos) << out;
    EXPECT_EQ(runGLCheck("--version", out), 0);
    EXPECT_EQ(out.rfind("zav-glcheck ", 0), 0u) << out;
    EXPECT_EQ(runGLCheck("--bogus", out), 1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(runGLCheck("", out), 0);
    EXPECT_NE(out.find("offscreen draw: ok"), std::string::npos) << out;
}

}  // namespace
