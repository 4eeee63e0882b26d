// The app's inputs: the files a run reads from, and the check of an output against them.

#include "platform/host/zavApplicationInputs.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/files/zavOutputFiles.h"

namespace platform {

namespace {

// The run's inputs (addApplicationInput) and the views' sources by owner.
std::mutex g_inputsMutex;
std::vector<std::string> g_runInputs;
std::map<const void*, std::string> g_ownedInputs;

}  // namespace

void addApplicationInput(const std::string& path) {
    if (path.empty()) return;
    std::lock_guard<std::mutex> lock(g_inputsMutex);
    g_runInputs.push_back(path);
}

void setApplicationInput(const void* owner, const std::string& path) {
    std::lock_guard<std::mutex> lock(g_inputsMutex);
    if (path.empty())
        g_ownedInputs.erase(owner);
    else
        g_ownedInputs[owner] = path;
}

bool outputIsNotAnApplicationInput(const std::string& output, std::string* error) {
    std::vector<std::string> inputs;
    {
        std::lock_guard<std::mutex> lock(g_inputsMutex);
        inputs = g_runInputs;
        for (const auto& [owner, path] : g_ownedInputs) inputs.push_back(path);
    }
    return outputIsNotAnInput(output, inputs, error);
}

}  // namespace platform
