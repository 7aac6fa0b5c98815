#include "flasher/port_name.h"

#include <charconv>

namespace qz::flash {

PortName make_port_name(std::string_view argument, bool allow_device_paths) {
    if (allow_device_paths && argument.find('/') != std::string_view::npos)
        return PortName{std::string(argument), true};
    std::string name(PORT_PREFIX);
    name.append(argument.substr(0, PORT_ARGUMENT_CHARS));
    return PortName{name, false};
}

bool port_name_acceptable(const PortName& port) {
    return port.device_path || port.name.compare(0, PORT_REQUIRED_START.size(), PORT_REQUIRED_START) == 0;
}

std::optional<std::string> posix_device_for(const std::string& name) {
    if (name.compare(0, PORT_PREFIX.size(), PORT_PREFIX) != 0) {
        if (name.find('/') != std::string::npos) return name;
        return std::nullopt;
    }
    std::string_view rest = std::string_view(name).substr(PORT_PREFIX.size());
    if (rest.substr(0, 3) != "COM") return std::nullopt;
    std::string_view digits = rest.substr(3);
    unsigned number = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() || number == 0)
        return std::nullopt;
    return "/dev/ttyS" + std::to_string(number - 1);
}

}  // namespace qz::flash
