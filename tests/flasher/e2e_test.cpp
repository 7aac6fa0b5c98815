// qzflash against qzdevice over a pseudo-terminal, as processes: the happy
// path with the device's saved flash compared byte for byte, each injected
// fault with its message and exit status, and the command line's checks.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/crc16.h"
#include "common/partition_table.h"
#include "support/sample_flash.h"
#include "flasher/messages.h"
#include "flasher/transfer.h"
#include "flasher/upgrade.h"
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

// qzdevice running in the background on a pseudo-terminal linked at `link`.
class DeviceProcess {
public:
    DeviceProcess(const TempDir& dir, std::vector<std::string> extra) : dir_(dir), link_((dir / "tty").string()) {
        std::vector<std::string> args = {"--flash", (dir / "flash.bin").string(), "--save", (dir / "saved.bin").string(),
                                         "--link", link_, "--time-limit", "60"};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            int out = ::open((dir / "device.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = ::open((dir / "device.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::string prog = program_path("qzdevice").string();
            std::vector<char*> argv{prog.data()};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(prog.c_str(), argv.data());
            ::_exit(127);
        }
        for (int i = 0; i < 500 && ::access(link_.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~DeviceProcess() { stop(); }

    const std::string& link() const { return link_; }

    // Stops the device (it saves its flash) and returns its exit status.
    int stop() {
        if (pid_ <= 0) return status_;
        ::kill(pid_, SIGTERM);
        return wait();
    }
    // Waits for a device started with --exit-after-reset.
    int wait() {
        if (pid_ <= 0) return status_;
        int st = 0;
        for (int i = 0; i < 1000; ++i) {
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
        return status_ = -1;
    }
    std::string log() const { return qz::test::read_text(dir_ / "device.err"); }

private:
    const TempDir& dir_;
    std::string link_;
    pid_t pid_ = -1;
    int status_ = -1;
};

const std::string kSuccessTail = std::string(MSG_SUCCESS_PREFIX) + MSG_SUCCESS_TEXT_UTF8;

// The device's flash after a successful upgrade with `code`.
Bytes expected_flash(Bytes flash, const Bytes& code) {
    flash.resize(8u * 1024 * 1024, 0xFF);
    qz::RecordBytes record;
    std::copy_n(flash.begin() + 0x2000, record.size(), record.begin());
    const std::uint32_t address = qz::decode_partitions_info(record).user_code1.address;
    patch_partition_record(record, static_cast<std::uint32_t>(code.size()), qz::crc16_xmodem(code));
    std::fill_n(flash.begin() + 0x2000, 0x1000, 0xFF);
    std::copy(record.begin(), record.end(), flash.begin() + 0x2000);
    std::fill_n(flash.begin() + address, rounded_size(static_cast<std::uint32_t>(code.size())), 0xFF);
    std::copy(code.begin(), code.end(), flash.begin() + address);
    return flash;
}

struct Bench {
    TempDir dir;
    Bytes flash = qz::test::sample_flash();
    Bytes code;
    explicit Bench(std::size_t code_size = 10000) : code(qz::test::pattern_bytes(code_size, 5)) {
        qz::test::write_bytes(dir / "flash.bin", flash);
        qz::test::write_bytes(dir / "user.bin", code);
    }
    qz::test::ProcessResult flash_with(const DeviceProcess& device) {
        return run_process(program_path("qzflash"), {(dir / "user.bin").string(), device.link()}, dir.path(), 60);
    }
};

}  // namespace

class HappyPath : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(HappyPath, DeviceFlashIsExact) {
    Bench b(GetParam().empty() ? 70000 : 10000);
    std::vector<std::string> args = GetParam();
    args.push_back("--exit-after-reset");
    DeviceProcess device(b.dir, args);
    auto r = b.flash_with(device);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, EndsWith(kSuccessTail));
    EXPECT_THAT(r.out, HasSubstr("\r\n>>> INFO: Use config serial port: " + device.link() + "\r\n"));
    EXPECT_EQ(device.wait(), 0) << device.log();
    EXPECT_THAT(device.log(), ::testing::Not(HasSubstr("protocol error")));
    EXPECT_TRUE(qz::test::read_bytes(b.dir / "saved.bin") == expected_flash(b.flash, b.code));
}

INSTANTIATE_TEST_SUITE_P(Lines, HappyPath,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--noise", "--corrupt", "--odd-pieces"},
                                           std::vector<std::string>{"--big-requests"}),
                         [](const auto& info) {
                             return info.index == 0 ? std::string("Clean")
                                    : info.index == 1 ? std::string("NoisyUneven")
                                                      : std::string("BigRequests");
                         });

TEST(Faults, LostAnswerIsResent) {
    // One answer goes unheard: after 5 s the flasher serves it again.
    Bench b;
    DeviceProcess device(b.dir, {"--silence-after-request", "25", "--exit-after-reset"});
    auto r = b.flash_with(device);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("\r\n resend last package"));
    EXPECT_EQ(device.wait(), 0) << device.log();
    EXPECT_TRUE(qz::test::read_bytes(b.dir / "saved.bin") == expected_flash(b.flash, b.code));
}

struct FaultCase {
    const char* name;
    std::vector<std::string> device_args;
    int status;
    std::vector<const char*> messages;
    bool flash_untouched;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, EndWithMessageAndStatus) {
    const FaultCase& c = GetParam();
    Bench b;
    DeviceProcess device(b.dir, c.device_args);
    auto r = b.flash_with(device);
    EXPECT_EQ(r.status, c.status) << r.out;
    std::string tail;
    for (const char* m : c.messages) tail += m;
    EXPECT_THAT(r.out, EndsWith(tail + MSG_FAILED));
    EXPECT_EQ(device.stop(), 0) << device.log();
    if (c.flash_untouched) {
        Bytes original = b.flash;
        original.resize(8u * 1024 * 1024, 0xFF);
        EXPECT_TRUE(qz::test::read_bytes(b.dir / "saved.bin") == original);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Device, Faults,
    ::testing::Values(
        FaultCase{"NotReady", {"--ignore", "0x85"}, 3, {MSG_DEVICE_NOT_READY, MSG_AGENT_SEND_FAILED}, true},
        FaultCase{"AgentVerify", {"--fail-verify", "sram"}, 3, {MSG_AGENT_LOAD_FAILED, MSG_AGENT_SEND_FAILED}, true},
        FaultCase{"AgentSilent", {"--ignore", "0x05"}, 4, {MSG_UPDATER_NOT_READY}, true},
        FaultCase{"FirmwareVersion", {"--ignore", "0x12"}, 6, {MSG_FW_VERSION_FAILED}, true},
        FaultCase{"NoTable", {"--ignore", "0x04"}, 8, {MSG_TABLE_READ_FAILED}, true},
        FaultCase{"ShortTable", {"--short-table-reply"}, 8, {MSG_TABLE_READ_FAILED}, true},
        FaultCase{"TableChecksum", {"--bad-table-checksum"}, 8, {MSG_TABLE_CHECKSUM_FAILED}, true},
        FaultCase{"TableVerify", {"--fail-verify", "table"}, 4, {MSG_TABLE_WRITE_FAILED}, false},
        FaultCase{"UserCodeVerify", {"--fail-verify", "user"}, 11, {MSG_USER_CODE_FAILED}, false},
        FaultCase{"NoResetReply", {"--no-reset-reply"}, 12, {MSG_RESET_FAILED}, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct CliCase {
    const char* name;
    std::function<std::vector<std::string>(const TempDir&)> args;
    int status;
    std::function<std::string(const TempDir&)> out;  // the whole standard output
};
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<CliCase> {};

TEST_P(CommandLine, RefusesWithMessageAndStatus) {
    const CliCase& c = GetParam();
    TempDir dir;
    qz::test::write_bytes(dir / "empty.txt", {});
    qz::test::write_bytes(dir / "empty.bin", {});
    qz::test::write_bytes(dir / "image.hex", {1, 2, 3});
    std::filesystem::create_directory(dir / "folder.bin");
    ::mkfifo((dir / "pipe.bin").c_str(), 0600);
    auto r = run_process(program_path("qzflash"), c.args(dir), dir.path(), 20);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out, c.out(dir));
}

const std::string kRefusedPort = "\r\n>>> INFO: Use config serial port: //.//com3"
                                 "\r\n>>> ERROR: Cannot open the serial port: //.//com3 !";

INSTANTIATE_TEST_SUITE_P(
    Checks, CommandLine,
    ::testing::Values(
        CliCase{"NoArguments", [](const TempDir&) { return std::vector<std::string>{}; }, 2,
                [](const TempDir&) { return std::string(); }},
        CliCase{"MissingFile", [](const TempDir& d) { return std::vector<std::string>{(d / "nope.bin").string()}; }, 1,
                [](const TempDir&) { return std::string(MSG_NO_FILE); }},
        CliCase{"EmptyTxt", [](const TempDir& d) { return std::vector<std::string>{(d / "empty.txt").string()}; }, 1,
                [](const TempDir&) { return std::string(MSG_WRONG_FILE); }},
        CliCase{"FolderNamedBin", [](const TempDir& d) { return std::vector<std::string>{(d / "folder.bin").string()}; },
                1, [](const TempDir&) { return std::string(MSG_WRONG_FILE); }},
        CliCase{"PipeNamedBin", [](const TempDir& d) { return std::vector<std::string>{(d / "pipe.bin").string()}; },
                1, [](const TempDir&) { return std::string(MSG_WRONG_FILE); }},
        CliCase{"EmptyBinPassesLowerCasePortRefused",
                [](const TempDir& d) { return std::vector<std::string>{(d / "empty.bin").string(), "com3"}; }, 1,
                [](const TempDir&) { return kRefusedPort; }},
        CliCase{"AnyNonEmptyFileNoSuchDevice",
                [](const TempDir& d) {
                    return std::vector<std::string>{(d / "image.hex").string(), (d / "no-such-tty").string()};
                },
                1,
                [](const TempDir& d) {
                    std::string port = (d / "no-such-tty").string();
                    return "\r\n>>> INFO: Use config serial port: " + port + "error:2\n" +
                           "\r\n>>> ERROR: Cannot open the serial port: " + port + " !";
                }},
        CliCase{"PathTooLong",
                [](const TempDir&) { return std::vector<std::string>{std::string(260, 'a')}; }, 1,
                [](const TempDir&) {
                    return "\r\n>>> ERROR: File path too long (at most 259 characters): " + std::string(260, 'a') +
                           "\r\n";
                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineHelp, UsageOnRequestAndOnError) {
    auto help = run_process(program_path("qzflash"), {"--help"}, std::filesystem::current_path(), 20);
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, ::testing::StartsWith("usage: qzflash <user-code file> [port]\n"));
    auto none = run_process(program_path("qzflash"), {}, std::filesystem::current_path(), 20);
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err, "usage: qzflash <user-code file> [port]\n");
}
