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

namespace {
// Only text closed by a newline becomes a line: "a\nb" gives just "a". An empty line in the middle
// is kept as an empty string.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t s = 0, e; (e = text.find('\n', s)) != std::string::npos; s = e + 1) lines.push_back(text.substr(s, e - s));
    return lines;
}
}  // namespace
using ::testing::HasSubstr;
namespace fs = std::filesystem;

TEST(Options, PositionalsAndOptionsInAnyOrder) {
    // COM3 stays a positional because -q before it takes no value. Both --port and --ports append
    // to one list, in the order given, and a value may follow an equals sign or stand as the next
    // argument.
    auto r = parse_options({"--trace", "t.txt", "user.bin", "-q", "COM3", "--port=COM4", "--ports", "COM5,COM6",
                            "--wait", "2.5", "--agent", "a.bin", "--repeat"});
    // A fatal check, because the values below, the dereferenced wait time above all, mean
    // something only after a parse without error.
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

    // A bare -- ends the options, which is the way to name a file that starts with a dash.
    auto dashes = parse_options({"--", "-odd-name.bin"});
    EXPECT_EQ(dashes.error, "");
    EXPECT_EQ(dashes.options.positionals, std::vector<std::string>{"-odd-name.bin"});
    // --trace-all takes a file just as --trace does and sets the flag as well. With --read-table a
    // single positional is accepted without a user-code file.
    auto all = parse_options({"--trace-all", "t", "--read-table", "COM3"});
    EXPECT_EQ(all.error, "");
    EXPECT_TRUE(all.options.trace_all);
    EXPECT_TRUE(all.options.read_table);
}

TEST(Options, UsageErrors) {
    // Each pair holds the arguments and a part of the message they must give. A wait of 0 is
    // refused with the same words as text that is no number, and a doubled comma counts as an
    // empty name instead of being skipped.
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
    std::string help = help_text("\nWhat it does.\n");
    // Widths are measured before the loop below joins the continuation lines, since joined lines
    // may well be longer than 79.
    for (const std::string& line : lines_of(help)) EXPECT_LE(line.size(), 79u) << line;
    // Descriptions continue on lines of their own, indented to their column.
    const std::string continuation = "\n" + std::string(28, ' ');
    // Each pass swaps one newline and its 28 blanks for a single space, so the loop ends, and a
    // wrapped description can then be found as the one string the table holds.
    for (std::size_t at; (at = help.find(continuation)) != std::string::npos;) help.replace(at, continuation.size(), " ");
    for (const OptionSpec& o : OPTION_TABLE) {
        // Rebuilds the left column from the table: an option without a short name gets four
        // blanks, the width of "-q, ", so that the long names line up.
        std::string left = std::string("  ") + (o.short_name ? std::string(o.short_name) + ", " : "    ") + o.long_name;
        if (o.value_name) left += std::string(" ") + o.value_name;
        // The newline in front and the space behind pin the whole entry, so a name that is merely
        // the beginning of a longer one, such as --trace and --trace-all, does not match the wrong
        // line.
        EXPECT_THAT(help, HasSubstr("\n" + left + " ")) << o.long_name;
        EXPECT_THAT(help, HasSubstr(o.help));
    }
}

TEST(AgentFile, OnlyAnAgentSizedFileIsTaken) {
    TempDir dir;
    std::vector<std::uint8_t> agent(AGENT_FILE_SIZE, 0x11);
    // Bytes 268 to 271 hold the load address with the lowest byte first: 00 A0 F7 1F reads as
    // 0x1FF7A000, the value expected in the description below.
    agent[268] = 0x00;
    agent[269] = 0xA0;
    agent[270] = 0xF7;
    agent[271] = 0x1F;
    qz::test::write_bytes(dir / "agent.bin", agent);
    qz::test::write_bytes(dir / "short.bin", std::vector<std::uint8_t>(100));
    // Five bytes too many: the error for this file says only "more than", whereas the short file's
    // error gives its exact size.
    qz::test::write_bytes(dir / "long.bin", std::vector<std::uint8_t>(AGENT_FILE_SIZE + 5));
    fs::create_directory(dir / "folder");

    AgentImage good = load_agent_file((dir / "agent.bin").string());
    EXPECT_EQ(good.error, "");
    EXPECT_EQ(good.bytes, agent);
    EXPECT_THAT(describe_agent(good.bytes), HasSubstr("18624 bytes, CRC 0x"));
    EXPECT_THAT(describe_agent(good.bytes), HasSubstr("load address 0x1FF7A000"));

    // Every refusal comes back as text in the error field. The last two expect the system's own
    // wording for a directory and for a missing file.
    EXPECT_THAT(load_agent_file((dir / "short.bin").string()).error, HasSubstr("100 bytes; an upgrade agent has 18624"));
    EXPECT_THAT(load_agent_file((dir / "long.bin").string()).error, HasSubstr("more than 18624 bytes"));
    EXPECT_THAT(load_agent_file((dir / "folder").string()).error, HasSubstr("Is a directory"));
    EXPECT_THAT(load_agent_file((dir / "none.bin").string()).error, HasSubstr("No such file"));
}

namespace {

// Creates the parent directories and ends the value with a newline, as sysfs attributes do. The
// expected port lines contain no such newline, so the lister has to strip it.
void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

// Takes the link's place first and its target second, the reverse of create_symlink. A relative
// target is stored as written and counts from the directory holding the link, and it need not
// exist.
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
    // The identity files sit on the USB device, two levels above the directory that the tty's
    // device link leads to, so the lister has to climb to find them.
    put(usb / "idVendor", "0403");
    put(usb / "idProduct", "6001");
    put(usb / "manufacturer", "FTDI");
    put(usb / "product", "FT232R USB UART");
    put(usb / "serial", "A50285BI");
    // No bus directory is ever created in this tree, so the driver links dangle. The driver's name
    // has to come from the last part of the link's target, not from opening it.
    link(usb / "1-2:1.0/ttyUSB0/driver", "../../../../../../bus/usb-serial/drivers/ftdi_sio");
    // Counted from tty/ttyUSB0, three steps up reach the interface 1-2:1.0, and ttyUSB0 below it
    // is the usb-serial port that carries the driver link.
    link(usb / "1-2:1.0/ttyUSB0/tty/ttyUSB0/device", "../../../ttyUSB0");
    link(sys / "class/tty/ttyUSB0", "../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0");
    // A CDC-ACM board: the tty sits below the interface; no serial number.
    const fs::path acm = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-3";
    put(acm / "idVendor", "2e8a");
    put(acm / "idProduct", "000a");
    // With no manufacturer and no serial written, the expected line simply leaves those fields
    // out, with no placeholder.
    put(acm / "product", "Board CDC");
    link(acm / "1-3:1.0/driver", "../../../../../../bus/usb/drivers/cdc_acm");
    // Here the device link leads to the interface itself, so the USB device is one level up
    // instead of two.
    link(acm / "1-3:1.0/tty/ttyACM0/device", "../../../1-3:1.0");
    link(sys / "class/tty/ttyACM0", "../../devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/tty/ttyACM0");
    // A real on-board UART, and a legacy placeholder with no hardware (type 0).
    link(sys / "devices/pnp0/00:04/driver", "../../../bus/pnp/drivers/serial");
    put(sys / "devices/pnp0/00:04/tty/ttyS0/type", "4");
    link(sys / "devices/pnp0/00:04/tty/ttyS0/device", "../../../00:04");
    link(sys / "class/tty/ttyS0", "../../devices/pnp0/00:04/tty/ttyS0");
    // This port has a device link like the real one, so the type of 0 is what must keep it out of
    // the list.
    put(sys / "devices/platform/serial8250/tty/ttyS10/type", "0");
    link(sys / "devices/platform/serial8250/tty/ttyS10/device", "../../../serial8250");
    link(sys / "class/tty/ttyS10", "../../devices/platform/serial8250/tty/ttyS10");
    // A UART as newer kernels show it: tty -> serial-core port ("port") -> controller ("ctrl") -> hardware.
    link(sys / "devices/pnp0/00:05/driver", "../../../bus/pnp/drivers/serial");
    // Going up from the tty, the drivers met are port, then ctrl, then serial. The first two
    // belong to the serial-base bus and must be passed over, or ttyS1 would be listed with "driver
    // port".
    link(sys / "devices/pnp0/00:05/00:05:0/driver", "../../../../bus/serial-base/drivers/ctrl");
    link(sys / "devices/pnp0/00:05/00:05:0/00:05:0.0/driver", "../../../../../bus/serial-base/drivers/port");
    put(sys / "devices/pnp0/00:05/00:05:0/00:05:0.0/tty/ttyS1/type", "4");
    link(sys / "devices/pnp0/00:05/00:05:0/00:05:0.0/tty/ttyS1/device", "../../../00:05:0.0");
    link(sys / "class/tty/ttyS1", "../../devices/pnp0/00:05/00:05:0/00:05:0.0/tty/ttyS1");
    // A virtual terminal: no device.
    fs::create_directories(sys / "devices/virtual/tty/tty0");
    // The target has no device entry, which is what keeps tty0 off the list.
    link(sys / "class/tty/tty0", "../../devices/virtual/tty/tty0");
    // Resolves to ttyUSB0 in the fake dev directory, where no such node is created: the match with
    // the port has to work on paths alone.
    link(dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");

    std::vector<std::string> lines;
    for (const PortInfo& p : list_ports_sysfs(sys, dev)) lines.push_back(format_port_line(p));
    const std::string d = dev.string();
    // The order is part of the check: ports come sorted by name, not in the order in which the
    // tree was built. Only the FTDI adapter has a by-id link, so only its line ends with one.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         d + "/ttyACM0  driver cdc_acm  usb 2e8a:000a  Board CDC",
                         d + "/ttyS0  driver serial",
                         d + "/ttyS1  driver serial",
                         d + "/ttyUSB0  driver ftdi_sio  usb 0403:6001  FTDI  FT232R USB UART  serial A50285BI  " + d +
                             "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                     }));
    // A missing sysfs tree means an empty list, not an exception.
    EXPECT_TRUE(list_ports_sysfs(root / "nothing", dev).empty());
}

TEST(PortList, NumbersCompareAsNumbers) {
    EXPECT_TRUE(port_name_less("COM2", "COM10"));
    EXPECT_TRUE(port_name_less("/dev/ttyS2", "/dev/ttyS10"));
    // A name is not less than itself, which a comparison must guarantee before it can be used with
    // std::sort.
    EXPECT_FALSE(port_name_less("COM10", "COM10"));
    EXPECT_TRUE(port_name_less("/dev/ttyACM0", "/dev/ttyS0"));
}

// ---- the line monitor, the trace and the console of several ports ----

#include "common/crc16.h"
#include "flasher/frame.h"
#include "flasher/line_monitor.h"
#include "flasher/protocol.h"
#include "flasher/station.h"
#include "flasher/trace.h"

namespace {

// Writes frames and skipped runs into one list, so a test checks their order relative to each
// other as well as their content. Of a payload only the size is kept.
struct Recorder final : FrameDecoder::Sink {
    std::vector<std::string> events;
    void frame(const DecodedFrame& f) override {
        events.push_back(command_name(f.cmd) + (f.good ? " ok " : " BAD ") + std::to_string(f.payload.size()));
    }
    void skipped(std::span<const std::uint8_t> shown, std::size_t count) override {
        events.push_back("skipped " + std::to_string(count) + ": " + hex_bytes(shown, 8, count));
    }
};

// Builds the bytes with the program's own encoder, so the decoder is tested against what is really
// sent. The length is narrowed to 16 bits, so a payload must stay below 65536 bytes.
std::vector<std::uint8_t> wire(std::uint8_t type, std::uint8_t cmd, std::uint8_t flag, std::vector<std::uint8_t> payload) {
    frame_t f = frame_build(type, cmd, flag, payload.data(), static_cast<std::uint16_t>(payload.size()));
    return frame_encode(f);
}

}  // namespace

TEST(FrameDecoder, FramesNoiseAndBadFramesInAnyPieces) {
    // The simulator's noise burst (a false start swallowing the real frame's
    // start), a copy with a broken CRC, then the frame; then a long data frame.
    std::vector<std::uint8_t> bytes = {0x11, 0xA5, 0x22, 0xA5, 0x0F, 0x03, 0x00};
    std::vector<std::uint8_t> good = wire(0xA2, 0x83, 0, {});
    std::vector<std::uint8_t> broken = good;
    // XOR with a value other than zero is certain to change the byte, whatever the CRC happens to
    // be.
    broken[7] ^= 0x5A;
    bytes.insert(bytes.end(), broken.begin(), broken.end());
    bytes.insert(bytes.end(), good.begin(), good.end());
    // 1028 bytes is exactly the limit given to the decoder below, so this also checks that the
    // limit itself is allowed.
    std::vector<std::uint8_t> data = wire(0xA2, 0x08, 0, std::vector<std::uint8_t>(1028, 0x33));
    bytes.insert(bytes.end(), data.begin(), data.end());

    // The same bytes in pieces of 1, 4, 7 and all at once must give the same events, wherever a
    // cut falls inside a header or a payload. The last piece is shortened to what remains.
    for (std::size_t piece : {std::size_t{1}, std::size_t{4}, std::size_t{7}, bytes.size()}) {
        FrameDecoder decoder(1028);
        Recorder r;
        for (std::size_t i = 0; i < bytes.size(); i += piece)
            decoder.feed(std::span<const std::uint8_t>(bytes).subspan(i, std::min(piece, bytes.size() - i)), r);
        // After a bad frame the search goes on inside the bytes it claimed. Otherwise the broken
        // copy, whose start lies in the false frame's payload, would not be reported as a frame of
        // its own.
        EXPECT_EQ(r.events, (std::vector<std::string>{
                                "skipped 3: 11 A5 22",
                                "0x0F BAD 3",  // the false start: its end byte is wrong
                                "CMD_HANDSHAKE BAD 0",
                                "CMD_HANDSHAKE ok 0",
                                "CMD_DATA ok 1028",
                            }))
            << "pieces of " << piece;
        EXPECT_EQ(decoder.held(), 0u);
    }
    // A false start claiming more than follows hides the frame behind it
    // until the line is quiet, as for the receiver.
    {
        FrameDecoder decoder(1024);
        Recorder r;
        // The length 00 04 is 0x0400 = 1024, just within this decoder's limit, so the header is
        // believed and the decoder waits for bytes that do not come.
        std::vector<std::uint8_t> hidden = {0x42, 0xA5, 0x0F, 0x00, 0x04};
        hidden.insert(hidden.end(), good.begin(), good.end());
        decoder.feed(hidden, r);
        EXPECT_TRUE(r.events.empty());
        // A quiet line ends the wait: the false start is given up as skipped, and the bytes held
        // behind it are searched again, which brings out the handshake.
        decoder.quiet(r);
        EXPECT_EQ(r.events, (std::vector<std::string>{"skipped 5: 42 A5 0F 00 04", "CMD_HANDSHAKE ok 0"}));
        EXPECT_EQ(decoder.held(), 0u);
    }
    // What a receive gave up on is reported when it is dropped.
    FrameDecoder decoder(1024);
    Recorder r;
    // The header asks for 0x0020 = 32 bytes and one has come. The vector is gone after this
    // statement, so the decoder must have its own copy of the bytes for drop to report them.
    decoder.feed(std::vector<std::uint8_t>{0xA5, 0x0F, 0x20, 0x00, 0x01}, r);
    EXPECT_TRUE(r.events.empty());
    decoder.drop(r);
    EXPECT_EQ(r.events, std::vector<std::string>{"skipped 5: A5 0F 20 00 01"});
}

TEST(Trace, OneLinePerEventWithPayloadCut) {
    TempDir dir;
    std::string error;
    auto file = TraceFile::create((dir / "trace.txt").string(), error);
    ASSERT_TRUE(file) << error;
    std::vector<std::uint8_t> payload(100);
    // Each byte equals its index, so the end of a traced line tells where it was cut: 3F is byte
    // 63, hence 64 bytes shown, and 63 is byte 99, the last of the whole payload.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
    {
        // The second argument goes in front of each line and the third turns off the cutting of
        // payloads.
        TraceWriter cut(*file, "", false);
        cut.event(0, "open /dev/ttyUSB0 at 115200 baud");
        cut.frame(12.5, Direction::sent, DecodedFrame{0xA0, CMD_SET_BAUDRATE, 1, std::span(payload).first(4), true});
        cut.frame(13.25, Direction::received, DecodedFrame{0xA2, CMD_DATA, 0, payload, false});
        cut.skipped(14, Direction::received, std::span(payload).first(3), 3);
        // Without this the order in the file would hang on the destructors, and those run in
        // reverse, the COM4 writer first.
        cut.flush();  // each writer hands its lines over in pieces
        TraceWriter whole(*file, "COM4  ", true);
        whole.frame(15, Direction::received, DecodedFrame{0xA2, CMD_DATA, 0, payload, true});
    }
    // The file object is still alive while the text is read back, so its buffer has to be emptied
    // first.
    file->flush();
    const std::string text = qz::test::read_text(dir / "trace.txt");
    std::vector<std::string> lines;
    for (std::size_t s = 0, e; (e = text.find('\n', s)) != std::string::npos; s = e + 1) lines.push_back(text.substr(s, e - s));
    // Fatal, because the checks below index the lines directly.
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_EQ(lines[0], "      0.000  -  open /dev/ttyUSB0 at 115200 baud");
    EXPECT_EQ(lines[1], "     12.500  >  A0/1  CMD_SET_BAUDRATE  len 4  crc ok  00 01 02 03");
    EXPECT_THAT(lines[2], ::testing::StartsWith("     13.250  <  A2/0  CMD_DATA  len 100  crc BAD  00 01 02"));
    EXPECT_THAT(lines[2], ::testing::EndsWith(" 3E 3F ... (100 bytes)"));
    EXPECT_EQ(lines[3], "     14.000  <  skipped 3 bytes  00 01 02");
    EXPECT_THAT(lines[4], ::testing::StartsWith("COM4       15.000  <  A2/0  CMD_DATA  len 100  crc ok  00 01"));
    EXPECT_THAT(lines[4], ::testing::EndsWith(" 62 63"));
}

TEST(Station, PrefixedLinesDropOverwrittenProgress) {
    StringConsole target;
    std::mutex lock;
    {
        // The inner scope matters: the last print has no newline, and its line reaches the target
        // only when the console is destroyed.
        PrefixedConsole c(target, lock, "COM3: ");
        c.print("\r\n>>> INFO: Device ready !!!");
        c.print("\r\nstart write data, progress: %d", 0);
        // A carriage return starts the line over, so 0 and 40 % are replaced in the buffer and
        // just the 100 % is left when the newline arrives. The \r\n that opens a message ends the
        // previous line and yields no blank one.
        c.print("\rstart write data, progress: %.2f%%", 40.0);
        c.print("\rstart write data, progress: %.2f %%", 100.0);
        c.print("\nwrite partition done\n");
        c.print("error:%d\n", 5);
        c.print("\r\n>>> INFO: Reset device success !");
    }
    EXPECT_EQ(target.text(),
              "COM3: >>> INFO: Device ready !!!\n"
              "COM3: start write data, progress: 100.00 %\n"
              "COM3: write partition done\n"
              "COM3: error:5\n"
              "COM3: >>> INFO: Reset device success !\n");
}

TEST(Station, EveryPortRunsAndTheFirstFailureInOrderDecides) {
    StringConsole out, err;
    // Atomic because the ports run at the same time and all of them call the lambda.
    std::atomic<int> calls{0};
    StationConfig config;
    config.ports = {"A", "B", "C", "D"};
    auto run = [&](const std::string& port, Console& o, Console&, unsigned) {
        ++calls;
        o.print("\r\n>>> INFO: on %s", port.c_str());
        RunOutcome r;
        // B and D both fail. The station's status is 8 because B comes first in the configured
        // order, whichever of the two finished first.
        r.status = port == "B" ? 8 : port == "D" ? 12 : 0;
        r.seconds = 1;
        if (r.status == 0) r.code_bytes_per_s = 80000;
        return r;
    };
    std::vector<PortSummary> s = run_station(config, run, out, err);
    EXPECT_EQ(calls, 4);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(station_status(s), 8);
    EXPECT_THAT(out.text(), HasSubstr("C: >>> INFO: on C\n"));
    const std::string table = summary_table(s);
    // The regular expressions allow any number of blanks between columns, so widths may change.
    // The columns are passed, failed, status, time and rate, and B, which sets no rate, shows a
    // dash.
    EXPECT_THAT(table, ::testing::ContainsRegex("\nA +ok +1 +0 +0 +1.00 s +80.0 kB/s  upgrade done and the reset"));
    EXPECT_THAT(table, ::testing::ContainsRegex("\nB +FAILED +0 +1 +8 +1.00 s +-  the partition table was not read"));
    EXPECT_THAT(table, HasSubstr("80.0 kB/s"));

    // With repeat each port goes on until told to stop; a stop while waiting is not counted.
    std::atomic<int> runs{0};
    config.ports = {"A", "B"};
    config.repeat = true;
    // Read by the station while other slots are still counting, so one slot may have begun a
    // seventh run when the sixth makes this true.
    config.stop_requested = [&] { return runs >= 6; };
    auto again = [&](const std::string& port, Console&, Console&, unsigned) {
        RunOutcome r;
        // The number is taken from the increment itself, so no two runs share one. Reading the
        // counter separately could give both slots the same value.
        int n = ++runs;
        r.status = (port == "B" && n % 2) ? 4 : 0;
        // Runs beyond the sixth stand for a wait that was stopped. Leaving them uncounted makes
        // the total exactly 6, although how the six divide between A and B varies from run to run.
        r.counted = n <= 6;
        return r;
    };
    s = run_station(config, again, out, err);
    EXPECT_EQ(s[0].passed + s[0].failed + s[1].passed + s[1].failed, 6u);
}

TEST(Station, APortAwayBetweenBoardsIsRetriedNotCounted) {
    // The adapter is unplugged after the first board and back for the second.
    StringConsole out, err;
    StationConfig config;
    config.ports = {"A"};
    config.repeat = true;
    std::vector<unsigned> runs;
    config.stop_requested = [&] { return runs.size() >= 4; };
    auto run = [&](const std::string&, Console&, Console&, unsigned n) {
        runs.push_back(n);
        RunOutcome r;
        // The second and third attempts find no port. A default outcome, returned by the first and
        // the fourth, counts as a passed board.
        if (runs.size() == 2 || runs.size() == 3) {
            r.status = 69;
            r.port_trouble = true;
            r.counted = false;
        }
        return r;
    };
    std::vector<PortSummary> s = run_station(config, run, out, err);
    // The run number goes up on every attempt, counted or not. Attempts 0 and 3 make the two
    // passed boards, and 1 and 2 add nothing to the failures despite their status of 69.
    EXPECT_EQ(runs, (std::vector<unsigned>{0, 1, 2, 3}));
    EXPECT_EQ(s[0].passed, 2u);
    EXPECT_EQ(s[0].failed, 0u);
}
