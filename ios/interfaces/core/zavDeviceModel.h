#pragma once
// The device: its machine name and model, and the one device-RGB colour space
// every bitmap of the pipeline uses.

#include <cstdint>
#include <string>

namespace ZAV {

struct ZAVColorSpace {
    const char* name;
};
const ZAVColorSpace* zavDeviceRGBColorSpace();

std::string zavDeviceMachineName();
struct ZAVDeviceModel {
    int32_t family = 0;  // 0 none, 1 iPod, 2 iPhone, 3 iPad
    int32_t major = 0;
    int32_t minor = 0;
};
// The model read from a machine name (e.g. "iPhone14,2" gives 2, 14, 2).
ZAVDeviceModel zavParseDeviceModel(const std::string& machineName);
// This device's model, computed once.
const ZAVDeviceModel& zavDeviceModelInfo();

}  // namespace ZAV
