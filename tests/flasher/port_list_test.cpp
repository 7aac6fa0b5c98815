// The port list on a fake sysfs tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "flasher/port_list.h"
#include "support/temp_dir.h"

using namespace qz::flash;
using qz::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The newline matches how sysfs files end, so the reader has to strip it for the expected lines to
// come out.
void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

// The target is stored as given and need not exist. A relative one is resolved from the directory
// that holds the link, hence the runs of "../".
void link(const fs::path& at, const fs::path& target) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
}

}  // namespace

TEST(PortList, FakeSysfsTree) {
    TempDir root;
    const fs::path sys = root / "sys", dev = root / "dev";
    // An FTDI adapter: the tty sits below the usb-serial port, below the interface, below the USB device.
    const fs::path usb = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    put(usb / "idVendor", "0403");
    put(usb / "idProduct", "6001");
    put(usb / "manufacturer", "FTDI");
    put(usb / "product", "FT232R USB UART");
    put(usb / "serial", "A50285BI");
    // The driver directories are not created, so the name ftdi_sio has to come from the link's
    // target path.
    link(usb / "1-2:1.0/ttyUSB0/driver", "../../../../../../bus/usb-serial/drivers/ftdi_sio");
    // Three steps up from the directory of this link lead to the interface 1-2:1.0, and the
    // ttyUSB0 in it is the usb-serial port, where the driver link is. The USB ids are two levels
    // above that port.
    link(usb / "1-2:1.0/ttyUSB0/tty/ttyUSB0/device", "../../../ttyUSB0");
    link(sys / "class/tty/ttyUSB0", "../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0");
    // A CDC-ACM board: the tty sits below the interface; no serial number.
    const fs::path acm = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-3";
    put(acm / "idVendor", "2e8a");
    put(acm / "idProduct", "000a");
    put(acm / "product", "Board CDC");
    link(acm / "1-3:1.0/driver", "../../../../../../bus/usb/drivers/cdc_acm");
    link(acm / "1-3:1.0/tty/ttyACM0/device", "../../../1-3:1.0");
    link(sys / "class/tty/ttyACM0", "../../devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/tty/ttyACM0");
    // A real on-board UART, and a legacy placeholder with no hardware (type 0).
    link(sys / "devices/pnp0/00:04/driver", "../../../bus/pnp/drivers/serial");
    put(sys / "devices/pnp0/00:04/tty/ttyS0/type", "4");
    link(sys / "devices/pnp0/00:04/tty/ttyS0/device", "../../../00:04");
    link(sys / "class/tty/ttyS0", "../../devices/pnp0/00:04/tty/ttyS0");
    // The device link below does resolve, so having a device is not enough to be listed.
    put(sys / "devices/platform/serial8250/tty/ttyS10/type", "0");
    link(sys / "devices/platform/serial8250/tty/ttyS10/device", "../../../serial8250");
    link(sys / "class/tty/ttyS10", "../../devices/platform/serial8250/tty/ttyS10");
    // A UART as newer kernels show it: tty -> serial-core port ("port") -> controller ("ctrl") -> hardware.
    link(sys / "devices/pnp0/00:05/driver", "../../../bus/pnp/drivers/serial");
    // The listing must show "serial" for ttyS1, so the search has to climb past ctrl and port to
    // the driver of 00:05.
    link(sys / "devices/pnp0/00:05/00:05:0/driver", "../../../../bus/serial-base/drivers/ctrl");
    link(sys / "devices/pnp0/00:05/00:05:0/00:05:0.0/driver", "../../../../../bus/serial-base/drivers/port");
    put(sys / "devices/pnp0/00:05/00:05:0/00:05:0.0/tty/ttyS1/type", "4");
    link(sys / "devices/pnp0/00:05/00:05:0/00:05:0.0/tty/ttyS1/device", "../../../00:05:0.0");
    link(sys / "class/tty/ttyS1", "../../devices/pnp0/00:05/00:05:0/00:05:0.0/tty/ttyS1");
    // A virtual terminal: no device.
    fs::create_directories(sys / "devices/virtual/tty/tty0");
    link(sys / "class/tty/tty0", "../../devices/virtual/tty/tty0");
    // dev holds this link and no device nodes; the ports are listed all the same, and the link
    // supplies the last column for ttyUSB0.
    link(dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");

    std::vector<std::string> lines;
    for (const PortInfo& p : list_ports_sysfs(sys, dev)) lines.push_back(format_port_line(p));
    const std::string d = dev.string();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         d + "/ttyACM0  driver cdc_acm  usb 2e8a:000a  Board CDC",
                         d + "/ttyS0  driver serial",
                         d + "/ttyS1  driver serial",
                         d + "/ttyUSB0  driver ftdi_sio  usb 0403:6001  FTDI  FT232R USB UART  serial A50285BI  " + d +
                             "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                     }));
    // A missing sysfs tree gives an empty list, not an error.
    EXPECT_TRUE(list_ports_sysfs(root / "nothing", dev).empty());

    // The forms that pin a slot to an adapter, and their resolution again on the same tree.
    const std::vector<PortInfo> ports = list_ports_sysfs(sys, dev);
    std::vector<std::string> forms;
    for (const PortInfo& p : ports) forms.push_back(pinned_forms(p));
    // The forms come in port order: ttyACM0 has no serial number and can be pinned by path only,
    // and the two UARTs have no USB device and so no form.
    EXPECT_EQ(forms, (std::vector<std::string>{"usb-path:1-3", "", "", "usb-serial:A50285BI  usb-path:1-2"}));
    // A pin must match in full: 1-2.1 does not fall back to 1-2. An empty serial number matches
    // nothing, although ttyACM0 and the UARTs have none to compare.
    const std::vector<std::pair<std::string, std::string>> pins = {
        {"usb-serial:A50285BI", d + "/ttyUSB0"},
        {"usb-path:1-2", d + "/ttyUSB0"},
        {"usb-path:1-3", d + "/ttyACM0"},
        {"usb-serial:OTHER", ""},  // absent: the slot waits
        {"usb-path:1-2.1", ""},
        {"usb-serial:", ""},
    };
    for (const auto& [pin, port] : pins) {
        EXPECT_TRUE(is_pinned_port(pin));
        EXPECT_EQ(resolve_pinned_port(ports, pin), port) << pin;
    }
    EXPECT_FALSE(is_pinned_port("/dev/ttyUSB0"));
    EXPECT_FALSE(is_pinned_port("usb"));
}

TEST(PortList, APinNamingTwoAdaptersTakesNeither) {
    // Two adapters that carry the same serial number (cheap clones do).
    std::vector<PortInfo> ports(2);
    ports[0].port = "/dev/ttyUSB0";
    ports[1].port = "/dev/ttyUSB1";
    ports[0].serial = ports[1].serial = "0001";
    ports[0].location = "1-1";
    ports[1].location = "1-2";
    // Two matches give the same empty answer as none, so no adapter is picked by chance. The path
    // still tells the two apart.
    EXPECT_EQ(resolve_pinned_port(ports, "usb-serial:0001"), "");
    EXPECT_EQ(resolve_pinned_port(ports, "usb-path:1-2"), "/dev/ttyUSB1");
}

TEST(PortList, NumbersCompareAsNumbers) {
    // Compared as characters, COM10 would come before COM2, because '1' is below '2'.
    EXPECT_TRUE(port_name_less("COM2", "COM10"));
    EXPECT_TRUE(port_name_less("/dev/ttyS2", "/dev/ttyS10"));
    // A name is not less than itself, as std::sort requires of a comparison.
    EXPECT_FALSE(port_name_less("COM10", "COM10"));
    EXPECT_TRUE(port_name_less("/dev/ttyACM0", "/dev/ttyS0"));
}
