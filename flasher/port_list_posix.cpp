// The port list on Linux, from sysfs.
#include <algorithm>
#include <fstream>
#include <map>
#include <system_error>

#include "flasher/port_list.h"

namespace qz::flash {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute, without its line end; empty when absent.
std::string read_attribute(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// The name of the directory a symbolic link points to ("ftdi_sio" for .../drivers/ftdi_sio).
std::string link_target_name(const fs::path& link) {
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    if (ec) return {};
    return target.filename().string();
}

// The stable names under <dev_root>/serial/by-id, by the tty they point to.
std::map<std::string, std::string> stable_names(const fs::path& dev_root) {
    std::map<std::string, std::string> names;
    std::error_code ec;
    const fs::path dir = dev_root / "serial" / "by-id";
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string tty = link_target_name(it->path());
        if (!tty.empty() && !names.count(tty)) names[tty] = it->path().string();
    }
    return names;
}

}  // namespace

std::vector<PortInfo> list_ports_sysfs(const fs::path& sys_root, const fs::path& dev_root) {
    std::vector<PortInfo> ports;
    const std::map<std::string, std::string> by_id = stable_names(dev_root);
    std::error_code ec;
    for (fs::directory_iterator it(sys_root / "class" / "tty", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path tty = it->path();
        const std::string name = tty.filename().string();
        const fs::path device = tty / "device";
        std::error_code e2;
        // Virtual terminals, ptys and the like have no device behind them.
        if (!fs::exists(device, e2)) continue;
        // A serial-core port with no hardware (the legacy ttyS placeholders) has type 0.
        if (read_attribute(tty / "type") == "0") continue;

        PortInfo p;
        p.port = (dev_root / name).string();
        // Newer kernels put serial-core port and controller devices (driver
        // "port" and "ctrl") between the tty and the hardware: name the hardware's driver.
        fs::path hardware = fs::weakly_canonical(device, e2);
        for (int level = 0; level < 3 && !hardware.empty(); ++level) {
            const std::string driver = link_target_name(hardware / "driver");
            if (!driver.empty() && driver != "port" && driver != "ctrl") {
                p.driver = driver;
                break;
            }
            hardware = hardware.parent_path();
        }
        // The USB device is an ancestor holding idVendor: the interface's parent
        // for ACM ports, one more level up for USB-serial adapters.
        fs::path dir = fs::weakly_canonical(device, e2);
        const fs::path top = fs::weakly_canonical(sys_root, e2);
        for (int level = 0; level < 6 && !dir.empty() && dir != top && dir != dir.parent_path(); ++level) {
            if (fs::exists(dir / "idVendor", e2)) {
                p.usb_id = read_attribute(dir / "idVendor") + ":" + read_attribute(dir / "idProduct");
                p.manufacturer = read_attribute(dir / "manufacturer");
                p.product = read_attribute(dir / "product");
                p.serial = read_attribute(dir / "serial");
                p.location = dir.filename().string();
                break;
            }
            dir = dir.parent_path();
        }
        if (auto s = by_id.find(name); s != by_id.end()) p.stable_name = s->second;
        ports.push_back(std::move(p));
    }
    std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) { return port_name_less(a.port, b.port); });
    return ports;
}

std::vector<PortInfo> list_ports() { return list_ports_sysfs("/sys", "/dev"); }

PortInfo port_identity(const std::string& device) {
    std::error_code ec;
    const fs::path opened = fs::weakly_canonical(device, ec);
    for (PortInfo& p : list_ports()) {
        std::error_code e2;
        if (fs::weakly_canonical(p.port, e2) == opened && !ec && !e2) return p;
    }
    PortInfo p;
    p.port = device;
    return p;
}

}  // namespace qz::flash
