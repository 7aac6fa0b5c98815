#pragma once
// What the command line does differently per platform, one file each
// (platform_posix.cpp, platform_win32.cpp).
#include <string_view>

#include "flasher/port_name.h"

namespace qz::flash {

// The words of the success line: GBK bytes on Windows, UTF-8 elsewhere.
const char* success_text();

// What the port argument opens, and the name shown for it.
PortName port_name_for(std::string_view argument);

}  // namespace qz::flash
