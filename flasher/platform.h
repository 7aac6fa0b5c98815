#pragma once
// What the command line does differently per platform, one file each
// (platform_posix.cpp, platform_win32.cpp).
#include <optional>
#include <string>
#include <string_view>

#include "flasher/port_name.h"

namespace qz::flash {

// The words of the success line: GBK bytes on Windows, UTF-8 elsewhere.
const char* success_text();

// What the port argument opens, and the name shown for it.
PortName port_name_for(std::string_view argument);
// The port argument as this system spells port names, when the user's
// spelling differs ("com3" on Windows: "COM3").
std::optional<std::string> port_spelling(std::string_view argument);

}  // namespace qz::flash
