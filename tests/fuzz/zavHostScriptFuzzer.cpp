// Fuzzes host-script lines: each input is split into lines and run by the
// script runner against a host with a small view manager and a module. Waits
// and sleeps are capped at a millisecond, and no view draws, so no snapshot
// writes a file.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/zavHost.h"
#include "platform/host/zavHostScript.h"
#include "source/common/zavLog.h"
#include "platform/dispatch/zavMainLoop.h"

namespace {

using namespace platform;

class Box : public HostView {};

class BoxManager : public ViewManager {
public:
    std::string moduleName() const override { return "Box"; }
    std::shared_ptr<HostView> view() override { return std::make_shared<Box>(); }
    std::map<std::string, PropDef> properties() override {
        static auto modes = std::make_shared<EnumMapping>(EnumMapping{"BoxMode", {{"a", 0}, {"b", 1}, {"c", 2}}, 0});
        std::map<std::string, PropDef> p;
        p["text"] = {PropKind::String, [](HostView&, const Json&) {}, {}, {}};
        p["amount"] = {PropKind::Float, [](HostView&, const Json&) {}, {}, {}};
        p["flag"] = {PropKind::Bool, [](HostView&, const Json&) {}, {}, {}};
        p["attr"] = {PropKind::Dictionary, [](HostView&, const Json&) {}, {}, {}};
        p["mode"] = {PropKind::Enum, [](HostView&, const Json& j) { (void)j.get<int>(); }, {}, modes};
        p["onDone"] = {PropKind::Event, {}, [](HostView&, EventBlock) {}, {}};
        return p;
    }
    std::map<std::string, CommandFn> commands() override {
        return {{"echo", [](const Json& args, const Promise& p) { p.resolve(args); }},
                {"fail", [](const Json&, const Promise& p) { p.reject("ERROR", "fail"); }}};
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::getenv("ZAV_FUZZ_VERBOSE")) ZAV::zavSetLogSink([](const std::string&) {});
    MainLoop::main();  // the fuzzing thread is the main thread
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> lines;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            lines.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty()) lines.push_back(current);
    {
        HostScript* script = nullptr;
        Host host([&](const Json& line) {
            if (script) script->onOutput(line);
        });
        host.registerViewManager(std::make_shared<BoxManager>());
        HostScript runner(host, {});
        runner.setMaxWaitSeconds(0.001);
        script = &runner;
        std::string reason;
        runner.run(lines, &reason);
        script = nullptr;
        MainLoop::main().runPending();
    }
    MainLoop::main().runPending();
    return 0;
}
