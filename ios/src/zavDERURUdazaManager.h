#pragma once
// Exposes the video view to the host as "DERURUdaza": its properties, the
// display-mode constants and the command "saveToNative".

#include "platform/host/zavHost.h"

namespace ZAV {

class DERURUdazaManager : public platform::ViewManager {
public:
    std::string moduleName() const override { return "DERURUdaza"; }
    std::shared_ptr<platform::HostView> view() override;
    platform::Json constantsToExport() override;
    std::map<std::string, platform::PropDef> properties() override;
    // "attr": the look keys must have their types.
    bool checkProperty(const std::string& name, const platform::Json& value, std::string* why) const override;
    std::map<std::string, platform::CommandFn> commands() override;
};

}  // namespace ZAV
