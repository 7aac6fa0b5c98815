// qzflash against qzdevice over lines as USB-serial adapters and cables make
// them: the adapter's latency, bytes garbled or lost, boot noise, false frame
// headers, requests lost, a failed table write, a disconnect. Each case runs
// the whole upgrade of a short user code and checks the exit status, the
// device's saved flash and a generous time bound (a functional check; the
// speeds are measured by bench/line.sh). A run that fails must never report
// success, and must leave a device that a clean re-run fixes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "common/crc16.h"
#include "common/partition_table.h"
#include "flash_bench.h"
#include "flasher/exit_status.h"
#include "support/device_process.h"
#include "support/process.h"
#include "support/temp_dir.h"

using qz::test::program_path;
using qz::test::run_process;
using Bytes = std::vector<std::uint8_t>;

namespace {

enum class Outcome {
    done,          // status 0 and the expected flash
    fails_safely,  // the given status; no wrong flash; a clean re-run fixes the device
};

struct LineCase {
    const char* name;
    std::vector<std::string> device_args;
    Outcome outcome;
    int status;
    int max_seconds;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// qzdevice on <dir>/<name>, starting from <dir>/<from> and saving to <dir>/<saved>.
qz::test::QzDevice device_on(const qz::test::TempDir& dir, const std::string& from, const std::string& saved,
                             std::vector<std::string> args) {
    std::vector<std::string> all = {"--flash", (dir / from).string(), "--save", (dir / saved).string(),
                                    "--time-limit", "120"};
    all.insert(all.end(), args.begin(), args.end());
    return qz::test::QzDevice(dir.path(), "tty", all);
}

qz::test::ProcessResult flash(const qz::test::TempDir& dir, const std::string& link,
                              const std::vector<std::string>& before = {}) {
    std::vector<std::string> args = before;
    args.push_back((dir / "user.bin").string());
    args.push_back(link);
    return run_process(program_path("qzflash"), args, dir.path(), 150);
}

}  // namespace

class Line : public ::testing::TestWithParam<LineCase> {};

TEST_P(Line, UpgradeEndsAsExpected) {
    const LineCase& c = GetParam();
    qz::test::FlashBench b(12000);
    const Bytes expected = qz::test::expected_flash(b.flash, b.code);
    int status = -1;
    {
        auto device = device_on(b.dir, "flash.bin", "saved.bin", c.device_args);
        const auto start = std::chrono::steady_clock::now();
        auto r = flash(b.dir, device.link());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        status = r.status;
        EXPECT_LE(seconds, c.max_seconds) << r.out;
        EXPECT_EQ(r.status, c.outcome == Outcome::done ? 0 : c.status) << r.out << device.log();
        device.stop();
    }
    const Bytes saved = qz::test::read_bytes(b.dir / "saved.bin");
    if (status == 0) {
        EXPECT_TRUE(saved == expected) << "a wrong flash reported as success";
        return;
    }
    // A clean re-run on the device the failed run left fixes it; a table
    // left erased is taken from the starting image.
    qz::test::write_bytes(b.dir / "left.bin", saved);
    auto device = device_on(b.dir, "left.bin", "fixed.bin", {"--exit-after-reset"});
    auto again = flash(b.dir, device.link());
    if (again.status == qz::flash::EXIT_TABLE_NOT_READ) {
        device.stop();
        auto retry = device_on(b.dir, "left.bin", "fixed.bin", {"--exit-after-reset"});
        again = flash(b.dir, retry.link(), {"--table-from", (b.dir / "flash.bin").string()});
        EXPECT_EQ(retry.wait(), 0) << retry.log();
    } else {
        EXPECT_EQ(device.wait(), 0) << device.log();
    }
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(qz::test::read_bytes(b.dir / "fixed.bin") == expected);
}

using enum Outcome;

// The data requests of a run: 20 for the agent (20 KiB), 4 for the table, 12
// for 12000 bytes of user code (12 KiB): the 21st is the table's first, the
// 25th the user code's first.
INSTANTIATE_TEST_SUITE_P(
    Adapter, Line,
    ::testing::Values(
        LineCase{"Latency16Jitter4", {"--latency", "16", "--jitter", "4", "--seed", "3", "--exit-after-reset"}, done, 0, 30},
        LineCase{"Latency1SimulatedLine", {"--latency", "1", "--simulate-line", "--exit-after-reset"}, done, 0, 30},
        LineCase{"RealFlashTimes", {"--flash-timing", "real", "--simulate-line", "--exit-after-reset"}, done, 0, 30},
        LineCase{"RandomNoiseAtResetAndSpeedChanges", {"--noise-at-reset", "4096", "--seed", "2", "--exit-after-reset"}, done, 0, 30},
        LineCase{"NoiseEndingInFalseHeaders", {"--noise-at-reset", "64", "--noise-false-header", "--seed", "4", "--exit-after-reset"}, done, 0, 60},
        LineCase{"FalseHeaderBeforeEveryLoneReply",
                 {"--false-header-before", "0x83", "--false-header-before", "0x85", "--false-header-before", "0x0B:1",
                  "--false-header-before", "0x08:1", "--false-header-before", "0x8A", "--false-header-before", "0x05",
                  "--false-header-before", "0x0B:2", "--false-header-before", "0x12", "--false-header-before", "0x04",
                  "--false-header-before", "0x06:2", "--false-header-before", "0x08:21", "--false-header-before", "0x0A:1",
                  "--false-header-before", "0x06:3", "--false-header-before", "0x08:26", "--false-header-before", "0x0A:2",
                  "--false-header-before", "0xA1", "--exit-after-reset"},
                 done, 0, 60},
        // A false header before a reply that a data request follows at once
        // (the agent's announcement, an erase) makes the receive read past the
        // reply into the request: the request is kept for the next receive.
        LineCase{"FalseHeaderBeforeARequestBehindAReplyReAsk",
                 {"--false-header-before", "0x06:1", "--false-header-before", "0x07:1", "--false-header-before", "0x07:2",
                  "--agent-recovery", "re-ask", "--exit-after-reset"},
                 done, 0, 60},
        LineCase{"FalseHeaderBeforeARequestBehindAReply",
                 {"--false-header-before", "0x06:1", "--false-header-before", "0x07:1", "--false-header-before", "0x07:2",
                  "--exit-after-reset"},
                 done, 0, 60},
        // Faults on the bytes: with a re-asking agent a few damaged frames
        // are got over.
        LineCase{"Corrupt1e4ReAsk", {"--corrupt", "1e-4", "--agent-recovery", "re-ask", "--seed", "6", "--exit-after-reset"}, done, 0, 90},
        LineCase{"Drop1e4ReAsk", {"--drop", "1e-4", "--agent-recovery", "re-ask", "--seed", "7", "--exit-after-reset"}, done, 0, 90},
        // A line on which half the frames come damaged is too bad to flash,
        // even when the agent asks again: the run ends at once in the stage it
        // is in (loading the agent), with the rate seen and the cure.
        LineCase{"Corrupt1e3IsTooBad", {"--corrupt", "1e-3", "--agent-recovery", "re-ask", "--seed", "6", "--exit-after-reset"}, fails_safely, qz::flash::EXIT_AGENT_NOT_LOADED, 15},
        LineCase{"Drop1e3IsTooBad", {"--drop", "1e-3", "--agent-recovery", "re-ask", "--seed", "7", "--exit-after-reset"}, fails_safely, qz::flash::EXIT_AGENT_NOT_LOADED, 15},
        // A lost request: the re-asking agent asks again after 1 s.
        LineCase{"LostRequestReAsk", {"--lose-request", "27", "--agent-recovery", "re-ask", "--exit-after-reset"}, done, 0, 20},
        // Without re-asking, the host resends the piece the agent already has
        // (a duplicate): the careful agent ignores it and the transfer fails;
        // the careless one writes it in the wrong place, and the verification
        // catches it. Either way no success is reported.
        LineCase{"LostRequestNone", {"--lose-request", "27", "--exit-after-reset"}, fails_safely, qz::flash::EXIT_USER_CODE_NOT_WRITTEN, 40},
        LineCase{"DuplicateWrittenByACarelessAgent", {"--lose-request", "27", "--careless-agent", "--exit-after-reset"}, fails_safely, qz::flash::EXIT_USER_CODE_NOT_WRITTEN, 40},
        LineCase{"DuplicateWrittenByACarelessReAskingAgent", {"--lose-request", "27", "--careless-agent", "--agent-recovery", "re-ask", "--exit-after-reset"}, done, 0, 40},
        // The device goes away.
        LineCase{"DisconnectDuringTheUserCode", {"--vanish-after", "0x08:26"}, fails_safely, qz::flash::EXIT_PORT_LOST, 5},
        LineCase{"DisconnectAfterTheTableErase", {"--vanish-after", "0x08:21"}, fails_safely, qz::flash::EXIT_PORT_LOST, 5},
        // The device stops answering and sends bytes that never make a frame
        // (30 s of them once kept this exchange for 30 s): the exchange ends
        // within its 9 s limit.
        LineCase{"BabbleInsteadOfTheFirmwareVersionReply", {"--babble-after", "0x12"}, fails_safely, qz::flash::EXIT_AGENT_FAST_OR_VERSION, 12},
        // The table's erase goes unanswered, and on the retry its
        // announcement: the status names the first failure, the erase.
        LineCase{"TableEraseThenAnnouncementUnanswered", {"--ignore", "0x07", "--ignore", "0x06:3", "--exit-after-reset"}, fails_safely, qz::flash::EXIT_TABLE_NOT_ERASED, 25},
        // The table write fails after its erase: retried as a whole.
        LineCase{"TableWriteFailsAfterItsErase", {"--silence-after-request", "21", "--silence-count", "4", "--exit-after-reset"}, done, 0, 60}),
    [](const auto& info) { return std::string(info.param.name); });

// The device resets and its confirmation is lost on the line. The reset is
// asked for once: a second request would reach the program that has just
// started (here the boot code, which would call it a protocol error). The run
// ends with 12 after about two seconds, and the flash is written.
TEST(LineFaults, LostResetConfirmationIsNotAskedAgain) {
    qz::test::FlashBench b(12000);
    auto device = device_on(b.dir, "flash.bin", "saved.bin",
                            {"--lose-reply", "0xA1", "--latency", "16", "--record", (b.dir / "frames.txt").string()});
    const auto start = std::chrono::steady_clock::now();
    auto r = flash(b.dir, device.link());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, qz::flash::EXIT_RESET_NOT_CONFIRMED) << r.out;
    EXPECT_THAT(r.out, ::testing::HasSubstr("Reset device failed"));
    EXPECT_LT(seconds, 6) << r.out;
    EXPECT_EQ(device.stop(), 0) << device.log();
    const std::string frames = qz::test::read_text(b.dir / "frames.txt");
    std::size_t resets = 0;
    for (std::size_t at = frames.find("cmd=0xA1 "); at != std::string::npos; at = frames.find("cmd=0xA1 ", at + 1))
        ++resets;
    EXPECT_EQ(resets, 1u) << frames;
    EXPECT_TRUE(qz::test::read_bytes(b.dir / "saved.bin") == qz::test::expected_flash(b.flash, b.code));
}

// A line too bad to flash (about one answer in seven damaged): the run ends
// once more than 1 in 20 of the last exchanges went wrong, here in the user
// code's stage, says the rate and the cure, and the log line carries the
// figures.
TEST(LineFaults, LineTooBadEndsTheRunWithItsFigures) {
    qz::test::FlashBench b(60000);
    auto device = device_on(b.dir, "flash.bin", "saved.bin",
                            {"--corrupt", "2e-4", "--agent-recovery", "re-ask", "--seed", "3"});
    const auto start = std::chrono::steady_clock::now();
    auto r = flash(b.dir, device.link(), {"--log", (b.dir / "log.jsonl").string()});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    device.stop();
    EXPECT_EQ(r.status, qz::flash::EXIT_USER_CODE_NOT_WRITTEN) << r.out;
    EXPECT_THAT(r.out, ::testing::HasSubstr("the serial line is too bad to flash")) << r.out;
    EXPECT_THAT(r.out, ::testing::HasSubstr("Try another cable or adapter, a lower --baud"));
    EXPECT_LT(seconds, 30) << r.out;
    const std::string log = qz::test::read_text(b.dir / "log.jsonl");
    EXPECT_THAT(log, ::testing::HasSubstr("\"too_bad\":true")) << log;
    EXPECT_THAT(log, ::testing::ContainsRegex("\"last\":\\{\"exchanges\":[0-9]+,\"bad\":1[1-9]\\}")) << log;
}

// --baud against the simulator's --max-baud, with the line simulated at the
// speed agreed: a faster line than 921600 is used when the agent agrees, and a
// speed it does not take ends the run with 5, naming the speed.
TEST(LineFaults, SpeedAskedOfTheAgent) {
    struct Case {
        const char* baud;
        const char* max_baud;
        int status;
    };
    const Case cases[] = {
        {"2000000", "2000000", 0},
        {"1843200", "2000000", 0},  // not a termios constant: set through the system's own way
        {"2000000", "921600", qz::flash::EXIT_AGENT_SPEED_REFUSED},
    };
    for (const Case& c : cases) {
        qz::test::FlashBench b(60000);
        auto device = device_on(b.dir, "flash.bin", "saved.bin",
                                {"--max-baud", c.max_baud, "--simulate-line", "--exit-after-reset"});
        auto r = flash(b.dir, device.link(), {"--baud", c.baud, "--trace", (b.dir / "trace.txt").string()});
        EXPECT_EQ(r.status, c.status) << c.baud << r.out;
        if (c.status != 0) {
            device.stop();
            EXPECT_THAT(r.out, ::testing::HasSubstr(std::string("did not take ") + c.baud + " baud")) << r.out;
            continue;
        }
        EXPECT_EQ(device.wait(), 0) << device.log();
        EXPECT_THAT(qz::test::read_text(b.dir / "trace.txt"), ::testing::HasSubstr(std::string("to ") + c.baud + " baud"));
        EXPECT_TRUE(qz::test::read_bytes(b.dir / "saved.bin") == qz::test::expected_flash(b.flash, b.code)) << c.baud;
    }
}

// A whole image whose every kind of partition changed (user code, a model,
// the prompts, the user file), cut off by the device going away during each
// of them and during the table, over an adapter with latency: the run fails
// with the port lost, and the same command run again completes the device.
class ImageLine : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(ImageLine, ReRunCompletesTheDevice) {
    qz::test::FlashBench b;
    // The new image: the device's flash with new contents in user_code1,
    // asr_cmd_model, voice and user_file (3000-byte models, 5000 bytes of code).
    Bytes image = b.flash;
    qz::Partitions_info_t info = qz::test::sample_record();
    for (qz::Partition_t* p : {&info.user_code1, &info.asr_cmd_model, &info.voice, &info.user_file}) {
        const Bytes content = qz::test::pattern_bytes(p->size, p->address);
        std::copy(content.begin(), content.end(), image.begin() + p->address);
        p->crc = qz::crc16_xmodem(content);
    }
    info.PartitionTableChecksum = qz::plain_checksum(qz::encode_partitions_info(info));
    const qz::RecordBytes record = qz::encode_partitions_info(info);
    std::copy(record.begin(), record.end(), image.begin() + 0x2000);
    qz::test::write_bytes(b.dir / "image.bin", image);
    const std::vector<std::string> line = {"--latency", "2", "--seed", "5"};
    auto image_run = [&](const std::string& from, const std::string& saved, std::vector<std::string> extra) {
        extra.insert(extra.end(), line.begin(), line.end());
        auto device = device_on(b.dir, from, saved, extra);
        auto r = run_process(program_path("qzflash"), {"--image", "image.bin", device.link()}, b.dir.path(), 150);
        device.stop();
        return r;
    };
    auto cut = image_run("flash.bin", "left.bin", {"--vanish-after", GetParam().second});
    EXPECT_EQ(cut.status, qz::flash::EXIT_PORT_LOST) << cut.out;
    auto again = image_run("left.bin", "fixed.bin", {"--exit-after-reset"});
    ASSERT_EQ(again.status, 0) << again.out;
    const Bytes fixed = qz::test::read_bytes(b.dir / "fixed.bin");
    EXPECT_TRUE(std::equal(image.begin(), image.end(), fixed.begin()));
}

// Data requests: 20 for the agent, then 8 for user_code1 (21..28), 4 each for
// asr_cmd_model (29..32), voice (33..36), user_file (37..40), the table (41..44).
INSTANTIATE_TEST_SUITE_P(Cut, ImageLine,
                         ::testing::Values(std::pair{"UserCode", "0x08:23"}, std::pair{"Model", "0x08:30"},
                                           std::pair{"Voice", "0x08:34"}, std::pair{"UserFile", "0x08:38"},
                                           std::pair{"Table", "0x08:42"}),
                         [](const auto& info) { return std::string(info.param.first); });
