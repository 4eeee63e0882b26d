#pragma once
// Test support for what must happen while a process exits: the statement runs in a
// child process that exits, and the files it wrote are read back in the parent; a gate
// that opens as the exit begins.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

namespace zavtest {

// Runs child(dir) in a child process that must exit with 0 (the test runs again from its
// start there, so the child begins as a fresh process), then returns the first word of
// each named file the child wrote into dir, and removes them. name tells the directories
// of different tests apart.
inline std::map<std::string, std::string> wordsWrittenAtExit(const std::string& name,
                                                             const std::function<void(const std::string& dir)>& child,
                                                             const std::vector<std::string>& files) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto dirOf = [&name](pid_t pid) { return "/tmp/zav-" + name + "-" + std::to_string(pid); };
    const std::string dir = dirOf(::getpid());
    ::mkdir(dir.c_str(), 0700);
    EXPECT_EXIT(child(dirOf(::getppid())), ::testing::ExitedWithCode(0), "");
    std::map<std::string, std::string> words;
    for (const std::string& file : files) {
        const std::string path = dir + "/" + file;
        std::ifstream in(path);
        in >> words[file];
        ::unlink(path.c_str());
    }
    ::rmdir(dir.c_str());
    return words;
}

// A gate that opens while the process exits: a block that waits on it is still running
// while the process ends. openExitGateAtExit() registers the handler that opens it: exit
// handlers run in the reverse order of their registration, so it opens after the handlers
// registered later have run and before those registered earlier.
inline std::promise<void>& exitGatePromise() {
    static std::promise<void> promise;
    return promise;
}
inline std::shared_future<void> exitGate() {
    static const std::shared_future<void> gate = exitGatePromise().get_future().share();
    return gate;
}
inline void openExitGateAtExit() {
    exitGate();
    std::atexit([] { exitGatePromise().set_value(); });
}

}  // namespace zavtest
