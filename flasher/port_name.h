#pragma once
// Port names: what the port argument opens, and the name shown for it.
//   Windows: "//.//" followed by the whole argument, which must begin with
//   "COM" and fit the 16-byte name buffer (COM123 -> //.//COM123).
//   POSIX: a path (the argument contains "/") is used as it is; COM<n> is
//   /dev/ttyS<n-1>; a bare name such as ttyUSB0 is /dev/ttyUSB0 when that
//   exists, else a file of that name in the working directory when that
//   exists, else /dev/<name>.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qz::flash {

inline constexpr std::string_view PORT_PREFIX = "//.//";
inline constexpr std::string_view PORT_REQUIRED_START = "//.//COM";
inline constexpr std::string_view DEFAULT_PORT = "COM12";
inline constexpr std::size_t PORT_NAME_BUFFER = 16;  // the terminator included

struct PortName {
    std::string name;         // as opened and shown
    bool acceptable = false;  // false: refused without trying to open it
};

PortName windows_port_name(std::string_view argument);
// A COM name written in lower or mixed case ("com3") in the capitals that
// Windows port names take ("COM3"); none for any other argument.
std::optional<std::string> windows_port_in_capitals(std::string_view argument);

using PathExists = std::function<bool(const std::string&)>;
PortName posix_port_name(std::string_view argument, const PathExists& exists);

}  // namespace qz::flash
