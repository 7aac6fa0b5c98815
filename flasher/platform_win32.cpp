/*
 * Binds the platform hooks to Windows: each function returns a constant or forwards its argument
 * unchanged, keeping no state.
 */
#include "flasher/messages.h"
#include "flasher/platform.h"

namespace qz::flash {

const char* success_text() { return MSG_SUCCESS_TEXT_GBK; }

PortName port_name_for(std::string_view argument) { return windows_port_name(argument); }

std::optional<std::string> port_spelling(std::string_view argument) { return windows_port_in_capitals(argument); }

}  // namespace qz::flash
