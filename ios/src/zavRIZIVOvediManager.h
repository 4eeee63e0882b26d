#pragma once
// Exposes the image view to the host as "RIZIVOvedi": its properties, the
// display-mode constants and the commands "saveImageNative", "saveToNative" and
// "copyExif".

#include "platform/host/zavHost.h"

namespace ZAV {

class RIZIVOvediManager : public platform::ViewManager {
public:
    std::string moduleName() const override { return "RIZIVOvedi"; }
    std::shared_ptr<platform::HostView> view() override;
    platform::Json constantsToExport() override;
    std::map<std::string, platform::PropDef> properties() override;
    // "attr": the look keys must have their types.
    bool checkProperty(const std::string& name, const platform::Json& value, std::string* why) const override;
    std::map<std::string, platform::CommandFn> commands() override;

    // Copies the EXIF of a source picture (a file URL or a photo-library asset), without
    // its orientation, into the JPEG at the destination; what could not be read of it is
    // said in the host's note.
    void copyExif(const std::string& source, const std::string& destination, const platform::Promise& promise);

private:
    // Says what a save or copy left out of a picture's metadata (see Host::noteSender).
    std::function<void(const std::string&)> noteSender();
};

}  // namespace ZAV
