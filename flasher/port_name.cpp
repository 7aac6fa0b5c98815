/*
 * Turns the port argument into a name to open, without opening anything. The POSIX rules ask the
 * file system only through `exists`. A refusal still carries the name, with `acceptable` false.
 */
#include "flasher/port_name.h"

#include <charconv>

namespace qz::flash {

PortName windows_port_name(std::string_view argument) {
    PortName port{std::string(PORT_PREFIX).append(argument), false};
    // Strictly below 16 leaves room for the terminator: the five-character prefix plus COM1234567
    // makes 15 and still fits.
    port.acceptable = port.name.size() < PORT_NAME_BUFFER &&
                      port.name.compare(0, PORT_REQUIRED_START.size(), PORT_REQUIRED_START) == 0;
    return port;
}

std::optional<std::string> windows_port_in_capitals(std::string_view argument) {
    constexpr std::string_view com = "COM";
    if (argument.size() <= com.size() || argument.substr(0, com.size()) == com) return std::nullopt;
    std::string upper(argument);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper.compare(0, com.size(), com) != 0) return std::nullopt;
    return upper;
}

PortName posix_port_name(std::string_view argument, const PathExists& exists) {
    const std::string arg(argument);
    if (arg.empty()) return PortName{arg, false};
    if (arg.find('/') != std::string::npos) return PortName{arg, true};
    if (arg.size() > 3 && arg.compare(0, 3, "COM") == 0) {
        // COM3 becomes /dev/ttyS2, while COM0, COM3x or a number too big for unsigned falls
        // through to the /dev/<arg> rule.
        unsigned number = 0;
        const char* first = arg.data() + 3;
        const char* last = arg.data() + arg.size();
        auto [ptr, ec] = std::from_chars(first, last, number);
        if (ec == std::errc() && ptr == last && number >= 1 && *first != '+')
            return PortName{"/dev/ttyS" + std::to_string(number - 1), true};
    }
    const std::string device = "/dev/" + arg;
    // /dev wins when both exist and when neither does.
    if (!exists(device) && exists(arg)) return PortName{arg, true};
    return PortName{device, true};
}

}  // namespace qz::flash
