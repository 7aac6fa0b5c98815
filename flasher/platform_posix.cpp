#include <filesystem>
#include <string>
#include <system_error>

#include "flasher/messages.h"
#include "flasher/platform.h"

namespace qz::flash {

const char* success_text() { return MSG_SUCCESS_TEXT_UTF8; }

PortName port_name_for(std::string_view argument) {
    return posix_port_name(argument, [](const std::string& path) {
        std::error_code ec;
        return std::filesystem::exists(path, ec);
    });
}

// Device names are the system's own: any spelling may be right.
std::optional<std::string> port_spelling(std::string_view) { return std::nullopt; }

}  // namespace qz::flash
