// qzflash's bench and production-line features end to end against qzdevice:
// the trace against what the device itself received, the timings and notes
// on standard error (standard output unchanged), the read-only table check,
// --wait, --agent, several devices at once with one faulty, and --repeat.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "common/crc16.h"
#include "common/sha256.h"
#include "flash_bench.h"
#include "flasher/line_monitor.h"
#include "support/device_process.h"
#include "support/flasher_process.h"
#include "support/process.h"
#include "support/sample_flash.h"
#include "support/temp_dir.h"

using qz::test::program_path;
using qz::test::QzDevice;
using qz::test::run_process;
using qz::test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using Bytes = std::vector<std::uint8_t>;

namespace {

// 8 MiB, or 8388608 bytes. untouched() pads to this length and user_code_written() demands exactly
// it, so a saved flash of any other length fails both checks.
constexpr std::size_t kFlashSize = 8u * 1024 * 1024;

// Splits as getline does: "a\nb\n" and "a\nb" both give two lines, and an empty text gives none. A
// missing last newline therefore goes unnoticed here, which is why log_lines() tests for it
// separately. A carriage return stays on its line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One test's bench: dir, flash and code come from the base, and qzflash() runs in dir, so names
// such as "user.bin" or "trace.txt" in the arguments are files of this bench and can be read back
// through b.dir.
struct Bench : qz::test::FlashBench {
    using FlashBench::FlashBench;
    // The start image filled up to the chip's size with 0xFF, the value of erased flash. Comparing
    // a saved flash with this proves that nothing was written, padding included.
    Bytes untouched() const {
        Bytes f = flash;
        f.resize(kFlashSize, 0xFF);
        return f;
    }
    // A device on <dir>/<name>, saving to <name>.saved.
    std::unique_ptr<QzDevice> device(const std::string& name, std::vector<std::string> extra = {}) {
        // The saved file's name holds for a device that plays one board. With --devices the tests
        // below find name-1.saved, name-2.saved and so on, so they read those paths themselves
        // instead of calling saved().
        return std::make_unique<QzDevice>(dir.path(), name, qz::test::bench_device_args(dir, name + ".saved", extra));
    }
    Bytes saved(const std::string& name) const { return qz::test::read_bytes(dir / (name + ".saved")); }
    // Blocks until qzflash ends, so it suits runs that finish by themselves. Tests that must
    // interrupt or kill a running qzflash start a QzFlash object instead.
    qz::test::ProcessResult qzflash(const std::vector<std::string>& args, int timeout = 60) const {
        return run_process(program_path("qzflash"), args, dir.path(), timeout);
    }
};

// The length is compared first, so a short or empty file gives false before std::equal could read
// past its end. Only the code's own bytes from 0x4000 on are compared; the table and the other
// partitions are not looked at.
bool user_code_written(const Bytes& saved, const Bytes& code) {
    return saved.size() == kFlashSize && std::equal(code.begin(), code.end(), saved.begin() + 0x4000);
}

}  // namespace

// Sets two independent accounts of one run side by side: the frames the device recorded and the
// frames qzflash traced as sent. Both are reduced to "name length" strings and compared as lists.
// The device's exit is awaited first, so that its record is complete when it is read.
TEST(Trace, MatchesWhatTheDeviceReceived) {
    Bench b;
    auto device = b.device("tty", {"--record", (b.dir / "record.txt").string(), "--exit-after-reset", "--noise"});
    auto r = b.qzflash({"user.bin", device->link(), "--trace", "trace.txt"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(device->wait(), 0) << device->log();

    // The device's record: "cmd=0x83 type=0xA1 flag=0 len=0", one per frame it took.
    std::vector<std::string> received;
    for (const std::string& line : lines_of(qz::test::read_text(b.dir / "record.txt"))) {
        unsigned cmd = 0, type = 0, flag = 0;
        std::size_t len = 0;
        // Four conversions prove the line's form, but type and flag are not carried on: the
        // comparison rests on the command's name and the length.
        ASSERT_EQ(std::sscanf(line.c_str(), "cmd=0x%X type=0x%X flag=%u len=%zu", &cmd, &type, &flag, &len), 4) << line;
        received.push_back(qz::flash::command_name(static_cast<std::uint8_t>(cmd)) + " " + std::to_string(len));
    }
    // The trace's sent frames, in order, and what else it tells.
    std::vector<std::string> sent;
    // Counts the other kinds of trace line by a label. Looking up a label that was not met gives
    // 0, so the checks at the end need no test for presence.
    std::map<std::string, int> seen;
    // Time with three decimals, ">" for a sent frame, two hex digits and a flag, the command's
    // name, its length and a good CRC. Groups 3 and 4 give the string to compare: a line with
    // "CMD_DATA  len 1028" becomes "CMD_DATA 1028". A sent frame written in another form is not
    // collected and makes the two lists differ.
    const std::regex frame_line(R"(^ *[0-9]+\.[0-9]{3}  >  ([0-9A-F]{2})/([01])  (\S+)  len ([0-9]+)  crc ok.*)");
    for (const std::string& line : lines_of(qz::test::read_text(b.dir / "trace.txt"))) {
        std::smatch m;
        if (std::regex_match(line, m, frame_line)) sent.push_back(m[3].str() + " " + m[4].str());
        if (line.find("  <  A2/0  CMD_HANDSHAKE  len 0  crc ok") != std::string::npos) ++seen["handshake reply"];
        if (line.find("  <  skipped ") != std::string::npos) ++seen["skipped"];
        if (line.find("  -  open " + device->link() + " at 115200 baud") != std::string::npos) ++seen["open"];
        if (line.find("(speed change from 115200)") != std::string::npos) ++seen["speed change"];
    }
    // Guards the comparison below, which two empty lists would pass.
    EXPECT_GT(sent.size(), 30u);
    // Vector equality also covers the order and the count, so a lost, doubled or swapped frame
    // shows up here.
    EXPECT_EQ(sent, received);
    // One handshake reply as a rule; on a loaded machine a reply that comes
    // after the 100 ms budget meets a second handshake, which is answered too.
    EXPECT_GE(seen["handshake reply"], 1);
    EXPECT_GT(seen["skipped"], 10);  // the noise before every frame
    EXPECT_EQ(seen["open"], 1);
    // The text searched for matches changes away from 115200. Two of them mean that the link came
    // back to 115200 in between, and that return is not counted. Together with the single open
    // line, this shows the speeds changing on a port that stays open.
    EXPECT_EQ(seen["speed change"], 2);
}

TEST(Trace, ShowsWhyAnUpgradeFailed) {
    // The device stops answering the user code's data: the trace ends with
    // resends and receives that came back empty.
    Bench b;
    auto device = b.device("tty", {"--silence-after-request", "25", "--silence-count", "9"});
    // The run has to sit through receives of 5000 ms that bring nothing, so it gets 90 s instead
    // of the default 60.
    auto r = b.qzflash({"-q", "--trace-all", "trace.txt", "user.bin", device->link()}, 90);
    EXPECT_NE(r.status, 0);
    const std::string trace = qz::test::read_text(b.dir / "trace.txt");
    EXPECT_THAT(trace, HasSubstr("  -  receive ended empty after 5000 ms\n"));
    EXPECT_THAT(trace, HasSubstr("  -  resend of the answer at offset 0x"));
    // --trace-all: a data answer is shown whole (1028 bytes, no "...").
    EXPECT_THAT(trace, ::testing::ContainsRegex("CMD_DATA  len 1028  crc ok  ([0-9A-F]{2} ){1027}[0-9A-F]{2}\n"));
}

// Flashes twice with the same file, once plainly and once with -q and a trace, and compares the
// two outputs. Each run has its own device, since --exit-after-reset ends the first one when its
// board is done.
TEST(Notes, TimingsOnStandardErrorAndStandardOutputUnchanged) {
    Bench b;
    auto plain_device = b.device("plain", {"--exit-after-reset"});
    auto plain = b.qzflash({"user.bin", plain_device->link()});
    ASSERT_EQ(plain.status, 0) << plain.out;
    auto quiet_device = b.device("quiet", {"--exit-after-reset"});
    auto quiet = b.qzflash({"-q", "--trace", "t.txt", "user.bin", quiet_device->link()});
    ASSERT_EQ(quiet.status, 0) << quiet.out;

    // The same bytes on standard output, the port's name aside.
    std::string a = plain.out, c = quiet.out;
    // Replaces the two link names in place, through the pointers to a and c. Each search starts
    // again from the beginning and finishes because "PORT" does not contain the link's path.
    for (auto [text, name] : {std::pair{&a, plain_device->link()}, std::pair{&c, quiet_device->link()}})
        for (std::size_t at; (at = text->find(name)) != std::string::npos;) text->replace(at, name.size(), "PORT");
    EXPECT_EQ(a, c);
    EXPECT_THAT(plain.out, Not(HasSubstr("kB/s")));

    // The addresses and byte counts are fixed by the built-in agent and the test files, so they
    // are spelled out. Seconds and rate vary from run to run, so just their form is checked: two
    // decimals and one.
    const std::regex transfer(R"(qzflash: (agent 0x1FF7A000: 18624|partition table 0x2000: 278|user code 0x4000: 10000) bytes in [0-9]+\.[0-9]{2} s \([0-9]+\.[0-9] kB/s\))");
    int transfers = 0;
    for (const std::string& line : lines_of(plain.err)) transfers += std::regex_match(line, transfer);
    EXPECT_EQ(transfers, 3) << plain.err;
    EXPECT_THAT(plain.err, ::testing::ContainsRegex(
                               "qzflash: total [0-9.]+ s: waiting for the reset [0-9.]+ s, agent [0-9.]+ s, "
                               "table [0-9.]+ s, user code [0-9.]+ s\n"));
    // The built-in agent brings this note. The test with --agent below checks that it is gone when
    // the agent comes from a file.
    EXPECT_THAT(plain.err, HasSubstr("placeholder"));
    // With -q not even the placeholder note is left, and the trace goes to its own file, so the
    // stream must be empty.
    EXPECT_EQ(quiet.err, "");
}

// Gets the table by two routes, from the device with --read-table and from the image with qzkit
// inspect, cuts the table block out of each output and compares them line by line.
TEST(ReadTable, PrintsTheTableAndLeavesTheFlashAlone) {
    Bench b;
    auto device = b.device("tty", {"--exit-after-reset"});
    auto r = b.qzflash({"--read-table", device->link()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(device->wait(), 0) << device->log();  // it confirmed the reset and stopped
    EXPECT_TRUE(b.saved("tty") == b.untouched());
    EXPECT_THAT(device->log(), Not(HasSubstr("flash transfer")));

    // The table in the same words as qzkit inspect gives for the image the device started from.
    auto inspect = run_process(program_path("qzkit"), {"inspect", "flash.bin"}, b.dir.path(), 30);
    // (It exits 1 here: the test image's partitions hold no contents matching their CRC fields.)
    ASSERT_THAT(inspect.out, HasSubstr("  partition table at 0x00002000:\n")) << inspect.err;
    std::vector<std::string> from_image, from_device;
    bool in = false;
    // Collecting starts after the heading and ends at the first line indented by less than four
    // spaces, so whatever inspect prints after the table stays out.
    for (const std::string& line : lines_of(inspect.out)) {
        if (line.rfind("  partition table at ", 0) == 0) {
            in = true;
            continue;
        }
        if (in && line.rfind("    ", 0) != 0) break;
        // inspect indents the table by four spaces and qzflash by two, so two are cut off here.
        // The check above guarantees at least four characters, so substr cannot throw.
        if (in) from_image.push_back(line.substr(2));
    }
    in = false;
    // Taken by value, since a carriage return at the end is removed from the line before it is
    // compared; the lines from inspect are taken as they are.
    for (std::string line : lines_of(r.out)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "partition table:") {
            in = true;
            continue;
        }
        if (in && line.rfind("  ", 0) != 0) break;
        if (in) from_device.push_back(line);
    }
    // Two empty blocks would be equal as well, so a missing heading must fail here.
    EXPECT_GT(from_device.size(), 20u) << r.out;
    EXPECT_EQ(from_device, from_image);
    // The comparison would still pass if both programs printed the same wrong table, so a few
    // known values of the sample record are pinned as text.
    for (const char* text : {"HWName                   demo-board", "checksum form            status-neutral",
                             "user_code1         100  0x00004000"})
        EXPECT_THAT(r.out, HasSubstr(text));
}

// The device ignores command 0x83 and so gives no sign of life. The run must end by itself soon
// after the half second it was given.
TEST(Wait, GivesUpOnADeviceThatNeverAnswers) {
    Bench b;
    auto device = b.device("tty", {"--ignore", "0x83"});
    auto start = std::chrono::steady_clock::now();
    auto r = b.qzflash({"user.bin", device->link(), "--wait", "0.5"});
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 15) << r.out << r.err;
    // Much wider than the 0.5 s asked for, so that a slow machine does not fail the test, yet
    // tight enough to catch a wait that does not end.
    EXPECT_LT(took, 10);
    EXPECT_THAT(r.out, HasSubstr("no answer from the device after waiting 0.5 s"));
    // No reset took place, so the device is still running and has to be stopped before its saved
    // flash is read.
    EXPECT_EQ(device->stop(), 0);
    EXPECT_TRUE(b.saved("tty") == b.untouched());
}

TEST(AgentFile, CheckedBeforeAnyPortAndUsedInsteadOfTheBuiltIn) {
    Bench b;
    qz::test::write_bytes(b.dir / "short-agent.bin", Bytes(1000, 0));
    // Refused before the port is looked at: a port that does not exist is never named.
    auto refused = b.qzflash({"user.bin", (b.dir / "no-such-tty").string(), "--agent", "short-agent.bin"});
    EXPECT_EQ(refused.status, 66);
    EXPECT_THAT(refused.err, HasSubstr("short-agent.bin: 1000 bytes; an upgrade agent has 18624"));
    EXPECT_EQ(refused.out, "");

    // Our placeholder, given as a file: flashes, and no placeholder note.
    std::filesystem::copy_file(std::filesystem::path(QZ_SOURCE_DIR) / "flasher/agent/placeholder_agent.bin",
                               b.dir / "agent.bin");
    auto device = b.device("tty", {"--exit-after-reset"});
    // Here the options stand before the file and the port, in the call above they stand after
    // them: both orders have to work.
    auto r = b.qzflash({"--agent", "agent.bin", "user.bin", device->link()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.err, Not(HasSubstr("placeholder")));
    EXPECT_EQ(device->wait(), 0);
    EXPECT_TRUE(user_code_written(b.saved("tty"), b.code));
}

TEST(CommandLine, HelpVersionPortsAndUsageErrors) {
    Bench b;
    auto help = b.qzflash({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--list-ports", "--trace FILE", "--wait SECONDS", "--read-table", "--repeat",
                               "--ports P1,P2,...", "--agent FILE", "-q, --quiet", "-V, --version"})
        EXPECT_THAT(help.out, HasSubstr(option));
    auto version = b.qzflash({"-V"});
    EXPECT_EQ(version.status, 0);
    // The anchors stand for the start and end of the whole text, not of a line, so the version
    // output must be these two lines and nothing more.
    EXPECT_THAT(version.out, ::testing::ContainsRegex("^qzflash [0-9.]+\nupgrade agent: built-in placeholder "
                                                      "\\(placeholder_agent.bin\\), 18624 bytes, CRC 0x[0-9A-F]{4}, "
                                                      "load address 0x1FF7A000\n$"));
    // Which ports exist depends on the machine, so only the status is checked.
    auto ports = b.qzflash({"--list-ports"});
    EXPECT_EQ(ports.status, 0);
    // An unknown option, an option without its value, and one port too many for --read-table. The
    // first entry spells out its type because a braced list alone gives the loop nothing to deduce
    // it from.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"user.bin", "--bogus"}, {"--wait"}, {"--read-table", "a", "b"}}) {
        auto r = b.qzflash(args);
        EXPECT_EQ(r.status, 64) << args[0];
        EXPECT_THAT(r.err, HasSubstr("usage: qzflash"));
        EXPECT_EQ(r.out, "");
    }
}

// Runs four boards at the same time and checks that the bad one spoils neither the flashing of the
// others nor the shared outputs: one trace, one result line per board and one summary.
TEST(SeveralPorts, FourAtOnceOneFaulty) {
    Bench b;
    std::vector<std::unique_ptr<QzDevice>> devices;
    std::vector<std::string> args = {"user.bin"};
    for (int i = 1; i <= 4; ++i) {
        std::vector<std::string> extra = {"--exit-after-reset"};
        // Replaces --exit-after-reset instead of adding to it: this board is refused at its table
        // and is not reset, so the test ends its device with stop() and the others with wait().
        if (i == 3) extra = {"--bad-table-checksum"};
        devices.push_back(b.device("tty" + std::to_string(i), extra));
        args.push_back("--port");
        args.push_back(devices.back()->link());
    }
    args.push_back("--trace");
    args.push_back("trace.txt");
    auto r = b.qzflash(args);
    // The run takes the failed board's status although three boards passed.
    EXPECT_EQ(r.status, 8) << r.out << r.err;
    // One trace for all: every line starts with its port, and each port's handshake is there.
    std::map<std::string, int> handshakes;
    for (const std::string& line : lines_of(qz::test::read_text(b.dir / "trace.txt"))) {
        // The port is everything before the first double space. A line without its port in front
        // would give some other text here and fail the prefix check.
        const std::string port = line.substr(0, line.find("  "));
        EXPECT_THAT(port, ::testing::StartsWith(b.dir.path().string())) << line;
        // An entry comes into being when a port's handshake reply is met, so the map's size counts
        // ports, however many replies each of them sent.
        if (line.find("<  A2/0  CMD_HANDSHAKE") != std::string::npos) ++handshakes[port];
    }
    EXPECT_EQ(handshakes.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const std::string name = "tty" + std::to_string(i + 1);
        // The index starts at 0 and the names at 1, so index 2 is tty3, the faulty device.
        if (i == 2) {
            EXPECT_EQ(devices[i]->stop(), 0);
            EXPECT_TRUE(b.saved(name) == b.untouched());
            EXPECT_THAT(r.out, HasSubstr("FAIL  " + devices[i]->link() + "  board 1  status 8 (the partition table was "
                                         "not read, or its checksum is wrong): >>> ERROR: device partition info "
                                         "checksum failed !!!\n"));
        } else {
            EXPECT_EQ(devices[i]->wait(), 0) << devices[i]->log();
            EXPECT_TRUE(user_code_written(b.saved(name), b.code)) << name;
            EXPECT_THAT(r.out, ::testing::ContainsRegex("PASS  " + devices[i]->link() + "  board 1  [0-9.]+ s\n"));
        }
    }
    // Standard output holds the boards' lines and nothing else.
    EXPECT_EQ(lines_of(r.out).size(), 4u) << r.out;
    // The summary: one row per port, in the order given.
    std::vector<std::string> rows;
    // Other messages on standard error may begin with a port too. Those holding ": " are dropped,
    // which leaves the rows of the summary.
    for (const std::string& line : lines_of(r.err))
        if (line.rfind(b.dir.path().string(), 0) == 0 && line.find(": ") == std::string::npos) rows.push_back(line);
    // Must stop the test when it fails, since the loop below indexes four rows.
    ASSERT_EQ(rows.size(), 4u) << r.err;
    for (int i = 0; i < 4; ++i) {
        EXPECT_THAT(rows[i], ::testing::StartsWith(devices[i]->link() + " "));
        // After the state come the boards passed, the boards failed and the status: 0 1 8 for the
        // faulty port, 1 0 0 for the others. Only a port that passed shows a rate.
        if (i == 2)
            EXPECT_THAT(rows[i], ::testing::ContainsRegex("FAILED +0 +1 +8 .*  the partition table was not read"));
        else
            EXPECT_THAT(rows[i], ::testing::ContainsRegex("ok +1 +0 +0 +[0-9.]+ s +[0-9.]+ kB/s  upgrade done"));
    }
}

// qzflash runs in the background here because --repeat has no end of its own: the test follows the
// devices' logs, then interrupts while no board is being flashed.
TEST(SeveralPorts, RepeatServesThreeDevicesPerPort) {
    Bench b;
    auto one = b.device("tty1", {"--devices", "3"});
    auto two = b.device("tty2", {"--devices", "3"});
    qz::test::QzFlash flasher(b.dir.path(), {"--repeat", "--ports", one->link() + "," + two->link(), "user.bin", "-q"});
    // Up to 3000 rounds of 20 ms, so about a minute. Running out of rounds is no failure in
    // itself; the checks on the saved files and the summary below then report what is missing.
    for (int i = 0; i < 3000; ++i) {
        if (one->log().find("all 3 devices served") != std::string::npos &&
            two->log().find("all 3 devices served") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Both stations now wait for a fourth board: Ctrl-C ends the run.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Status 0, since the interrupt came between boards. The next test has the other case, where
    // it cuts a board and the status is 130.
    EXPECT_EQ(flasher.interrupt(), 0) << flasher.err();
    EXPECT_EQ(one->stop(), 0) << one->log();
    EXPECT_EQ(two->stop(), 0) << two->log();
    for (const char* name : {"tty1", "tty2"})
        for (int k = 1; k <= 3; ++k) {
            Bytes saved = qz::test::read_bytes(b.dir / (std::string(name) + "-" + std::to_string(k) + ".saved"));
            EXPECT_TRUE(user_code_written(saved, b.code)) << name << " " << k;
        }
    const std::string err = flasher.err();
    EXPECT_THAT(err, ::testing::ContainsRegex("tty1 +ok +3 +0 +0 .*  upgrade done"));
    EXPECT_THAT(err, ::testing::ContainsRegex("tty2 +ok +3 +0 +0 .*  upgrade done"));
    // Three PASS lines per slot; the slots waiting for a fourth board end quietly.
    EXPECT_THAT(flasher.out(), ::testing::ContainsRegex("PASS  " + one->link() + "  board 3  [0-9.]+ s\n"));
    // Two ports with three boards each make six lines, so a slot interrupted while waiting must
    // not add one.
    EXPECT_EQ(lines_of(flasher.out()).size(), 6u) << flasher.out();
    EXPECT_THAT(err, Not(HasSubstr("interrupted")));
    EXPECT_THAT(err, HasSubstr("qzflash: stopped between boards: no board was cut\n"));
}

// One slot is caught in the middle of a board while the other has none, so the result must name
// the busy port alone.
TEST(SeveralPorts, CtrlCDuringABoardSaysWhatItHolds) {
    // The device stops answering in the middle of the user code; Ctrl-C then cuts that board.
    Bench b;
    auto busy = b.device("tty1", {"--silence-after-request", "25", "--silence-count", "9"});
    auto idle = b.device("tty2", {"--ignore", "0x83"});
    qz::test::QzFlash flasher(b.dir.path(), {"--repeat", "--ports", busy->link() + "," + idle->link(), "user.bin"});
    // The table is written (its timing line is out); the user code's 25th data request goes unanswered.
    for (int i = 0; i < 1000 && flasher.err().find("partition table 0x2000") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Leaves time to get from the table to the unanswered request. The moment need not be exact: a
    // receive without an answer lasts 5000 ms, as the trace test above shows, so the interrupt
    // still falls within the user code.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(flasher.interrupt(), 130) << flasher.err();
    // Compared whole, not searched: the idle slot had no board and must not print a line.
    EXPECT_EQ(flasher.out(), "FAIL  " + busy->link() +
                                 "  board 1  status 130 (interrupted (Ctrl-C or termination)): >>> ERROR: upgrade "
                                 "interrupted: the device's user code is incomplete; run qzflash again, the agent "
                                 "will load as before\n");
    EXPECT_THAT(flasher.err(), HasSubstr("qzflash: stopped: a board was cut on " + busy->link()));
}

namespace {

// The log's lines, each checked to be one whole JSON object.
std::vector<nlohmann::json> log_lines(const std::filesystem::path& log) {
    // An empty log is accepted, since a run can be killed before its first board is done. A log
    // with text must end in a newline; without one, its last line was cut while being written.
    const std::string text = qz::test::read_text(log);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is cut";
    std::vector<nlohmann::json> lines;
    for (const std::string& line : lines_of(text)) {
        // The last argument turns exceptions off: a broken line comes back as a discarded value,
        // is reported with its text and left out, and the lines after it are still checked.
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "torn line: " << line;
        if (!j.is_discarded()) lines.push_back(std::move(j));
    }
    return lines;
}

}  // namespace

TEST(Log, OneLinePerBoardAndTheReportOverIt) {
    Bench b;
    auto good = b.device("tty1", {"--exit-after-reset"});
    auto bad = b.device("tty2", {"--bad-table-checksum"});
    auto r = b.qzflash({"-q", "user.bin", "--port", good->link(), "--port", bad->link(), "--log", "station.log"});
    EXPECT_EQ(r.status, 8) << r.out << r.err;
    EXPECT_EQ(good->wait(), 0);
    const std::vector<nlohmann::json> lines = log_lines(b.dir / "station.log");
    ASSERT_EQ(lines.size(), 2u);
    for (const nlohmann::json& j : lines) {
        // The boards run at the same time and either may be logged first, so each line is
        // recognised by its port, not by its position.
        const bool passed = j["slot"]["port"] == good->link();
        EXPECT_EQ(j["slot"]["device"], passed ? good->link() : bad->link());
        EXPECT_EQ(j["result"]["status"], passed ? 0 : 8);
        EXPECT_EQ(j["result"]["message"], passed ? ">>> INFO: \xE5\x8D\x87\xE7\xBA\xA7\xE5\xAE\x8C\xE6\x88\x90\xEF\xBC\x8C"
                                                 : ">>> ERROR: device partition info checksum failed !!!");
        EXPECT_EQ(j["user_code"]["size"], b.code.size());
        EXPECT_EQ(j["user_code"]["crc16"], qz::crc16_xmodem(b.code.data(), b.code.size()));
        EXPECT_EQ(j["user_code"]["sha256"], qz::sha256_hex(b.code));
        // Holds for both lines: the board refused for its table's checksum still logs the
        // partitions that were read from it.
        EXPECT_EQ(j["partitions_read"][0]["address"], 0x4000);
        // Only the board that got as far as the table write has its user_code1 as written.
        if (passed) {
            EXPECT_EQ(j["user_code1_written"]["size"], b.code.size());
            EXPECT_EQ(j["user_code1_written"]["crc"], qz::crc16_xmodem(b.code.data(), b.code.size()));
        } else {
            EXPECT_TRUE(j["user_code1_written"].is_null());
        }
        EXPECT_GT(j["seconds"]["total"].get<double>(), 0);
    }
    // A second run appends.
    auto again = b.device("tty3", {"--exit-after-reset"});
    ASSERT_EQ(b.qzflash({"-q", "user.bin", again->link(), "--log", "station.log"}).status, 0);
    EXPECT_EQ(log_lines(b.dir / "station.log").size(), 3u);

    // Three ports served one board each over the two runs. Two passes out of three are 66.67 %,
    // which the report rounds to 66.7.
    auto report = b.qzflash({"--report", "station.log"});
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_THAT(report.out, HasSubstr("boards 3  passed 2  failed 1  yield 66.7 %\n"));
    EXPECT_THAT(report.out, HasSubstr("       1  status 8    the partition table was not read, or its checksum is wrong\n"));
    auto json = b.qzflash({"--report", "--json", "station.log"});
    EXPECT_EQ(nlohmann::json::parse(json.out)["slots"].size(), 3u);
    auto missing = b.qzflash({"--report", "no-such.log"});
    EXPECT_EQ(missing.status, 66);
    EXPECT_THAT(missing.err, HasSubstr("--report no-such.log: No such file or directory"));
}

TEST(Log, WholeImageOnSeveralPortsListsEachPartition) {
    // The devices hold the sample flash; the image is that flash with new
    // prompts (and voice's version raised): every board gets voice and the
    // table, and skips the rest, each as its own table says.
    Bench b;
    Bytes image = b.flash;
    qz::Partitions_info_t info = qz::test::sample_record();
    // The product wraps at 256, giving a pattern of its own to voice, so this partition has to be
    // written.
    for (std::size_t i = 0; i < info.voice.size; ++i) image[info.voice.address + i] = static_cast<std::uint8_t>(i * 3);
    info.voice.version = 101;
    // The order matters: the checksum is taken once the new version is in the record, and the
    // record is encoded a second time so that it carries the new checksum. Using the first
    // encoding would put the old checksum into the image.
    info.PartitionTableChecksum = qz::plain_checksum(qz::encode_partitions_info(info));
    const qz::RecordBytes record = qz::encode_partitions_info(info);
    std::copy(record.begin(), record.end(), image.begin() + 0x2000);
    qz::test::write_bytes(b.dir / "image.bin", image);

    auto one = b.device("tty1", {"--exit-after-reset"});
    auto two = b.device("tty2", {"--exit-after-reset"});
    auto r = b.qzflash({"-q", "--image", "image.bin", "--port", one->link(), "--port", two->link(), "--log", "image.log"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(one->wait(), 0);
    EXPECT_EQ(two->wait(), 0);
    for (const char* name : {"tty1", "tty2"}) {
        const Bytes saved = b.saved(name);
        // Starts at the table, so it covers the record, voice and the skipped partitions; what
        // lies below 0x2000 is not compared.
        EXPECT_TRUE(std::equal(image.begin() + 0x2000, image.end(), saved.begin() + 0x2000)) << name;
    }
    const std::vector<nlohmann::json> lines = log_lines(b.dir / "image.log");
    ASSERT_EQ(lines.size(), 2u);
    for (const nlohmann::json& j : lines) {
        // Joins the entries in the order of the log, so the comparison below fixes their sequence
        // too, with the record after the partitions. That makes index 3 voice in the check that
        // follows it.
        std::string actions;
        for (const auto& p : j["partitions_written"])
            actions += p["name"].get<std::string>() + " " + p["action"].get<std::string>() + ", ";
        EXPECT_EQ(actions, "user_code1 skipped, asr_cmd_model skipped, dnn_model skipped, voice written, "
                           "user_file skipped, record written, ");
        EXPECT_EQ(j["partitions_written"][3]["bytes"], info.voice.size);
        EXPECT_EQ(j["user_code"]["file"], "image.bin");
    }
    auto report = b.qzflash({"--report", "image.log"});
    EXPECT_THAT(report.out, ::testing::ContainsRegex("\nvoice +2 +0 +0 +6000\n"));
}

TEST(Log, ALogThatCannotBeOpenedFlashesNothing) {
    Bench b;
    auto device = b.device("tty", {"--exit-after-reset"});
    auto r = b.qzflash({"user.bin", device->link(), "--log", "no-such-folder/station.log"});
    EXPECT_EQ(r.status, 73);
    // An exact match, so not even the placeholder note may come before the refusal: the log is
    // opened ahead of any work with the device.
    EXPECT_EQ(r.err, "qzflash: --log no-such-folder/station.log: No such file or directory\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(device->stop(), 0);
    EXPECT_TRUE(b.saved("tty") == b.untouched());
}

TEST(Log, AWriteThatFailsEndsTheStationAfterTheBoard) {
    // The log may grow by no more than its 2 KiB: the first board's line does not fit.
    Bench b;
    // A log that is already full, its last byte a newline so that it still consists of whole
    // lines.
    Bytes full(2048, 'x');
    full.back() = '\n';
    qz::test::write_bytes(b.dir / "station.log", full);
    auto device = b.device("tty", {"--devices", "3"});
    // Going over the file size limit raises SIGXFSZ, which by default kills the process. Ignoring
    // it is inherited through exec, so the write fails with "File too large" instead and qzflash
    // can report it. exec also puts qzflash in the shell's place, so the status below is its own.
    const std::string command = "trap '' XFSZ; ulimit -f 2; exec '" + program_path("qzflash").string() +
                                "' -q --repeat user.bin '" + device->link() + "' --log station.log";
    auto r = run_process("/bin/sh", {"-c", command}, b.dir.path(), 60);
    // The board itself passed with status 0; the failed log write alone decides the run's status.
    EXPECT_EQ(r.status, 74) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("--log station.log: File too large; the board on " + device->link() +
                                 " (status 0) is not logged\n"));
    EXPECT_THAT(r.err, HasSubstr("qzflash: --log station.log: stopped, since a board's line could not be written\n"));
    EXPECT_EQ(device->stop(), 0);
    // The board was finished; no second board was started.
    EXPECT_TRUE(user_code_written(qz::test::read_bytes(b.dir / "tty-1.saved"), b.code));
    EXPECT_THAT(device->log(), Not(HasSubstr("device 2 stopped (reset)")));
}

// Each round starts three busy slots, kills qzflash without warning and holds the log against the
// devices' own counts. The seed differs from run to run, so the messages give the delay that was
// drawn.
TEST(Log, KilledAtRandomMomentsLeavesOnlyWholeLines) {
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 4; ++round) {
        Bench b;
        std::vector<std::unique_ptr<QzDevice>> devices;
        std::vector<std::string> args = {"-q", "--repeat", "user.bin", "--log", "station.log"};
        for (int i = 1; i <= 3; ++i) {
            devices.push_back(b.device("tty" + std::to_string(i), {"--devices", "20"}));
            args.push_back("--port");
            args.push_back(devices.back()->link());
        }
        qz::test::QzFlash flasher(b.dir.path(), args);
        const int ms = std::uniform_int_distribution<int>(200, 2500)(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        // SIGKILL cannot be caught, so qzflash has no chance to flush or tidy up. The wait after
        // it makes sure the process is gone before the log is read.
        flasher.signal(SIGKILL);
        flasher.wait(10);
        std::map<std::string, unsigned> logged;
        std::set<std::string> seen;
        for (const nlohmann::json& j : log_lines(b.dir / "station.log")) {
            ++logged[j["slot"]["port"]];
            // insert tells whether the line is new; a second identical line is a failure.
            EXPECT_TRUE(seen.insert(j.dump()).second) << "a board logged twice";
            EXPECT_EQ(j["result"]["status"], 0);
        }
        // Each device tells how many boards it finished; the flasher logs a
        // board just after its device confirms the reset, so a slot may lack
        // the one line of a board killed in that moment, and no more.
        for (int i = 0; i < 3; ++i) {
            // Stopped before its log is read, so the count of finished boards no longer changes.
            devices[i]->stop();
            const std::string log = devices[i]->log();
            unsigned finished = 0;
            for (std::size_t at = 0; (at = log.find("stopped (reset)", at)) != std::string::npos; ++at) ++finished;
            const unsigned lines = logged[devices[i]->link()];
            EXPECT_LE(lines, finished) << "killed after " << ms << " ms\n" << log;
            // With three boards finished, two or three lines are right. The 1 is added to the
            // lines because both numbers are unsigned: finished - 1 would wrap round when no board
            // was finished.
            EXPECT_GE(lines + 1, finished) << "killed after " << ms << " ms";
        }
    }
}

namespace {

// A terminal of its own for one command line: a tmux server on a socket of
// its own, so that the test sees the screen a person would.
class Terminal {
public:
    // The session starts detached, 150 columns by 30 rows, wide enough for a slot's line with its
    // failure text. It runs in the bench's folder, so the command finds user.bin there.
    Terminal(const std::filesystem::path& dir, const std::string& command) : socket_((dir / "tmux.sock").string()) {
        run_process("/usr/bin/tmux", {"-S", socket_, "new-session", "-d", "-x", "150", "-y", "30", command}, dir, 20);
    }
    // Ends the server together with the command still running in it. The test declares its
    // Terminal after the bench and the devices, so this happens while the folder with the socket
    // still exists.
    ~Terminal() { run_process("/usr/bin/tmux", {"-S", socket_, "kill-server"}, std::filesystem::current_path(), 20); }
    // What the screen shows; with `escapes`, the colour sequences too.
    std::string screen(bool escapes = false) const {
        std::vector<std::string> args = {"-S", socket_, "capture-pane", "-p", "-t", "0"};
        if (escapes) args.push_back("-e");
        return run_process("/usr/bin/tmux", args, std::filesystem::current_path(), 20).out;
    }
    // Takes tmux key names: "C-c" arrives as Ctrl-C, not as three letters.
    void keys(const std::string& keys) const {
        run_process("/usr/bin/tmux", {"-S", socket_, "send-keys", "-t", "0", keys}, std::filesystem::current_path(), 20);
    }
    // Looks at the screen ten times a second, 300 times by default, and gives false when the text
    // does not appear. Callers assert on the result and print the screen.
    bool wait_for(const std::string& text, int seconds = 30) const {
        for (int i = 0; i < seconds * 10; ++i) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

private:
    std::string socket_;
};

}  // namespace

// Runs the same station twice, with colours and with NO_COLOR set, and reads the screen back as
// text. Without tmux the test is skipped, not failed.
TEST(OperatorScreen, OneLinePerSlotRedrawnInPlaceInARealTerminal) {
    if (!std::filesystem::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed (scripts/install-deps)";
    for (bool colour : {true, false}) {
        Bench b;
        auto one = b.device("tty1", {"--devices", "2"});
        auto two = b.device("tty2", {"--bad-table-checksum"});
        // The status would be lost inside the terminal, so the shell prints it on the screen after
        // qzflash ends. The sleep keeps the session open long enough for that last screen to be
        // read.
        const std::string command = std::string(colour ? "" : "NO_COLOR=1 ") + "TERM=xterm-256color '" +
                                    program_path("qzflash").string() + "' -q --repeat user.bin --ports '" +
                                    one->link() + "," + two->link() + "'; echo \"exit status $?\"; sleep 60";
        Terminal terminal(b.dir.path(), command);
        ASSERT_TRUE(terminal.wait_for("total  3 boards")) << terminal.screen();
        // One snapshot serves all the checks on the layout, since the screen may be redrawn
        // between two captures.
        const std::string shown = terminal.screen();
        const std::vector<std::string> lines = lines_of(shown);
        // The board from the top of the screen: a heading, a line per slot, the total; nothing else
        // (the PASS and FAIL lines and the boards' notes would share its terminal).
        ASSERT_GE(lines.size(), 4u) << shown;
        EXPECT_THAT(lines[0], ::testing::MatchesRegex("slot +state +boards +passed +failed +last *"));
        EXPECT_THAT(lines[1], ::testing::MatchesRegex(".*tty1  PASS +2 +2 +0 +[0-9.]+ s *")) << shown;
        EXPECT_THAT(lines[2], ::testing::MatchesRegex(
                                  ".*tty2  FAIL 8 the partition table was not read, or its checksum is wrong +1 +0 +1 "
                                  "+[0-9.]+ s *"))
            << shown;
        // Two boards on tty1 and one on tty2. Two passes out of three are shown as 66 here, the
        // fraction dropped, where the report gives 66.7.
        EXPECT_THAT(lines[3], ::testing::MatchesRegex("total  3 boards  [0-9]+ boards/hour  yield 66 % *"));
        for (std::size_t i = 4; i < lines.size(); ++i) EXPECT_EQ(lines[i].find_first_not_of(' '), std::string::npos) << shown;
        const std::string escaped = terminal.screen(true);
        // Compared with the flag, so one check serves both rounds: the sequence must be there with
        // colours and absent with NO_COLOR. For red just the end "31m" is searched, which also
        // matches when another attribute comes before the colour.
        EXPECT_EQ(escaped.find("\x1b[32m") != std::string::npos, colour) << "green PASS";
        EXPECT_EQ(escaped.find("31m") != std::string::npos, colour) << "red FAIL";

        // The end of the shift: both slots wait for a board, so nothing was cut
        // (the status is the failed board's).
        terminal.keys("C-c");
        ASSERT_TRUE(terminal.wait_for("exit status 8")) << terminal.screen();
        const std::string end = terminal.screen();
        EXPECT_THAT(end, HasSubstr("qzflash: stopped between boards: no board was cut"));
        EXPECT_THAT(end, Not(HasSubstr("interrupted")));
        EXPECT_THAT(end, Not(HasSubstr("PASS  /")));
    }
}
