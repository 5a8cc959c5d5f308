#pragma once
#include <string>

#include "device/device_configurator.h"

// The display forms of the summary's items: the value, or what stands for a failed read.
inline std::string shown(const DeviceReading<std::string>& r) { return r.value ? *r.value : "(err: " + r.error + ")"; }
inline std::string shown(const DeviceReading<std::size_t>& r) { return r.value ? std::to_string(*r.value) : "?"; }
inline std::string shown(const std::optional<std::string>& adms_url) { return adms_url.value_or("(not set)"); }
