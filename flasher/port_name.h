#pragma once
// Port names. The command line builds "//.//" plus at most five characters of
// the port argument (COM12 -> //.//COM12). Where device paths exist (POSIX), an
// argument containing "/" is a device path used as it is.
#include <optional>
#include <string>
#include <string_view>

namespace qz::flash {

inline constexpr std::string_view PORT_PREFIX = "//.//";
inline constexpr std::string_view PORT_REQUIRED_START = "//.//COM";
inline constexpr std::string_view DEFAULT_PORT = "COM12";
inline constexpr std::size_t PORT_ARGUMENT_CHARS = 5;
inline constexpr std::size_t PORT_NAME_BUFFER = 16;

struct PortName {
    std::string name;          // as opened and shown
    bool device_path = false;  // a path used as it is
};

PortName make_port_name(std::string_view argument, bool allow_device_paths);

// Whether the name may be opened: device paths always, else it must begin with "//.//COM".
bool port_name_acceptable(const PortName& port);

// The POSIX device behind a name: a device path itself; //.//COM<n> (n >= 1)
// is /dev/ttyS<n-1>; anything else has none.
std::optional<std::string> posix_device_for(const std::string& name);

}  // namespace qz::flash
