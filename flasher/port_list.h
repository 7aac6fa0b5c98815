#pragma once
// The serial ports present, with what a user needs to pick the right one.
// Linux: /sys/class/tty (ports backed by a device), their drivers, USB ids and
// strings, and the stable /dev/serial/by-id names. Windows: the ports of
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM with their friendly names.
#include <filesystem>
#include <string>
#include <vector>

namespace qz::flash {

struct PortInfo {
    std::string port;          // what to give qzflash: /dev/ttyUSB0, COM3
    std::string driver;        // ftdi_sio, cdc_acm, serial8250; Windows: the kernel device (\Device\Serial0)
    std::string usb_id;        // vendor:product, "0403:6001"
    std::string manufacturer;
    std::string product;       // Windows: the friendly name
    std::string serial;
    std::string stable_name;   // /dev/serial/by-id/...
    std::string location;      // the USB port path: "1-1.3" (Linux), the location path (Windows)
};

// One line per port: the port, then its details separated by two spaces.
std::string format_port_line(const PortInfo& port);

// The forms that pin a slot to this port's adapter, whichever name the system
// gives the port: "usb-serial:A50285BI  usb-path:1-2" (those the system knows).
std::string pinned_forms(const PortInfo& port);

// Prefixes of a port argument that names an adapter rather than a port.
inline constexpr std::string_view PIN_BY_SERIAL = "usb-serial:";
inline constexpr std::string_view PIN_BY_LOCATION = "usb-path:";
bool is_pinned_port(std::string_view argument);

// The port of the adapter a pinned argument names, among `ports`; empty when
// that adapter is absent (or named by more than one port: none is taken on a guess).
std::string resolve_pinned_port(const std::vector<PortInfo>& ports, std::string_view argument);

// Orders ports by name with numbers compared as numbers (ttyS2 before ttyS10).
bool port_name_less(const std::string& a, const std::string& b);

// Linux: the ports under <sys_root>/class/tty, with device nodes and by-id
// names taken from <dev_root>. Tests point both at a fake tree.
std::vector<PortInfo> list_ports_sysfs(const std::filesystem::path& sys_root, const std::filesystem::path& dev_root);

// The ports of this system (the sysfs tree on Linux, the registry on Windows).
std::vector<PortInfo> list_ports();

// What this system tells of the port opened as `device` (its USB identity);
// only `port` is set when the system knows nothing more.
PortInfo port_identity(const std::string& device);

}  // namespace qz::flash
