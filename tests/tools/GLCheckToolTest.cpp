#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "zavTestSupport.h"

namespace {

// Runs zav-glcheck with one argument; returns the exit status, stdout in out.
int runGLCheck(const std::string& arg, std::string& out) {
    const std::string command = std::string(ZAV_BIN_DIR) + "/zav-glcheck " + arg + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[256];
    out.clear();
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
