// The pieces of qzflash's bench and production-line features that work on
// values: the option parser, the agent file check, the port list on a fake
// sysfs tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "flasher/agent_file.h"
#include "flasher/options.h"
#include "flasher/port_list.h"
#include "support/temp_dir.h"

using namespace qz::flash;
using qz::test::TempDir;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

TEST(Options, PositionalsAndOptionsInAnyOrder) {
    auto r = parse_options({"--trace", "t.txt", "user.bin", "-q", "COM3", "--port=COM4", "--ports", "COM5,COM6",
                            "--wait", "2.5", "--agent", "a.bin", "--repeat"});
    ASSERT_EQ(r.error, "");
    const Options& o = r.options;
    EXPECT_EQ(o.positionals, (std::vector<std::string>{"user.bin", "COM3"}));
    EXPECT_EQ(o.ports, (std::vector<std::string>{"COM4", "COM5", "COM6"}));
    EXPECT_EQ(o.trace_path, "t.txt");
    EXPECT_FALSE(o.trace_all);
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.repeat);
    EXPECT_EQ(o.agent_path, "a.bin");
    EXPECT_DOUBLE_EQ(*o.wait_seconds, 2.5);

    auto dashes = parse_options({"--", "-odd-name.bin"});
    EXPECT_EQ(dashes.error, "");
    EXPECT_EQ(dashes.options.positionals, std::vector<std::string>{"-odd-name.bin"});
    auto all = parse_options({"--trace-all", "t", "--read-table", "COM3"});
    EXPECT_EQ(all.error, "");
    EXPECT_TRUE(all.options.trace_all);
    EXPECT_TRUE(all.options.read_table);
}

TEST(Options, UsageErrors) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"user.bin", "--frobnicate"}, "unknown option '--frobnicate'"},
        {{"-x", "user.bin"}, "unknown option '-x'"},
        {{"user.bin", "--trace"}, "--trace needs a value (FILE)"},
        {{"user.bin", "--wait", "0"}, "--wait: '0' is not a number"},
        {{"user.bin", "--wait", "soon"}, "--wait: 'soon' is not a number"},
        {{"user.bin", "--ports", "COM3,,COM4"}, "--ports: an empty port name"},
        {{"user.bin", "--quiet=yes"}, "--quiet takes no value"},
        {{}, "no user-code file given"},
        {{"-q"}, "no user-code file given"},
        {{"user.bin", "COM3", "COM4"}, "unexpected argument 'COM4'"},
        {{"--read-table", "user.bin", "COM3"}, "--read-table takes no user-code file"},
        {{"--read-table", "--repeat"}, "do not go together"},
    };
    for (const auto& [args, error] : cases) EXPECT_THAT(parse_options(args).error, HasSubstr(error)) << args.size();
    // Asking for help or the port list needs nothing else.
    EXPECT_EQ(parse_options({"-h"}).error, "");
    EXPECT_EQ(parse_options({"--list-ports"}).error, "");
}

TEST(Options, HelpListsEveryOptionInOneFormat) {
    const std::string help = help_text();
    for (const OptionSpec& o : OPTION_TABLE) {
        std::string left = std::string("  ") + (o.short_name ? std::string(o.short_name) + ", " : "    ") + o.long_name;
        if (o.value_name) left += std::string(" ") + o.value_name;
        EXPECT_THAT(help, HasSubstr("\n" + left + " ")) << o.long_name;
        EXPECT_THAT(help, HasSubstr(o.help));
    }
}

TEST(AgentFile, OnlyAnAgentSizedFileIsTaken) {
    TempDir dir;
    std::vector<std::uint8_t> agent(AGENT_FILE_SIZE, 0x11);
    agent[268] = 0x00;
    agent[269] = 0xA0;
    agent[270] = 0xF7;
    agent[271] = 0x1F;
    qz::test::write_bytes(dir / "agent.bin", agent);
    qz::test::write_bytes(dir / "short.bin", std::vector<std::uint8_t>(100));
    qz::test::write_bytes(dir / "long.bin", std::vector<std::uint8_t>(AGENT_FILE_SIZE + 5));
    fs::create_directory(dir / "folder");

    AgentImage good = load_agent_file((dir / "agent.bin").string());
    EXPECT_EQ(good.error, "");
    EXPECT_EQ(good.bytes, agent);
    EXPECT_THAT(describe_agent(good.bytes), HasSubstr("18624 bytes, CRC 0x"));
    EXPECT_THAT(describe_agent(good.bytes), HasSubstr("load address 0x1FF7A000"));

    EXPECT_THAT(load_agent_file((dir / "short.bin").string()).error, HasSubstr("100 bytes; an upgrade agent has 18624"));
    EXPECT_THAT(load_agent_file((dir / "long.bin").string()).error, HasSubstr("more than 18624 bytes"));
    EXPECT_THAT(load_agent_file((dir / "folder").string()).error, HasSubstr("Is a directory"));
    EXPECT_THAT(load_agent_file((dir / "none.bin").string()).error, HasSubstr("No such file"));
}

namespace {

void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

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
    link(usb / "1-2:1.0/ttyUSB0/driver", "../../../../../../bus/usb-serial/drivers/ftdi_sio");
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
    put(sys / "devices/platform/serial8250/tty/ttyS10/type", "0");
    link(sys / "devices/platform/serial8250/tty/ttyS10/device", "../../../serial8250");
    link(sys / "class/tty/ttyS10", "../../devices/platform/serial8250/tty/ttyS10");
    // A virtual terminal: no device.
    fs::create_directories(sys / "devices/virtual/tty/tty0");
    link(sys / "class/tty/tty0", "../../devices/virtual/tty/tty0");
    link(dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");

    std::vector<std::string> lines;
    for (const PortInfo& p : list_ports_sysfs(sys, dev)) lines.push_back(format_port_line(p));
    const std::string d = dev.string();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         d + "/ttyACM0  driver cdc_acm  usb 2e8a:000a  Board CDC",
                         d + "/ttyS0  driver serial",
                         d + "/ttyUSB0  driver ftdi_sio  usb 0403:6001  FTDI  FT232R USB UART  serial A50285BI  " + d +
                             "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                     }));
    EXPECT_TRUE(list_ports_sysfs(root / "nothing", dev).empty());
}

TEST(PortList, NumbersCompareAsNumbers) {
    EXPECT_TRUE(port_name_less("COM2", "COM10"));
    EXPECT_TRUE(port_name_less("/dev/ttyS2", "/dev/ttyS10"));
    EXPECT_FALSE(port_name_less("COM10", "COM10"));
    EXPECT_TRUE(port_name_less("/dev/ttyACM0", "/dev/ttyS0"));
}
