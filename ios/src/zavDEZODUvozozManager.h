#pragma once
// Exposes the camera view to the host as "DEZODUvozoz": its properties and the
// commands "setFocus" and "take".

#include <functional>
#include <string>

#include "platform/host/zavHost.h"

namespace ZAV {

class DEZODUvozozManager : public platform::ViewManager {
public:
    std::string moduleName() const override { return "DEZODUvozoz"; }
    std::shared_ptr<platform::HostView> view() override;
    std::map<std::string, platform::PropDef> properties() override;
    // "attr": the look keys must have their types; "device": its "id" a string (or null).
    bool checkProperty(const std::string& name, const platform::Json& value, std::string* why) const override;
    std::map<std::string, platform::CommandFn> commands() override;
    // "setFocus" and "take" return nothing: a take answers with "onTaken".
    std::set<std::string> commandsWithoutResult() const override { return {"setFocus", "take"}; }

private:
    // Rejects the command's promise with the reason when its tag names a view of another
    // kind, and notes a tag that names no view (main thread).
    std::function<void(const std::string&)> refuseOtherView(int tag, const platform::Promise& promise,
                                                          const std::string& command);
    // Notes, on the main thread, a command given without a tag.
    void noteNoTag(const std::string& command);
};

}  // namespace ZAV
