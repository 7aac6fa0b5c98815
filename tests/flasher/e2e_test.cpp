// qzflash against qzdevice over a pseudo-terminal, as processes: the happy
// path with the device's saved flash compared byte for byte, each injected
// fault with its message and exit status, and the command line's checks.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "common/crc16.h"
#include "common/partition_table.h"
#include "flasher/exit_status.h"
#include "support/sample_flash.h"
#include "flasher/messages.h"
#include "flasher/transfer.h"
#include "flasher/upgrade.h"
#include "flash_bench.h"
#include "support/device_process.h"
#include "support/flasher_process.h"
#include "support/process.h"
#include "support/temp_dir.h"

using namespace qz::flash;
using qz::test::program_path;
using qz::test::run_process;
using qz::test::TempDir;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

namespace {

// qzdevice on <dir>/tty, starting from flash.bin and saving to saved.bin.
class DeviceProcess : public qz::test::QzDevice {
public:
    // Fixes two names the tests below rely on: the port appears as "tty" in the given folder and
    // the flash is saved there as saved.bin. The extra options are passed on for the device's
    // command line.
    DeviceProcess(const TempDir& dir, const std::vector<std::string>& extra)
        : QzDevice(dir.path(), "tty", qz::test::bench_device_args(dir, "saved.bin", extra)) {}
};

const std::string kSuccessTail = std::string(MSG_SUCCESS_PREFIX) + MSG_SUCCESS_TEXT_UTF8;

// Holds the starting flash and the user code in memory, so that the expected result can be built
// after the run. A test that replaces flash must also write flash.bin again before it starts the
// device, which loads the file.
struct Bench : qz::test::FlashBench {
    using FlashBench::FlashBench;
    // Blocks until qzflash ends. Tests that have to act in the middle of a run start a QzFlash
    // object instead. The device must already be running, because its link is given as the port.
    qz::test::ProcessResult flash_with(const DeviceProcess& device) {
        return run_process(program_path("qzflash"), {(dir / "user.bin").string(), device.link()}, dir.path(), 60);
    }
};

}  // namespace

class HappyPath : public ::testing::TestWithParam<std::vector<std::string>> {};

// Each parameter is a list of extra device options. The run is judged from three sides: the
// flasher's status and output, the device's exit and log, and the saved flash, compared whole with
// what expected_flash makes from the starting flash and the user code.
TEST_P(HappyPath, DeviceFlashIsExact) {
    // The run without options carries 70000 bytes, more than the 65535 that 16 bits can count; the
    // runs with options carry 10000.
    Bench b(GetParam().empty() ? 70000 : 10000);
    std::vector<std::string> args = GetParam();
    // Ties the device's exit to the reset, so that device.wait() below has an end to wait for.
    // Tests whose run fails call stop() instead.
    args.push_back("--exit-after-reset");
    DeviceProcess device(b.dir, args);
    auto r = b.flash_with(device);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, EndsWith(kSuccessTail));
    EXPECT_THAT(r.out, HasSubstr("\r\n>>> INFO: Use config serial port: " + device.link() + "\r\n"));
    // The wait has to come before saved.bin is read, since the device process is what writes that
    // file.
    EXPECT_EQ(device.wait(), 0) << device.log();
    EXPECT_THAT(device.log(), ::testing::Not(HasSubstr("protocol error")));
    EXPECT_TRUE(qz::test::read_bytes(b.dir / "saved.bin") == qz::test::expected_flash(b.flash, b.code));
}

INSTANTIATE_TEST_SUITE_P(Lines, HappyPath,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--noise", "--bad-copies", "--odd-pieces"},
                                           std::vector<std::string>{"--big-requests"}),
                         [](const auto& info) {
                             // Names go by position in the list above, so a row that is added or
                             // moved needs a change here too. gtest wants them unique and made of
                             // letters, digits and underscores.
                             return info.index == 0 ? std::string("Clean")
                                    : info.index == 1 ? std::string("NoisyUneven")
                                                      : std::string("BigRequests");
                         });

TEST(Faults, LostAnswerIsResentFromTheBytesReadAtTheStart) {
    // One answer of the user code goes unheard: after 5 s the flasher serves
    // it again. Meanwhile the file is rewritten; what is flashed is still
    // what was read before the port opened.
    Bench b;
    DeviceProcess device(b.dir, {"--silence-after-request", "25", "--exit-after-reset"});
    // Started without waiting for its end, because the file must change while the transfer is
    // under way.
    qz::test::QzFlash flasher(b.dir.path(), {"user.bin", device.link()});
    // The user code goes to 0x4000, so this output shows that the run has reached it. Without that
    // the rest would prove nothing, hence ASSERT.
    ASSERT_TRUE(flasher.wait_for("Refresh Flash addr: 0x4000")) << flasher.out();
    // The new contents have the same length, so the transfer would run just as well with them. The
    // comparison at the end tells them apart, as it is built from b.code in memory.
    qz::test::write_bytes(b.dir / "user.bin", qz::test::pattern_bytes(b.code.size(), 99));
    EXPECT_EQ(flasher.wait(60), 0) << flasher.out();
    EXPECT_THAT(flasher.out(), HasSubstr("\r\n resend last package"));
    EXPECT_EQ(device.wait(), 0) << device.log();
    EXPECT_TRUE(qz::test::read_bytes(b.dir / "saved.bin") == qz::test::expected_flash(b.flash, b.code));
}

// FaultCase keeps bare const char pointers, so texts built at run time need strings that outlive
// the table; c_str() of a temporary would dangle. The flag picks the wording: true serves the row
// whose table verify fails, false the row whose request 0x07 is ignored.
const std::string kTableErased = table_erased_message(true);
const std::string kTableMaybeErased = table_erased_message(false);
const std::string kSpeedRefused = qz::flash::speed_failed_message(921600, false);

// One run against a device that misbehaves in a chosen way. A row without a flash_change starts
// from the bench's own flash.
struct FaultCase {
    const char* name;
    std::vector<std::string> device_args;
    int status;
    // Joined in this order and followed by MSG_FAILED, these must be the exact end of the output.
    // %PORT% in them stands for the device's link.
    std::vector<const char*> messages;
    // True demands that the saved flash equal the starting one. False leaves the contents
    // unchecked, as in the rows that fail after writing has begun.
    bool flash_untouched;
    std::function<void(Bytes&)> flash_change = nullptr;  // the device's flash before the run
};
// gtest finds this function through the argument's type. Without it, a failing case would be shown
// as a dump of the struct's bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, EndWithMessageAndStatus) {
    const FaultCase& c = GetParam();
    Bench b;
    // The change goes into b.flash and into flash.bin, and before the device starts: the device
    // loads the file, and b.flash is what the untouched check compares with.
    if (c.flash_change) {
        c.flash_change(b.flash);
        qz::test::write_bytes(b.dir / "flash.bin", b.flash);
    }
    DeviceProcess device(b.dir, c.device_args);
    auto r = b.flash_with(device);
    EXPECT_EQ(r.status, c.status) << r.out;
    std::string tail;
    for (const char* m : c.messages) tail += m;
    // The link lies in a scratch folder, so its path is not known when the table is written. The
    // search starts over after each replacement, 6 being the length of the mark, and ends because
    // the path does not hold the mark itself.
    for (std::size_t at; (at = tail.find("%PORT%")) != std::string::npos;) tail.replace(at, 6, device.link());
    // Comparing the joined text, not message by message, also fixes their order and shows that no
    // other output comes between or after them.
    EXPECT_THAT(r.out, EndsWith(tail + MSG_FAILED));
    EXPECT_EQ(device.stop(), 0) << device.log();
    if (c.flash_untouched) {
        Bytes original = b.flash;
        // The saved flash covers 8 MiB, 8388608 bytes. What flash.bin does not fill counts as
        // erased, 0xFF, so the expected bytes are padded the same way before the comparison.
        original.resize(8u * 1024 * 1024, 0xFF);
        EXPECT_TRUE(qz::test::read_bytes(b.dir / "saved.bin") == original);
    }
}

// The options hold the device up at a later and later point, and the expected status and text
// follow from how far the run got. TableErased sets 0x2000 to 0x2FFF to 0xFF, so the record fails
// its checksum and MSG_NO_V2_TABLE is added. In TableNotErased the flash stays as it was although
// the message speaks of the table, since the flasher had no answer to go by. The two Gone rows
// lose the port itself, hence the system's error 5 ahead of the flasher's own line.
INSTANTIATE_TEST_SUITE_P(
    Device, Faults,
    ::testing::Values(
        // One row per exit status the device can cause.
        FaultCase{"NotReady", {"--ignore", "0x85"}, EXIT_AGENT_NOT_LOADED, {MSG_DEVICE_NOT_READY, MSG_AGENT_SEND_FAILED}, true},
        FaultCase{"AgentVerify", {"--fail-verify", "sram"}, EXIT_AGENT_NOT_LOADED, {MSG_AGENT_LOAD_FAILED, MSG_AGENT_SEND_FAILED}, true},
        FaultCase{"AgentSilent", {"--ignore", "0x05"}, EXIT_AGENT_NOT_ANSWERING, {MSG_UPDATER_NOT_READY}, true},
        FaultCase{"AgentSpeed", {"--agent-ignore", "0x0B"}, EXIT_AGENT_SPEED_REFUSED, {MSG_CHANGE_BAUD_FAILED, kSpeedRefused.c_str()}, true},
        FaultCase{"FirmwareVersion", {"--ignore", "0x12"}, EXIT_AGENT_FAST_OR_VERSION, {MSG_FW_VERSION_FAILED}, true},
        FaultCase{"NoTable", {"--ignore", "0x04"}, EXIT_TABLE_NOT_READ, {MSG_TABLE_READ_FAILED}, true},
        FaultCase{"ShortTable", {"--short-table-reply"}, EXIT_TABLE_NOT_READ, {MSG_TABLE_READ_FAILED}, true},
        FaultCase{"TableChecksum", {"--bad-table-checksum"}, EXIT_TABLE_NOT_READ, {MSG_TABLE_CHECKSUM_FAILED}, true},
        FaultCase{"TableErased", {}, EXIT_TABLE_NOT_READ, {MSG_TABLE_CHECKSUM_FAILED, MSG_NO_V2_TABLE}, true,
                  [](Bytes& flash) { std::fill_n(flash.begin() + 0x2000, 0x1000, 0xFF); }},
        FaultCase{"TableNotAnnounced", {"--agent-ignore", "0x06"}, 21, {MSG_TABLE_WRITE_FAILED}, true},
        FaultCase{"TableNotErased", {"--ignore", "0x07"}, 22, {MSG_TABLE_WRITE_FAILED, kTableMaybeErased.c_str()}, true},
        FaultCase{"TableVerify", {"--fail-verify", "table"}, 24, {MSG_TABLE_WRITE_FAILED, kTableErased.c_str()}, false},
        FaultCase{"UserCodeVerify", {"--fail-verify", "user"}, EXIT_USER_CODE_NOT_WRITTEN, {MSG_USER_CODE_FAILED}, false},
        FaultCase{"NoResetReply", {"--no-reset-reply"}, EXIT_RESET_NOT_CONFIRMED, {MSG_RESET_FAILED}, false},
        FaultCase{"GoneWhileWaitingForReset", {"--ignore", "0x83", "--vanish-after", "0x83:3"}, EXIT_PORT_LOST,
                  {"error:5 (Input/output error)\n", "\r\n>>> ERROR: serial port lost: %PORT% (Input/output error)"}, true},
        FaultCase{"GoneDuringTheUserCode", {"--vanish-after", "0x08:30"}, EXIT_PORT_LOST,
                  {"error:5 (Input/output error)\n", "\r\n>>> ERROR: serial port lost: %PORT% (Input/output error)"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// A pseudo-terminal standing in for a device's port, watched: whether any
// program opened it.
class WatchedPort {
public:
    // grantpt and unlockpt must succeed before the slave's path can be opened. The master stays
    // open as long as the object lives, so the path remains a port that a program could really
    // open.
    WatchedPort() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) ADD_FAILURE() << "no pseudo-terminal";
        path_ = master_ >= 0 ? ::ptsname(master_) : "";
        // With IN_NONBLOCK, opened() gets an answer at once when no event is queued, where a plain
        // read would wait. IN_CLOEXEC keeps the descriptor out of the qzflash process started
        // later.
        watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Watches the slave's path, after the master's setup is done, so the events queued from
        // here on come from later opens.
        if (watch_ < 0 || ::inotify_add_watch(watch_, path_.c_str(), IN_OPEN) < 0) ADD_FAILURE() << "cannot watch " << path_;
    }
    ~WatchedPort() {
        ::close(watch_);
        ::close(master_);
    }
    const std::string& path() const { return path_; }
    // Reading removes the queued events, so a second call returns false unless the port was opened
    // again. With no event the read gives -1, which also counts as not opened. Call it after the
    // program has ended, or an open may still be to come.
    bool opened() const {
        char events[4096];
        return ::read(watch_, events, sizeof events) > 0;
    }

private:
    int master_ = -1;
    int watch_ = -1;
    std::string path_;
};

// Collects paths, not contents, so two listings differ when an entry was made or removed but not
// when a file was rewritten in place.
std::set<std::filesystem::path> listing(const std::filesystem::path& dir) {
    std::set<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) names.insert(entry.path());
    return names;
}

}  // namespace

// A refused command line: in "args", "out" and "err", %D% stands for the
// scratch folder and %PORT% for a watched port.
struct CliCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    // Compared in full once the marks are filled in, so one extra byte fails the case.
    std::string out;  // the whole standard output
    std::string err;  // a line of the standard error: the cause, naming the file or value
};
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<CliCase> {};

TEST_P(CommandLine, RefusesBeforeAnyPortOpens) {
    const CliCase& c = GetParam();
    TempDir dir;
    qz::test::write_bytes(dir / "empty.txt", {});
    qz::test::write_bytes(dir / "empty.bin", {});
    qz::test::write_bytes(dir / "image.hex", {1, 2, 3});
    std::filesystem::create_directory(dir / "folder.bin");
    ::mkfifo((dir / "pipe.bin").c_str(), 0600);
    // This port exists and can be opened, so the check on opened() below shows that the refusal
    // came first, not that an open failed.
    WatchedPort port;
    // Works on its own copy and replaces %D% throughout, then %PORT%. The arguments and both
    // expected outputs go through it, so the table can name paths that exist only once the test
    // runs.
    auto fill = [&](std::string text) {
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"%D%", dir.path().string()},
                                          std::pair<std::string, std::string>{"%PORT%", port.path()}})
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
        return text;
    };
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(fill(a));
    // Taken after the fixtures above are made, so that a difference later on is the program's
    // doing.
    const auto before = listing(dir.path());

    auto r = run_process(program_path("qzflash"), args, dir.path(), 20);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out, fill(c.out));
    // A substring is enough here because more can follow the cause: usage errors print MSG_USAGE
    // after it, which CommandLineHelp checks in full.
    EXPECT_THAT(r.err, HasSubstr(fill(c.err)));
    // Nothing was opened or made: no port, no file.
    EXPECT_FALSE(port.opened());
    EXPECT_EQ(listing(dir.path()), before);
}

// The adjacent literals form one string, so the port's path runs straight into "error:2" with no
// line break between them. 2 is ENOENT, the system's number for a missing file.
const std::string kRefusedPort = "\r\n>>> INFO: Use config serial port: /dev/qz-no-such-tty"
                                 "error:2 (No such file or directory)\n"
                                 "\r\n>>> ERROR: Cannot open the serial port: /dev/qz-no-such-tty !";

// Each row breaks one rule, and the rest of its command line is acceptable where the rule allows
// it. Reasons given by the system are taken from strerror, so they follow the C library's wording.
// The long path has 260 characters, one more than the 259 allowed. /proc/self/mem counts as a
// regular file and can be opened, but address 0 is not mapped, so the first read gives EIO.
INSTANTIATE_TEST_SUITE_P(
    Checks, CommandLine,
    ::testing::Values(
        CliCase{"NoArguments", {}, EXIT_USAGE, "", "qzflash: no user-code file given\n"},
        CliCase{"UnknownOption", {"--speed", "%D%/image.hex", "%PORT%"}, EXIT_USAGE, "",
                "qzflash: unknown option '--speed'\n"},
        CliCase{"MissingFile", {"%D%/nope.bin", "%PORT%"}, EXIT_FILE_REFUSED, MSG_NO_FILE,
                "qzflash: %D%/nope.bin: " + std::string(std::strerror(ENOENT)) + "\n"},
        // Refused by name before; now refused for being empty, and said so.
        CliCase{"EmptyTxt", {"%D%/empty.txt", "%PORT%"}, EXIT_FILE_REFUSED, MSG_WRONG_FILE,
                "qzflash: %D%/empty.txt: the user-code file is empty\n"},
        // Passed before, and wiped the device's program.
        CliCase{"EmptyBin", {"%D%/empty.bin", "%PORT%"}, EXIT_FILE_REFUSED, "",
                "qzflash: %D%/empty.bin: the user-code file is empty\n"},
        CliCase{"FolderNamedBin", {"%D%/folder.bin", "%PORT%"}, EXIT_FILE_REFUSED, MSG_WRONG_FILE,
                "qzflash: %D%/folder.bin: a folder, not a file\n"},
        // Never opened: that would wait for a writer.
        CliCase{"PipeNamedBin", {"%D%/pipe.bin", "%PORT%"}, EXIT_FILE_REFUSED, MSG_WRONG_FILE,
                "qzflash: %D%/pipe.bin: not a regular file (a pipe, socket or device)\n"},
        // Unreadable whoever runs it: reading at offset 0 fails.
        CliCase{"ReadError", {"/proc/self/mem", "%PORT%"}, EXIT_FILE_REFUSED, MSG_WRONG_FILE,
                "qzflash: /proc/self/mem: cannot be read: " + std::string(std::strerror(EIO)) + "\n"},
        CliCase{"PathTooLong", {std::string(260, 'a'), "%PORT%"}, EXIT_FILE_REFUSED,
                "\r\n>>> ERROR: File path too long (at most 259 characters): " + std::string(260, 'a') + "\r\n", ""},
        // The port's own path is not created either.
        CliCase{"NoSuchDevice", {"%D%/image.hex", "%D%/no-such-tty"}, EXIT_PORT_REFUSED,
                "\r\n>>> INFO: Use config serial port: %D%/no-such-tty"
                "error:2 (No such file or directory)\n"
                "\r\n>>> ERROR: Cannot open the serial port: %D%/no-such-tty !",
                MSG_PORT_LIST_HINT},
        CliCase{"BareNameIsUnderDev", {"%D%/image.hex", "qz-no-such-tty"}, EXIT_PORT_REFUSED, kRefusedPort,
                MSG_PORT_LIST_HINT}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// What qzflash shows on a terminal (output processing off, so the bytes are
// the program's own): its standard output, and its standard error too when
// `with_errors`, else that is dropped.
std::string output_on_terminal(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                               bool with_errors) {
    // O_NOCTTY, here and on the slave, keeps the pseudo-terminal from becoming the test program's
    // controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no pseudo-terminal";
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    termios tio{};
    ::tcgetattr(slave, &tio);
    // With OPOST on, the terminal would turn each "\n" into "\r\n" and the comparison would see
    // bytes that qzflash did not write. It is switched off before the fork, so it holds from the
    // child's first byte.
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave, TCSANOW, &tio);
    // Kept in a variable because argv points into it; the strings of args stay alive in the
    // caller. The casts are there for execv's signature, which takes non-const pointers but leaves
    // the text alone.
    const std::string program = program_path("qzflash").string();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // argv is complete before the fork, so the child has little left to do besides redirecting its
    // streams and starting the program.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Standard input comes from /dev/null, so the program cannot wait for a key. Standard
        // error goes there too, unless the caller wants it on the terminal.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(slave, 1);
        ::dup2(with_errors ? slave : null, 2);
        // _exit ends the child without running the test program's exit handlers or flushing its
        // copied output buffers a second time. 127 is the shell's customary status for a command
        // that could not be run.
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(slave);
    // The parent's own slave descriptor had to be closed first: while it stayed open, the terminal
    // would still have a user after the child's exit and the read below would not report the end.
    std::string out;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // Gives up after 20 seconds without output; each piece that arrives starts the time again.
        if (::poll(&p, 1, 20000) <= 0) break;
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the program has closed the terminal
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    return out;
}

}  // namespace

TEST(CommandLineTerminal, LinesAreEndedOnATerminalOnly) {
    // The shell's prompt must not join the last line, nor a line on standard
    // error the one before it; redirected output stays as the table above
    // has it, byte for byte.
    TempDir dir;
    qz::test::write_bytes(dir / "image.hex", {1, 2, 3});
    const std::vector<std::string> args = {(dir / "image.hex").string(), "qz-no-such-tty"};
    // Standard error is dropped here, so the added newline must come on standard output itself.
    // The next line runs the same arguments without a terminal and expects the text without that
    // newline.
    EXPECT_EQ(output_on_terminal(args, dir.path(), false), kRefusedPort + "\n");
    EXPECT_EQ(run_process(program_path("qzflash"), args, dir.path(), 20).out, kRefusedPort);

    std::filesystem::create_directory(dir / "folder.bin");
    const std::string folder = (dir / "folder.bin").string();
    // Both streams share one terminal, so their order is checked as well: the message, a newline
    // to end it, then the error on a line of its own.
    EXPECT_EQ(output_on_terminal({folder}, dir.path(), true),
              std::string(MSG_WRONG_FILE) + "\nqzflash: " + folder + ": a folder, not a file\n");
}

TEST(CommandLineHelp, UsageOnRequestAndOnError) {
    // Both spellings must give the same help. Its status column is six characters wide and
    // followed by one space, so a two-character status text is padded with four spaces before the
    // separating one.
    for (const char* option : {"--help", "-h"}) {
        auto help = run_process(program_path("qzflash"), {option}, std::filesystem::current_path(), 20);
        EXPECT_EQ(help.status, 0);
        EXPECT_THAT(help.out, ::testing::StartsWith("usage: qzflash [options] <user-code file> [port]\n"));
        // Every exit status with its cause.
        for (const ExitStatusRow& row : EXIT_STATUS_TABLE)
            EXPECT_THAT(help.out, HasSubstr(exit_statuses_text(row) + std::string(6 - exit_statuses_text(row).size(), ' ') +
                                            " " + std::string(row.cause) + "\n"));
    }
    auto none = run_process(program_path("qzflash"), {}, std::filesystem::current_path(), 20);
    EXPECT_EQ(none.status, EXIT_USAGE);
    // Compared whole: the cause comes first and the usage text directly after it, on standard
    // error.
    EXPECT_EQ(none.err, std::string("qzflash: no user-code file given\n") + MSG_USAGE);
    auto unknown = run_process(program_path("qzflash"), {"-x", "user.bin"}, std::filesystem::current_path(), 20);
    EXPECT_EQ(unknown.status, EXIT_USAGE);
    EXPECT_EQ(unknown.err, std::string("qzflash: unknown option '-x'\n") + MSG_USAGE);
    EXPECT_EQ(unknown.out, "");
    for (const char* option : {"-V", "--version"}) {
        auto version = run_process(program_path("qzflash"), {option}, std::filesystem::current_path(), 20);
        EXPECT_EQ(version.status, 0);
        // The program's version, then the built-in agent's.
        EXPECT_THAT(version.out, ::testing::StartsWith(std::string("qzflash ") + QZ_PROJECT_VERSION + "\nupgrade agent: "));
    }
}

TEST(Room, UserCodeTooBigIsRefusedAndNothingWritten) {
    // The found fault: 24576 bytes of user code at 0x4000 with the ASR model
    // at 0x9000 overwrote 0x9000-0x9FFF and ended with success.
    Bench b(24576);
    // The address changes before the checksum is computed, so the record is valid again. With the
    // old checksum the run would end at the table check and not reach the question of room. The
    // user code spans 0x6000 bytes from 0x4000, so it would end at 0xA000, 0x1000 past the model's
    // start.
    qz::Partitions_info_t info = qz::test::sample_record();
    info.asr_cmd_model.address = 0x9000;
    info.PartitionTableChecksum = qz::plain_checksum(qz::encode_partitions_info(info));
    b.flash = qz::test::sample_flash(info);
    qz::test::write_bytes(b.dir / "flash.bin", b.flash);
    DeviceProcess device(b.dir, {});
    auto r = b.flash_with(device);
    EXPECT_EQ(r.status, EXIT_NO_ROOM) << r.out;
    EXPECT_THAT(r.out, EndsWith("it would overwrite asr_cmd_model at 0x9000 !!!" + std::string(MSG_FAILED)));
    EXPECT_EQ(device.stop(), 0) << device.log();
    // The refusal must come before the first erase or write, so the whole flash is compared, not
    // just the model's part.
    Bytes original = b.flash;
    original.resize(8u * 1024 * 1024, 0xFF);
    EXPECT_TRUE(qz::test::read_bytes(b.dir / "saved.bin") == original);
}

TEST(OwnImage, MakeFirmwareImageWithPartitionsLeftOutIsUpgradable) {
    // The README's example: user code and ASR model only, layout v2. The
    // record carries the plain checksum; the flasher accepts it and writes
    // the status-neutral one back.
    Bench b(6000);
    // This app.bin is the program already in the image; the upgrade then puts the bench's 6000
    // bytes from user.bin in its place.
    qz::test::write_bytes(b.dir / "app.bin", qz::test::pattern_bytes(9000, 11));
    qz::test::write_bytes(b.dir / "asr.bin", qz::test::pattern_bytes(5000, 12));
    std::filesystem::create_directory(b.dir / "out");
    auto mf = qz::test::run_qzkit({"mf", "-f", "v2", "--user-code", "app.bin", "--asr-file", "asr.bin",
                                   "--output-path", "out"},
                                  b.dir.path());
    ASSERT_EQ(mf.status, 0) << mf.out << mf.err;
    // Replaces the bench's flash in memory and on disk, so that expected_flash below starts from
    // the built image.
    b.flash = qz::test::read_bytes(b.dir / "out" / "Firmware_2.0.0.bin");
    qz::test::write_bytes(b.dir / "flash.bin", b.flash);
    DeviceProcess device(b.dir, {"--exit-after-reset"});
    auto r = b.flash_with(device);
    EXPECT_EQ(r.status, EXIT_DONE) << r.out;
    EXPECT_EQ(device.wait(), 0) << device.log();
    Bytes saved = qz::test::read_bytes(b.dir / "saved.bin");
    EXPECT_TRUE(saved == qz::test::expected_flash(b.flash, b.code));
    // Takes the record from 0x2000 of the saved flash and recomputes the status-neutral checksum
    // over those bytes. The stored value must equal it, which shows the form that was written
    // back.
    qz::RecordBytes record;
    std::copy_n(saved.begin() + 0x2000, record.size(), record.begin());
    EXPECT_EQ(qz::decode_partitions_info(record).PartitionTableChecksum, qz::status_neutral_checksum(record));
}

TEST(OwnImage, LayoutV1ImageIsNamedAsTheCause) {
    // make-firmware's default layout puts no record at 0x2000: the flasher
    // refuses it and says why, and writes nothing.
    Bench b;
    qz::test::write_bytes(b.dir / "app.bin", qz::test::pattern_bytes(9000, 11));
    std::filesystem::create_directory(b.dir / "out");
    auto mf = qz::test::run_qzkit({"mf", "-f", "v1", "--user-code", "app.bin", "--output-path", "out"}, b.dir.path());
    ASSERT_EQ(mf.status, 0) << mf.out << mf.err;
    // The image's name is left to qzkit, so the first entry of the new folder is taken; the
    // command must leave just that one file there.
    const auto image = std::filesystem::directory_iterator(b.dir / "out")->path();
    b.flash = qz::test::read_bytes(image);
    qz::test::write_bytes(b.dir / "flash.bin", b.flash);
    DeviceProcess device(b.dir, {});
    auto r = b.flash_with(device);
    EXPECT_EQ(r.status, EXIT_TABLE_NOT_READ) << r.out;
    EXPECT_THAT(r.out, EndsWith(std::string(MSG_TABLE_CHECKSUM_FAILED) + MSG_NO_V2_TABLE + MSG_FAILED));
    EXPECT_EQ(device.stop(), 0) << device.log();
    Bytes original = b.flash;
    original.resize(8u * 1024 * 1024, 0xFF);
    EXPECT_TRUE(qz::test::read_bytes(b.dir / "saved.bin") == original);
}

TEST(PortArgument, BareNameInTheWorkingDirectory) {
    // A bare name that /dev does not have opens the file of that name in the
    // working directory, and the port lines show it as given.
    Bench b;
    DeviceProcess device(b.dir, {"--exit-after-reset"});
    // Renaming the link leaves the running device alone, but the path held in device.link() is
    // gone afterwards, so the new name is written out in the command. The device must be up before
    // this, as it creates the link.
    std::filesystem::rename(b.dir / "tty", b.dir / "qz-sim-tty");
    auto r = run_process(program_path("qzflash"), {"user.bin", "qz-sim-tty"}, b.dir.path(), 60);
    EXPECT_EQ(r.status, EXIT_DONE) << r.out;
    EXPECT_THAT(r.out, HasSubstr("\r\n>>> INFO: Use config serial port: qz-sim-tty\r\n"));
    device.wait();
}

namespace {

// The line speed of the tty at `path` as the system holds it.
speed_t line_speed(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the test
    // from taking the port as its controlling terminal.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    if (fd < 0 || ::tcgetattr(fd, &tio) != 0) ADD_FAILURE() << "cannot read the settings of " << path;
    if (fd >= 0) ::close(fd);
    return ::cfgetospeed(&tio);
}

}  // namespace

// Each case starts a new bench and device, lets the flasher reach the stage, sends the signal and
// then checks the exit status, the closing message, the port's speed and the flash.
TEST(Signals, InterruptedAtEachStage) {
    // The device is held up at each stage (not reset yet; an unanswered data
    // request while the agent loads; one while the user code is written).
    struct Case {
        const char* name;
        std::vector<std::string> device_args;
        const char* reached;  // output that shows the stage has begun (the piece left unanswered)
        int sig;
        const char* message;
        // Goes with the message: INCOMPLETE is expected where the flash differs afterwards,
        // UNCHANGED where it must equal the starting bytes.
        bool flash_changed;
    };
    const Case cases[] = {
        {"waiting for the reset", {"--ignore", "0x83"}, "Please reset or reboot device", SIGINT,
         MSG_INTERRUPTED_UNCHANGED, false},
        {"loading the agent", {"--silence-after-request", "3", "--silence-count", "3"},
         "\rstart write data, progress: 10.00%", SIGTERM, MSG_INTERRUPTED_UNCHANGED, false},
        {"writing the user code", {"--silence-after-request", "27", "--silence-count", "3"},
         "\rstart write data, progress: 16.67%", SIGINT, MSG_INTERRUPTED_INCOMPLETE, true},
    };
    for (const Case& c : cases) {
        Bench b;
        DeviceProcess device(b.dir, c.device_args);
        // Read before the flasher starts, as the speed to find again once it has ended.
        const speed_t speed_before = line_speed(device.link());
        qz::test::QzFlash flasher(b.dir.path(), {"user.bin", device.link()});
        ASSERT_TRUE(flasher.wait_for(c.reached)) << c.name << flasher.out();
        // The progress lines alone do not say what is being sent, so the address line must be
        // there as well to show that the user code is on its way.
        if (c.flash_changed) {
            ASSERT_THAT(flasher.out(), HasSubstr("Refresh Flash addr: 0x4000")) << c.name;
        }
        flasher.signal(c.sig);
        EXPECT_EQ(flasher.wait(3), EXIT_INTERRUPTED) << c.name << flasher.out();
        EXPECT_THAT(flasher.out(), EndsWith(c.message)) << c.name;
        // The port is closed with its settings as they were found, not left at 921600 baud.
        EXPECT_EQ(line_speed(device.link()), speed_before) << c.name;
        EXPECT_EQ(device.stop(), 0) << c.name << device.log();
        Bytes original = b.flash;
        original.resize(8u * 1024 * 1024, 0xFF);
        // Checks both directions: a run cut early must leave the flash equal, and one cut during
        // the user code must leave it different.
        EXPECT_EQ(qz::test::read_bytes(b.dir / "saved.bin") != original, c.flash_changed) << c.name;
    }
}

TEST(WholeImage, BlankDeviceHoldsTheImageAndInspectPasses) {
    // An image as make-firmware builds it, into a device fresh from the
    // factory (all 0xFF), bootloader included; then the same image again,
    // which finds nothing to write.
    TempDir dir;
    const std::string samples = std::string(QZ_SOURCE_DIR) + "/samples/firmware/";
    qz::test::write_bytes(dir / "user.bin", qz::test::pattern_bytes(70000, 3));
    auto mf = run_process(program_path("qzkit"),
                          {"mf", "-f", "v2", "--firmware-name", "Img", "--firmware-version", "1.0.0", "--user-code",
                           "user.bin", "--asr-file", samples + "asr.bin", "--nn-file", samples + "dnn.bin",
                           "--voice-file", samples + "voice.bin", "--user-file", samples + "user_file.bin"},
                          dir.path(), 60);
    ASSERT_EQ(mf.status, 0) << mf.err;
    const Bytes image = qz::test::read_bytes(dir / "Img_1.0.0.bin");
    qz::test::write_bytes(dir / "flash.bin", Bytes(8u * 1024 * 1024, 0xFF));
    {
        // The block ends the first device before flash.bin is replaced and a second one is started
        // on the same "tty" and saved.bin.
        DeviceProcess device(dir, {"--exit-after-reset"});
        auto r = run_process(program_path("qzflash"), {"--image", "Img_1.0.0.bin", "--with-bootloader", device.link()},
                             dir.path(), 60);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_THAT(r.out, EndsWith(kSuccessTail));
        EXPECT_EQ(device.wait(), 0) << device.log();
        EXPECT_THAT(device.log(), ::testing::Not(HasSubstr("protocol error")));
    }
    const Bytes saved = qz::test::read_bytes(dir / "saved.bin");
    // std::equal below reads image.size() bytes from saved without knowing where it ends, so a
    // short saved.bin has to stop the test here.
    ASSERT_GE(saved.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), saved.begin()));
    auto inspect = run_process(program_path("qzkit"), {"inspect", "saved.bin"}, dir.path(), 60);
    EXPECT_EQ(inspect.status, 0) << inspect.out;
    EXPECT_THAT(inspect.out, HasSubstr("result: ok"));

    // The flash left by the first run becomes the starting point of the second, which therefore
    // already holds each byte of the image.
    qz::test::write_bytes(dir / "flash.bin", saved);
    DeviceProcess device(dir, {"--exit-after-reset"});
    auto again = run_process(program_path("qzflash"), {"--image", "Img_1.0.0.bin", device.link()}, dir.path(), 60);
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(device.wait(), 0);
    // The device logs flash transfers, so their absence shows that the second run wrote nothing,
    // although it still reset the device and ended with success.
    EXPECT_THAT(device.log(), ::testing::Not(HasSubstr("flash transfer")));
}
