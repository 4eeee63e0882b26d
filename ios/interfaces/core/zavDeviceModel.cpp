// The device: its machine name and model, and the one device-RGB colour space every bitmap of the pipeline
// uses.

#include "ios/interfaces/core/zavDeviceModel.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "source/common/zavLog.h"

namespace ZAV {

// A function-local static, built once (thread-safely since C++11) and kept for the whole process,
// so the returned pointer stays valid.
const ZAVColorSpace* zavDeviceRGBColorSpace() {
    static const ZAVColorSpace space{"DeviceRGB"};
    return &space;
}

std::string zavDeviceMachineName() {
    struct utsname info;
    // Returns an empty name on failure, which parses to family 0.
    if (uname(&info) != 0) return std::string();
    return info.machine;
}

ZAVDeviceModel zavParseDeviceModel(const std::string& machineName) {
    std::string name = machineName;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    ZAVDeviceModel model;
    // Matched after lowercasing, and a later match overrides an earlier one.
    if (name.find("ipod") != std::string::npos) model.family = 1;
    if (name.find("iphone") != std::string::npos) model.family = 2;
    if (name.find("ipad") != std::string::npos) model.family = 3;
    if (model.family != 0) {
        int major = 0, minor = 0;
        // Skips leading non-digits, then reads major, one separator and minor: iphone10,3 gives 10
        // and 3. With no digits, both stay 0.
        if (std::sscanf(name.c_str(), "%*[^0-9]%d%*c%d", &major, &minor) >= 1) model.major = major;
        model.minor = minor;
    }
    return model;
}

const ZAVDeviceModel& zavDeviceModelInfo() {
    static const ZAVDeviceModel model = [] {
        const std::string machine = zavDeviceMachineName();
        ZAV_LOG_INFO("device name: %s", machine.c_str());
        return zavParseDeviceModel(machine);
    }();
    return model;
}

}  // namespace ZAV
