// The device a serial line's name stands for: COM1-COM9 and LPT1-LPT3 map
// through section [COMPORTS] of the engine's main settings file (a device
// path, a pty, or tcp:HOST:PORT), else to /dev/ttyS<n-1> and /dev/lp<n-1>;
// any other name is a device path already. No line is touched: the setup
// forms use this as well as the lines.
#pragma once

#include <string>
#include <string_view>

namespace kvx {

std::string resolveSerialName(std::string_view name, const std::string& mainSettingsPath);

}  // namespace kvx
