// The upgrade procedure against the simulated device in memory: the happy
// path with the device's flash checked byte for byte, each failing step with
// its messages and code, and the partition record patch.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/crc16.h"
#include "common/le.h"
#include "device/device.h"
#include "support/sample_flash.h"
#include "flasher/agent.h"
#include "flasher/cli.h"
#include "flasher/exchange.h"
#include "flasher/exit_status.h"
#include "flasher/interrupt.h"
#include "flasher/messages.h"
#include "flasher/line_monitor.h"
#include "flasher/protocol.h"
#include "flasher/table_from.h"
#include "flasher/transfer.h"
#include "flasher/upgrade.h"
#include "sim_link.h"
#include "support/temp_dir.h"

using namespace qz::flash;
using qz::device::Device;
using qz::device::DeviceOptions;
using qz::device::Frame;
using qz::test::DeviceLink;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Runs the whole upgrade procedure against a simulated device and checks the exit status, the
// console text, the flash and the commands sent. A test fills a Stage with the device's starting
// state and faults, run_upgrade plays it through in simulated time, and the results come back in
// an Outcome that outlives the device and the link. Faults come from device options, from filters
// that rewrite the device's answers, or from hooks that act when a given frame arrives. Filters
// and hooks that count frames keep the count in shared state, so a Stage using one is meant for a
// single run.
struct Outcome {
    int result = -1;
    std::string out;
    Bytes flash;
    // The flash the run started from, filled up to the device's full size so that it can be
    // compared with `flash` as a whole.
    Bytes flash_before;
    std::vector<std::string> device_errors;
    std::uint64_t clock_ms = 0;
    std::vector<std::uint32_t> bauds;
    std::vector<unsigned> pauses;
    unsigned handshakes = 0;
    std::vector<std::uint8_t> commands;  // every command the device received, in order

    // Resent frames count too, so a test can tell one request from a request and its retries. The
    // cast is there because std::count returns a signed type.
    unsigned received_count(std::uint8_t cmd) const {
        return static_cast<unsigned>(std::count(commands.begin(), commands.end(), cmd));
    }
};

// The starting conditions of one run. Left as it is, it describes a healthy device with a valid
// partition table and a run that succeeds, so a test sets only what it wants to go wrong.
struct Stage {
    DeviceOptions options;
    DeviceLink::Filter filter;
    Bytes flash = qz::test::sample_flash();
    // 10000 is not a multiple of 4096, so the transfer is rounded up to 12288 bytes and the last
    // 2288 must arrive as 0xFF fill.
    Bytes code = qz::test::pattern_bytes(10000, 77);
    bool fail_open = false;
    // Called with the link itself, so a hook can read the simulated clock or unplug the port at an
    // exact point of the run.
    std::function<void(DeviceLink&, const Frame&)> before_frame;
    std::optional<qz::RecordBytes> table_from;
    std::uint32_t data_baud = BAUD_FAST;
};

// Builds a new device and link for every call. Both are gone when it returns, so whatever a test
// wants to look at has to be copied into the Outcome here.
Outcome run_upgrade(const Stage& s) {
    Device device(s.flash, s.options);
    DeviceLink link(device);
    link.filter = s.filter;
    link.fail_open = s.fail_open;
    link.before_frame = s.before_frame;
    StringConsole con;
    Outcome r;
    UpgradeConfig config;
    config.port_name = "//.//COM12";
    config.code = s.code;
    config.agent = upgrade_agent();
    config.table_from = s.table_from;
    config.data_baud = s.data_baud;
    r.result = upgrade_run(link, con, config);
    // An interruption is requested through a function that takes no run or link, so it is shared
    // by the whole process. Without this line a test that interrupts its run would also stop the
    // next one.
    clear_interrupt();
    r.out = con.text();
    r.flash = device.flash();
    r.flash_before = s.flash;
    // The sample flash may be shorter than the device's. Filling it with 0xFF, the erased value,
    // lets tests compare any address range or the whole flash.
    r.flash_before.resize(qz::device::FLASH_SIZE, 0xFF);
    r.clock_ms = link.clock_ms;
    r.device_errors = device.errors();
    r.bauds = link.opened_at;
    r.pauses = link.pauses;
    r.handshakes = link.count_received(CMD_HANDSHAKE);
    for (const Frame& f : link.received) r.commands.push_back(f.cmd);
    return r;
}

// Drops the device's replies to the n-th (1-based) frame with `cmd`, and all
// later ones when `and_after`.
DeviceLink::Filter drop_reply(std::uint8_t cmd, unsigned n, bool and_after = false) {
    // The filter is copied into the Stage and from there into the link. The shared pointer makes
    // all copies use one count, and it can be changed from a lambda whose own captures are const.
    auto seen = std::make_shared<unsigned>(0);
    return [=](const Frame& f, Bytes out) {
        if (f.cmd != cmd) return out;
        ++*seen;
        // An empty answer means the device stays silent. With n = 2 and `and_after`, the first
        // reply passes and the second and all later ones are dropped, so resending does not help;
        // without it only the second is lost and a resend succeeds.
        return (*seen == n || (and_after && *seen > n)) ? Bytes{} : out;
    };
}

}  // namespace

// The load address is stored inside the agent image and must agree with the SRAM address it is
// transferred to, 0x1ff7a000 in the console lines of the happy path.
TEST(Agent, PlaceholderHasTheSizeAndLoadAddress) {
    ASSERT_EQ(upgrade_agent().size(), AGENT_SIZE);
    EXPECT_EQ(qz::le::get_u32(upgrade_agent().data() + AGENT_LOAD_ADDRESS_OFFSET), 0x1FF7A000u);
}

// The reference run: the other tests each change one thing about it. It checks the table, the code
// area, the flash on both sides, the line speeds and the full sequence of messages.
TEST(Upgrade, HappyPathWritesTableAndCodeByteForByte) {
    Stage s;
    Outcome r = run_upgrade(s);
    ASSERT_EQ(r.result, 0) << r.out;
    EXPECT_TRUE(r.device_errors.empty()) << r.device_errors.front();

    // The record at 0x2000: patched user_code1 and user_code2, the rest as read.
    qz::Partitions_info_t before = qz::test::sample_record();
    qz::RecordBytes stored;
    // The stored record is decoded from the device's flash and not from what the flasher sent, so
    // the erase and data phases are covered as well.
    std::copy_n(r.flash.begin() + 0x2000, stored.size(), stored.begin());
    qz::Partitions_info_t after = qz::decode_partitions_info(stored);
    EXPECT_EQ(after.user_code1.address, before.user_code1.address);
    EXPECT_EQ(after.user_code1.version, before.user_code1.version);
    EXPECT_EQ(after.user_code1.size, 10000u);
    // The record's CRC covers the 10000 bytes of the file alone. The transfer's own verification
    // works on the content padded to 12288 bytes, so the two values are not interchangeable.
    EXPECT_EQ(after.user_code1.crc, qz::crc16_xmodem(s.code));
    EXPECT_EQ(after.user_code1.status, 0xFC);
    EXPECT_EQ(after.user_code2.status, 0xFF);
    // Computed over the record as stored, with its patched statuses, so it also shows that the
    // checksum was set to match the final contents.
    EXPECT_EQ(after.PartitionTableChecksum, qz::status_neutral_checksum(stored));
    // Starts from the old record and takes over just the two parts that may change. Comparing
    // whole records then reports a change in any other field without naming each one.
    qz::Partitions_info_t expect = before;
    expect.user_code1 = after.user_code1;
    expect.PartitionTableChecksum = after.PartitionTableChecksum;
    EXPECT_EQ(after, expect);
    // The rest of the table's 4096-byte unit is 0xFF.
    EXPECT_EQ(Bytes(r.flash.begin() + 0x2000 + 278, r.flash.begin() + 0x3000), Bytes(4096 - 278, 0xFF));

    // The user code at user_code1.address, padded with 0xFF to 12288 bytes;
    // the flash around it untouched.
    Bytes code_area(r.flash.begin() + 0x4000, r.flash.begin() + 0x4000 + 12288);
    Bytes expect_area = s.code;
    expect_area.resize(12288, 0xFF);
    EXPECT_EQ(code_area, expect_area);
    Bytes original = s.flash;
    original.resize(qz::device::FLASH_SIZE, 0xFF);
    // 0x7000 is where the padded code area ends: 0x4000 plus 12288 (0x3000). The line below checks
    // everything in front of the table at 0x2000.
    EXPECT_TRUE(std::equal(r.flash.begin() + 0x7000, r.flash.end(), original.begin() + 0x7000));
    EXPECT_TRUE(std::equal(r.flash.begin(), r.flash.begin() + 0x2000, original.begin()));

    // Speeds and pauses: 115200, 921600 (+60 ms), 115200 (+100 ms), 921600 (+60 ms).
    EXPECT_EQ(r.bauds, (std::vector<std::uint32_t>{115200, 921600, 115200, 921600}));
    EXPECT_EQ(r.pauses, (std::vector<unsigned>{60, 100, 60}));

    // The console lines in order.
    const char* lines[] = {
        "\r\n>>> INFO: Code File open success, size: 10000 ",
        "\r\n>>> INFO: code file crc16 ",
        "\r\n>>> INFO: Please reset or reboot device ...\r\n",
        "\r\n>>> INFO: Start transport upgrade agent ! <<< -- STEP --",
        "\r\n>>> INFO: Device ready !!!",
        "\r\n>>> INFO: Set baudrate successed !!!",
        "\r\nRefresh Sram addr: 0x1ff7a000; No need to erase",
        "update partition 0x1ff7a000 ok\n",
        "\r\n>>> INFO: device updater ready !!!",
        "\r\n>>> INFO: change device updater baudrate scuessed !!!",
        "\r\n>>> INFO: set firmware version scuessed, current: V2 !\n",
        "\r>>>INFO: Device firmware crc check: ok",
        "\r\n>>> INFO: read partition info: addr--0x4000, size--5000, crc--4369, status--0xf0",
        "\r\n>>> INFO: Start upgrade user code! <<< -- STEP --\r\nupgrade partition info table - 1!",
        "\r\nRefresh Flash addr: 0x2000; Erase size: 0x1000 \r\n",
        "update partition 0x2000 ok\n",
        "\r\nRefresh Flash addr: 0x4000; Erase size: 0x3000 \r\n",
        "verify crc16: ",
        "update partition 0x4000 ok\n",
        "\r\n>>> INFO: Reset device ... <<< -- STEP --\r\n>>> INFO: Reset device success !",
    };
    // Each search starts behind the previous match, so a text that occurs twice cannot satisfy a
    // later entry from an earlier place. Other output may stand between two entries.
    std::size_t at = 0;
    for (const char* line : lines) {
        std::size_t found = r.out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line;
        at = found + std::strlen(line);
    }
    // The last match must end exactly where the output ends: nothing may be printed after the
    // reset is confirmed.
    EXPECT_EQ(at, r.out.size());
}

// The line noise, damaged frames and uneven request sizes are all switched on together. The result
// must be as exact as on a clean line, and the device must have found nothing wrong with what it
// was sent.
TEST(Upgrade, NoisyLineAndUnevenPiecesStillExact) {
    Stage s;
    s.options.noise = true;
    s.options.corrupt = true;
    s.options.odd_pieces = true;
    Outcome r = run_upgrade(s);
    ASSERT_EQ(r.result, 0) << r.out;
    EXPECT_TRUE(r.device_errors.empty()) << r.device_errors.front();
    EXPECT_TRUE(std::equal(s.code.begin(), s.code.end(), r.flash.begin() + 0x4000));
}

TEST(Upgrade, HandshakeOfWrongTypeIsNotAccepted) {
    // The first three handshake replies come as type 0xA0: the flasher keeps asking.
    Stage s;
    auto n = std::make_shared<unsigned>(0);
    s.filter = [n](const Frame& f, Bytes out) {
        // The replacement has the right command and an empty payload, so the frame type is all
        // there is to tell it from a proper reply.
        if (f.cmd == CMD_HANDSHAKE && ++*n <= 3) return qz::device::encode_frame(0xA0, CMD_HANDSHAKE, 0, {});
        return out;
    };
    Outcome r = run_upgrade(s);
    EXPECT_EQ(r.result, 0);
    // Three replies of the wrong type are passed over and the fourth is taken. A count of 1 would
    // mean the type was not looked at.
    EXPECT_EQ(r.handshakes, 4u);
}

TEST(Upgrade, TableChecksumIsTheStatusNeutralForm) {
    // Status bytes that differ from the assumed ones, checksum in the
    // status-neutral form: accepted.
    Stage accepted;
    qz::Partitions_info_t info = qz::test::sample_record();
    info.voice.status = 0x55;
    // The encoding still holds the old checksum, so this pattern of encode, sum and store relies
    // on the sum not covering its own field. The status must be changed before this line.
    qz::RecordBytes bytes = qz::encode_partitions_info(info);
    info.PartitionTableChecksum = qz::status_neutral_checksum(bytes);
    accepted.flash = qz::test::sample_flash(info);
    EXPECT_EQ(run_upgrade(accepted).result, 0);

    // A layout-v1 style user_code2 (status 0xF0) with the plain checksum: refused.
    Stage refused;
    info = qz::test::sample_record();
    info.user_code2 = {100, 0x40000, 10, 0, 0xF0};
    bytes = qz::encode_partitions_info(info);
    info.PartitionTableChecksum = qz::plain_checksum(bytes);
    // If both sums happened to be equal, the record would be valid after all and the refusal below
    // would prove nothing.
    ASSERT_NE(info.PartitionTableChecksum, qz::status_neutral_checksum(bytes));
    refused.flash = qz::test::sample_flash(info);
    Outcome r = run_upgrade(refused);
    EXPECT_EQ(r.result, EXIT_TABLE_NOT_READ);
    EXPECT_THAT(r.out, EndsWith("\r\n>>> ERROR: device partition info checksum failed !!!"));
}

// Tests the patch without a device. The sum, the two statuses and the new size and CRC are checked
// first, then every remaining byte of the record is compared with the original.
TEST(Upgrade, PatchKeepsEverythingElse) {
    qz::RecordBytes record = qz::encode_partitions_info(qz::test::sample_record());
    qz::RecordBytes patched = record;
    patch_partition_record(patched, 10000, 0xBEEF);
    qz::Partitions_info_t p = qz::decode_partitions_info(patched);
    EXPECT_EQ(p.user_code1.crc, 0xBEEFu);
    EXPECT_EQ(p.user_code1.size, 10000u);
    EXPECT_EQ(p.user_code1.status, 0xFC);
    EXPECT_EQ(p.user_code2.status, 0xFF);
    EXPECT_EQ(p.PartitionTableChecksum, qz::status_neutral_checksum(patched));
    // Bytes outside user_code1's crc/size/status and the checksum are unchanged.
    for (std::size_t i = 0; i < record.size(); ++i) {
        // Entries are 17 bytes long and user_code1 starts at 166. Offsets 174 to 182 hold its
        // size, CRC and status; its version and address in front of them must stay. 199 is the
        // status byte at the end of user_code2 (183 + 16), and 276 and 277 are the checksum.
        bool may_change = (i >= 166 + 8 && i < 166 + 17) || i == 199 || i >= 276;
        if (!may_change) {
            EXPECT_EQ(patched[i], record[i]) << "offset " << i;
        }
    }
}

// One way for the upgrade to fail: `stage` puts the fault into a fresh Stage, `code` is the exit
// status expected from it.
struct FailCase {
    const char* name;
    std::function<void(Stage&)> stage;
    int code;
    std::vector<const char*> messages;  // the output ends with these
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class UpgradeFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(UpgradeFailure, EndsWithItsMessagesAndCode) {
    const FailCase& c = GetParam();
    Stage s;
    c.stage(s);
    Outcome r = run_upgrade(s);
    EXPECT_EQ(r.result, c.code) << r.out;
    // The messages are joined without anything between them, so the check also fails if some other
    // text is printed between two of them or after the last.
    std::string tail;
    for (const char* m : c.messages) tail += m;
    EXPECT_THAT(r.out, EndsWith(tail));
}

// These are named constants because a FailCase keeps only the pointer from c_str(); a temporary
// string would be gone by the time the test reads it. `true` goes with an erase the device
// confirmed, `false` with one that got no answer, where the table may or may not be erased.
const std::string kTableErased = table_erased_message(true);
const std::string kTableMaybeErased = table_erased_message(false);
// `false` is for an agent that did not agree to the speed, `true` for one that agreed and then
// could not be reached at it.
const std::string kSpeedRefused921600 = speed_failed_message(921600, false);
const std::string kSpeedNotWorking921600 = speed_failed_message(921600, true);

// Options for a device that leaves `cmd` unanswered from the first time on. Use drop_reply when an
// earlier exchange with the same command has to succeed.
DeviceOptions ignoring(std::uint8_t cmd) {
    DeviceOptions o;
    o.ignore.insert(cmd);
    return o;
}

// The cases follow the order of the procedure, from opening the port to the reset. Several
// commands are used more than once in a run, so drop_reply with 2 lets the first use through: the
// second CMD_SET_BAUDRATE goes to the agent and not to the boot code, and the second CMD_REFRESH
// announces the table and not the agent. The numbers 21 to 24 tell at which step the table write
// failed: announcement, erase, data or verification.
INSTANTIATE_TEST_SUITE_P(
    Steps, UpgradeFailure,
    ::testing::Values(
        FailCase{"PortDoesNotOpen", [](Stage& s) { s.fail_open = true; }, EXIT_PORT_OPEN_FAILED,
                 {"\r\n>>> ERROR: serial port open failed, name: //.//COM12 !\r\n"}},
        FailCase{"DeviceNotReady", [](Stage& s) { s.options = ignoring(CMD_DEVICE_READY); }, EXIT_AGENT_NOT_LOADED,
                 {MSG_DEVICE_NOT_READY, MSG_AGENT_SEND_FAILED}},
        FailCase{"FirstSpeedRequest", [](Stage& s) { s.options = ignoring(CMD_SET_BAUDRATE); }, EXIT_AGENT_NOT_LOADED,
                 {MSG_BAUD_FAILED_1, MSG_AGENT_SEND_FAILED}},
        FailCase{"NoReplyAtFastSpeed", [](Stage& s) { s.filter = drop_reply(CMD_DEVICE_READY, 2, true); }, EXIT_AGENT_NOT_LOADED,
                 {MSG_BAUD_FAILED_2, MSG_AGENT_SEND_FAILED}},
        FailCase{"AgentNotLoaded", [](Stage& s) { s.options.fail_verify = qz::device::VerifyFault::sram; }, EXIT_AGENT_NOT_LOADED,
                 {MSG_AGENT_LOAD_FAILED, MSG_AGENT_SEND_FAILED}},
        FailCase{"AgentDoesNotAnswer", [](Stage& s) { s.options = ignoring(CMD_UPDATER_READY); }, EXIT_AGENT_NOT_ANSWERING,
                 {MSG_UPDATER_NOT_READY}},
        FailCase{"AgentRefusesSpeed", [](Stage& s) { s.filter = drop_reply(CMD_SET_BAUDRATE, 2, true); }, EXIT_AGENT_SPEED_REFUSED,
                 {MSG_CHANGE_BAUD_FAILED, kSpeedRefused921600.c_str()}},
        FailCase{"AgentUnreachableAtFastSpeed", [](Stage& s) { s.filter = drop_reply(CMD_UPDATER_READY, 2, true); }, EXIT_AGENT_FAST_OR_VERSION,
                 {MSG_CHANGE_BAUD_FAILED, kSpeedNotWorking921600.c_str()}},
        FailCase{"NoFirmwareVersionReply", [](Stage& s) { s.options = ignoring(CMD_SET_FIRMWARE_VERSION); }, EXIT_AGENT_FAST_OR_VERSION,
                 {MSG_FW_VERSION_FAILED}},
        FailCase{"FirmwareVersionReplyOfWrongType",
                 [](Stage& s) {
                     // The reply has the right command and a payload but type 0xA0, so it must be
                     // treated like no reply.
                     s.filter = [](const Frame& f, Bytes out) {
                         return f.cmd == CMD_SET_FIRMWARE_VERSION
                                    ? qz::device::encode_frame(0xA0, CMD_SET_FIRMWARE_VERSION, 0, {2})
                                    : out;
                     };
                 },
                 EXIT_AGENT_FAST_OR_VERSION, {MSG_FW_VERSION_FAILED}},
        FailCase{"NoPartitionTable", [](Stage& s) { s.options = ignoring(CMD_PARTITION_INFO); }, EXIT_TABLE_NOT_READ,
                 {MSG_TABLE_READ_FAILED}},
        FailCase{"ShortPartitionTable", [](Stage& s) { s.options.short_table_reply = true; }, EXIT_TABLE_NOT_READ,
                 {MSG_TABLE_READ_FAILED}},
        FailCase{"TableChecksum", [](Stage& s) { s.options.bad_table_checksum = true; }, EXIT_TABLE_NOT_READ,
                 {MSG_TABLE_CHECKSUM_FAILED}},
        // No record at 0x2000 at all: the cause is named too.
        FailCase{"TableErased",
                 [](Stage& s) { std::fill_n(s.flash.begin() + 0x2000, 0x1000, 0xFF); }, EXIT_TABLE_NOT_READ,
                 {MSG_TABLE_CHECKSUM_FAILED, MSG_NO_V2_TABLE}},
        FailCase{"BootloaderAt0x2000AsInLayoutV1",
                 [](Stage& s) {
                     // Arbitrary bytes where the record should be, unlike the erased area of the
                     // case before. Both must lead to the extra line saying that there is no
                     // layout-v2 table.
                     const Bytes boot = qz::test::pattern_bytes(0x1000, 9);
                     std::copy(boot.begin(), boot.end(), s.flash.begin() + 0x2000);
                 },
                 EXIT_TABLE_NOT_READ, {MSG_TABLE_CHECKSUM_FAILED, MSG_NO_V2_TABLE}},
        FailCase{"TableNotAnnounced", [](Stage& s) { s.filter = drop_reply(CMD_REFRESH, 2, true); }, 21,
                 {MSG_TABLE_WRITE_FAILED}},
        FailCase{"TableDataPhaseFails",
                 [](Stage& s) {
                     // The erase is confirmed, but then a foreign command takes the place of the
                     // first data request. The filter keeps no count, so every retry of the table
                     // fails the same way, and the message can say for certain that the table is
                     // erased.
                     s.filter = [](const Frame& f, Bytes out) {
                         if (f.cmd != CMD_ERASE) return out;
                         Bytes reply = qz::device::encode_frame(0xA2, CMD_ERASE, 0, {});
                         Bytes odd = qz::device::encode_frame(0xA2, CMD_UPDATER_READY, 0, {});
                         reply.insert(reply.end(), odd.begin(), odd.end());
                         return reply;
                     };
                 },
                 23, {MSG_TABLE_WRITE_FAILED, kTableErased.c_str()}},
        FailCase{"TableNotErased", [](Stage& s) { s.options = ignoring(CMD_ERASE); }, 22,
                 {MSG_TABLE_WRITE_FAILED, kTableMaybeErased.c_str()}},
        FailCase{"TableNotVerified", [](Stage& s) { s.options.fail_verify = qz::device::VerifyFault::table; }, 24,
                 {MSG_TABLE_WRITE_FAILED, kTableErased.c_str()}},
        FailCase{"UserCodeNotVerified", [](Stage& s) { s.options.fail_verify = qz::device::VerifyFault::user; }, EXIT_USER_CODE_NOT_WRITTEN,
                 {MSG_USER_CODE_FAILED}},
        FailCase{"NoResetReply", [](Stage& s) { s.options = ignoring(CMD_RESET); }, EXIT_RESET_NOT_CONFIRMED, {MSG_RESETTING, MSG_RESET_FAILED}},
        FailCase{"ResetAnsweredWithAnotherFrame",
                 [](Stage& s) {
                     // A frame does arrive, but it is not the reply to the reset and must not pass
                     // as its confirmation.
                     s.filter = [](const Frame& f, Bytes out) {
                         return f.cmd == CMD_RESET ? qz::device::encode_frame(0xA2, CMD_UPDATER_READY, 0, {}) : out;
                     };
                 },
                 EXIT_RESET_NOT_CONFIRMED, {MSG_RESET_FAILED}}),
    [](const auto& info) { return std::string(info.param.name); });

// Removes the device's reply frame (command `cmd`) from its `n`-th answer to
// `cmd`; what the device sends after the reply still arrives.
DeviceLink::Filter lose_reply_frame(std::uint8_t cmd, unsigned n) {
    // Unlike drop_reply, this works on single frames within an answer. The count is shared between
    // the copies of the filter.
    auto seen = std::make_shared<unsigned>(0);
    return [=](const Frame& f, Bytes out) {
        // The order of the two conditions matters: the count goes up only for frames with `cmd`,
        // so `n` is the number of the answer to that command and not of answers in general.
        if (f.cmd != cmd || ++*seen != n) return out;
        Bytes kept;
        // A frame is 10 bytes plus its payload, with the payload length at offset 2 and the
        // command at offset 5. A request with 8 bytes of payload therefore takes 18. The loop
        // condition makes sure that both fields can be read before they are used.
        for (std::size_t at = 0; at + 10 <= out.size();) {
            const std::size_t size = 10 + qz::le::get_u16(out.data() + at + 2);
            // For an erase this removes the confirmation and keeps the data request behind it,
            // from which the flasher can tell that the erase was done.
            if (out[at + 5] != cmd) kept.insert(kept.end(), out.begin() + at, out.begin() + at + size);
            at += size;
        }
        return kept;
    };
}

// Each command that the device may receive twice is sent again when its
// reply is lost, and the upgrade goes on. (A lost answer to the erase is
// noticed by the data requests that follow it.)
TEST(Upgrade, OneLostReplyOfACommandSafeToRepeatIsAskedAgain) {
    struct Case {
        std::uint8_t cmd;
        unsigned nth;  // which of the device's replies to this command is lost
        unsigned sent;  // how often the device then receives the command
    };
    // The expected number is that of an undisturbed run plus one. CMD_DEVICE_READY is normally
    // sent twice, once at each speed, so 3; CMD_REFRESH three times, for the agent, the table and
    // the code, so 4. CMD_ERASE stays at its normal 2, because the data request that follows
    // stands in for the lost reply.
    const Case cases[] = {
        {CMD_DEVICE_READY, 1, 3},  {CMD_DEVICE_READY, 2, 3},         {CMD_SET_BAUDRATE, 1, 3},
        {CMD_SET_BAUDRATE, 2, 3},  {CMD_UPDATER_READY, 1, 3},        {CMD_UPDATER_READY, 2, 3},
        {CMD_SET_FIRMWARE_VERSION, 1, 2}, {CMD_PARTITION_INFO, 1, 2}, {CMD_REFRESH, 2, 4},
        {CMD_ERASE, 1, 2},         {CMD_ERASE, 2, 2},
    };
    for (const Case& c : cases) {
        Stage s;
        s.filter = lose_reply_frame(c.cmd, c.nth);
        Outcome r = run_upgrade(s);
        const std::string name = command_name(c.cmd) + " reply " + std::to_string(c.nth);
        EXPECT_EQ(r.result, 0) << name << r.out;
        // Repeating a command must not upset the device either: it reports no errors, and the code
        // still arrives complete.
        EXPECT_TRUE(r.device_errors.empty()) << name << ": " << r.device_errors.front();
        EXPECT_EQ(r.received_count(c.cmd), c.sent) << name;
        EXPECT_TRUE(std::equal(s.code.begin(), s.code.end(), r.flash.begin() + 0x4000)) << name;
    }
}

// A table transfer that fails after its erase is tried again whole with the
// same record; the table is never left erased when a later try succeeds.
TEST(Upgrade, TableWriteFailingAfterItsEraseIsTriedAgain) {
    // The table gets three tries in all. One or two failures are made good by a later try; the
    // third uses up the last one.
    for (unsigned failures : {1u, 2u, 3u}) {
        Stage s;
        auto verifies = std::make_shared<unsigned>(0);
        s.filter = [=](const Frame& f, Bytes out) {
            // The first four payload bytes are the address being verified. Only checks of the
            // table at 0x2000 are counted and failed; those of the agent and the user code get
            // their true answer.
            if (f.cmd != CMD_VERIFY_FLASH || qz::le::get_u32(f.payload.data()) != 0x2000 || ++*verifies > failures)
                return out;
            // A reply with payload 0 means the check failed. It is a proper answer, so this
            // exercises the retry of the whole transfer and not the resending of a command.
            return qz::device::encode_frame(0xA2, CMD_VERIFY_FLASH, 0, {0});
        };
        Outcome r = run_upgrade(s);
        const std::string name = std::to_string(failures) + " failures";
        if (failures <= 2) {
            EXPECT_EQ(r.result, 0) << name << r.out;
            EXPECT_THAT(r.out, HasSubstr("\r\n>>> INFO: partition table not written, trying again (" +
                                         std::to_string(failures) + " of 2)"));
            qz::RecordBytes stored;
            std::copy_n(r.flash.begin() + 0x2000, stored.size(), stored.begin());
            EXPECT_EQ(qz::decode_partitions_info(stored).user_code1.size, 10000u) << name;
        } else {
            EXPECT_EQ(r.result, 24) << name;
            EXPECT_THAT(r.out, EndsWith(std::string(MSG_TABLE_WRITE_FAILED) + kTableErased));
            // One erase for each try. A fourth would be that of the user code, which must not be
            // started without a valid table.
            EXPECT_EQ(r.received_count(CMD_ERASE), 3u);
        }
    }
}

// --baud N: the agent is asked for N, and the line follows once it agrees; an
// agent that does not take the speed ends the run with 5, the message naming
// the speed and a lower one to try.
TEST(Upgrade, AgentIsAskedForTheSpeedGiven) {
    // `baud` is what the run asks for and `max_baud` the highest speed the agent accepts. A null
    // message marks a run that succeeds.
    struct Case {
        std::uint32_t baud;
        std::uint32_t max_baud;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {2000000, 2000000, 0, nullptr},
        {460800, 921600, 0, nullptr},
        {2500000, 3000000, 0, nullptr},
        {2000000, 921600, EXIT_AGENT_SPEED_REFUSED,
         "the upgrade agent did not take 2000000 baud; ask for a lower speed, e.g. --baud 1500000"},
        {921600, 460800, EXIT_AGENT_SPEED_REFUSED,
         "the upgrade agent did not take 921600 baud; ask for a lower speed, e.g. --baud 460800"},
    };
    for (const Case& c : cases) {
        Stage s;
        s.data_baud = c.baud;
        // The limit holds for the agent and not for the boot code: with 460800 the boot code still
        // changes to 921600, and the run fails only when the agent is asked.
        s.options.max_baud = c.max_baud;
        Outcome r = run_upgrade(s);
        const std::string name = std::to_string(c.baud) + " of at most " + std::to_string(c.max_baud);
        EXPECT_EQ(r.result, c.status) << name << r.out;
        if (c.message) {
            EXPECT_THAT(r.out, EndsWith(std::string(MSG_CHANGE_BAUD_FAILED) + "\r\n>>> ERROR: " + c.message)) << name;
            // One request to the boot code, which is answered, then the agent's first request and
            // its retries.
            EXPECT_EQ(r.received_count(CMD_SET_BAUDRATE), 1u + 1u + COMMAND_RETRIES) << name;
            continue;
        }
        // Boot code at 921600 as always; the agent's transfers at the speed asked for.
        EXPECT_EQ(r.bauds.back(), c.baud) << name;
        EXPECT_TRUE(std::equal(s.code.begin(), s.code.end(), r.flash.begin() + 0x4000)) << name;
    }
}

// When the table write fails and its retries fail elsewhere, the status
// names the first failure (what the operator must look into); each try's
// failure is said in its own line.
TEST(Upgrade, RetriedTableWriteEndsWithTheFirstFailuresStatus) {
    struct Case {
        const char* name;
        std::function<void(DeviceOptions&)> fault;
        int status;
        std::vector<std::string> lines;
    };
    // ignore_from gives the number, counted from 1, of the first frame with that command that gets
    // no answer; those before it are handled normally.
    const Case cases[] = {
        {"erase unanswered, then the announcement",
         [](DeviceOptions& o) {
             o.ignore_from[CMD_ERASE] = 1;
             o.ignore_from[CMD_REFRESH] = 3;  // the agent's, the table's first, then none
         },
         EXIT_TABLE_NOT_ERASED,
         {"try 1 of 3 failed at the erase", "trying again (1 of 2)", "try 2 of 3 failed at the announcement",
          MSG_TABLE_WRITE_FAILED, kTableMaybeErased}},
        {"verification fails, then the erase",
         [](DeviceOptions& o) {
             // The first erase is the table's first try, which therefore gets as far as the
             // verification. Later tries fail at the erase, yet the status stays that of the first
             // failure. As that first erase was confirmed, the message says the table is erased.
             o.fail_verify = qz::device::VerifyFault::table;
             o.ignore_from[CMD_ERASE] = 2;
         },
         EXIT_TABLE_NOT_VERIFIED,
         {"try 1 of 3 failed at the verification", "try 2 of 3 failed at the erase",
          "try 3 of 3 failed at the erase", MSG_TABLE_WRITE_FAILED, kTableErased}},
    };
    for (const Case& c : cases) {
        Stage s;
        c.fault(s.options);
        Outcome r = run_upgrade(s);
        EXPECT_EQ(r.result, c.status) << c.name << r.out;
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            const std::size_t found = r.out.find(line, at);
            EXPECT_NE(found, std::string::npos) << c.name << ": " << line << " in order in\n" << r.out;
            // The position moves on only after a match. Adding the length to npos would wrap
            // around, and one missing line would spoil the search for the lines after it.
            if (found != std::string::npos) at = found + line.size();
        }
        EXPECT_TRUE(std::equal(r.flash.begin() + 0x4000, r.flash.begin() + 0x4000 + 10000, r.flash_before.begin() + 0x4000))
            << c.name << ": no user code after a failed table";
    }
}

// A device that did reset and whose confirmation was lost must get no second
// request: it would land in the user's program. The run waits 2000 ms plus
// the adapter's allowance, once, and says the reset was not confirmed.
TEST(Upgrade, ResetIsRequestedOnceWhenItsConfirmationIsLost) {
    Stage s;
    // The device carries out the reset and only its answer is lost, which the flasher cannot tell
    // from a device that did nothing.
    s.options.lose_reply[CMD_RESET] = 1;
    auto reset_at = std::make_shared<std::uint64_t>(0);
    s.before_frame = [reset_at](DeviceLink& link, const Frame& f) {
        // Notes the simulated time of the request, so that the wait can be measured without the
        // time the rest of the upgrade took.
        if (f.cmd == CMD_RESET) *reset_at = link.clock_ms;
    };
    Outcome r = run_upgrade(s);
    EXPECT_EQ(r.result, EXIT_RESET_NOT_CONFIRMED) << r.out;
    EXPECT_EQ(r.received_count(CMD_RESET), 1u);
    EXPECT_EQ(r.commands.back(), CMD_RESET);
    // The lower bound shows that the reply was given its full time, the upper one that the wait
    // was not repeated. The extra 10 ms leave room for the last step of the clock.
    EXPECT_GE(r.clock_ms - *reset_at, 2000u);
    EXPECT_LE(r.clock_ms - *reset_at, 2000u + LINE_LATENCY_ALLOWANCE_MS + 10);
    EXPECT_THAT(r.out, EndsWith(MSG_RESET_FAILED));
    EXPECT_TRUE(r.device_errors.empty()) << r.device_errors.front();
}

TEST(Upgrade, UnreadableFileIsRefusedBeforeAnyPortOpens) {
    // The found fault: a file that could not be read was announced with size
    // 0, flashed as nothing over the device's program, and the run ended with
    // success. Now it ends before any port opens, with status 66 and the
    // system's reason. The cases are unreadable even to root.
    struct Case {
        std::string path;
        std::string reason;
    };
    std::vector<Case> cases;
    // These paths exist only on systems with a Linux-style /proc, so each is tried only where it
    // is found.
    if (std::filesystem::exists("/proc/self/mem"))  // reading at offset 0 fails
        cases.push_back({"/proc/self/mem", std::string("cannot be read: ") + std::strerror(EIO)});
    if (std::filesystem::exists("/proc/sys/vm/drop_caches"))  // write-only, for root too
        cases.push_back({"/proc/sys/vm/drop_caches", std::string("cannot be read: ") + std::strerror(EACCES)});
    qz::test::TempDir dir;
    // Root may read a file whatever its permission bits say, so this case is left out when the
    // tests run as root.
    if (::geteuid() != 0) {
        qz::test::write_bytes(dir / "user.bin", qz::test::pattern_bytes(100, 1));
        std::filesystem::permissions(dir / "user.bin", std::filesystem::perms::none);
        cases.push_back({(dir / "user.bin").string(), std::string("cannot be read: ") + std::strerror(EACCES)});
    }
    // With no case at all the loop would check nothing and the test would pass, so that counts as
    // a failure.
    ASSERT_FALSE(cases.empty()) << "no unreadable file to try on this system";
    for (const Case& c : cases) {
        StringConsole out;
        StringConsole err;
        // No port is ever created under this path, so a run that went on to open it would print
        // something other than the file's error line.
        const int status = qzflash_main({c.path, (dir / "port").string()}, out, err, upgrade_agent());
        EXPECT_EQ(status, EXIT_FILE_REFUSED) << c.path;
        // The line a *.bin file never had; no port line, no upgrade.
        EXPECT_EQ(out.text(), c.path.ends_with(".bin") ? "" : MSG_WRONG_FILE) << c.path;
        EXPECT_EQ(err.text(), "qzflash: " + c.path + ": " + c.reason + "\n");
    }
}

namespace {

// Calls `action` when the device gets the n-th frame with `cmd`.
std::function<void(DeviceLink&, const Frame&)> on_frame(std::uint8_t cmd, unsigned n,
                                                        std::function<void(DeviceLink&)> action) {
    // Counts frames with `cmd` in state shared by all copies of the hook. As the count passes `n`
    // just once, `action` runs at most once, even if the command is resent later.
    auto seen = std::make_shared<unsigned>(0);
    return [=](DeviceLink& link, const Frame& f) {
        if (f.cmd == cmd && ++*seen == n) action(link);
    };
}

// The 278 bytes of the record without the fill behind it, for comparing the table before and after
// a run.
Bytes table_at_0x2000(const Bytes& flash) { return Bytes(flash.begin() + 0x2000, flash.begin() + 0x2000 + 278); }

}  // namespace

TEST(Upgrade, UserCodeThatDoesNotFitIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::function<void(qz::Partitions_info_t&)> layout;
        std::size_t code_size;
        const char* tail;  // empty: the code fits
    };
    // The room runs from 0x4000 to the next thing above it: 0x9000 leaves 20480 bytes, or 5 units
    // of 4096. A code of 20480 bytes fills it exactly; 20481 is rounded up to 24576 and no longer
    // fits, although the file itself is only one byte too long.
    const Case cases[] = {
        {"runs into the ASR model",
         [](qz::Partitions_info_t& i) { i.asr_cmd_model.address = 0x9000; }, 24576,
         "\r\n>>> ERROR: user code does not fit its partition: 24576 bytes (6 in 4096-byte units), room 20480 bytes at "
         "0x4000; it would overwrite asr_cmd_model at 0x9000 !!!"},
        {"fills the room exactly", [](qz::Partitions_info_t& i) { i.asr_cmd_model.address = 0x9000; }, 20480, ""},
        {"rounded up it no longer fits", [](qz::Partitions_info_t& i) { i.asr_cmd_model.address = 0x9000; }, 20481,
         "room 20480 bytes at 0x4000; it would overwrite asr_cmd_model at 0x9000 !!!"},
        {"empty entries above do not bound it; the NV area does",
         [](qz::Partitions_info_t& i) {
             // With all data entries empty, the start of the NV data is the only bound left:
             // 0x8000 - 0x4000 = 16384 bytes, too few for 20000.
             i.asr_cmd_model = i.dnn_model = i.voice = i.user_file = qz::Partition_t::empty();
             i.ConsumerDataStartAddr = 0x8000;
         },
         20000, "room 16384 bytes at 0x4000; it would overwrite the NV data area at 0x8000 !!!"},
        {"the nearest entry above bounds it, in any record order",
         [](qz::Partitions_info_t& i) {
             // user_file now lies below asr_cmd_model, so the bound has to be the lowest address
             // above the code and not the first entry of the record: 0x6000 - 0x4000 = 8192 bytes.
             i.user_file.address = 0x6000;
             i.asr_cmd_model.address = 0x20000;
         },
         10000, "room 8192 bytes at 0x4000; it would overwrite user_file at 0x6000 !!!"},
    };
    for (const Case& c : cases) {
        Stage s;
        qz::Partitions_info_t info = qz::test::sample_record();
        c.layout(info);
        // The checksum must be renewed after the layout has changed; otherwise the run would end
        // at the checksum and never get to the size check.
        info.PartitionTableChecksum = qz::status_neutral_checksum(qz::encode_partitions_info(info));
        s.flash = qz::test::sample_flash(info);
        s.code = qz::test::pattern_bytes(c.code_size, 3);
        Outcome r = run_upgrade(s);
        if (*c.tail == '\0') {
            EXPECT_EQ(r.result, EXIT_DONE) << c.name << r.out;
            continue;
        }
        EXPECT_EQ(r.result, EXIT_NO_ROOM) << c.name;
        EXPECT_THAT(r.out, EndsWith(c.tail)) << c.name;
        // Compared with == inside EXPECT_TRUE so that a failure prints the short message and not
        // the contents of both flash images.
        EXPECT_TRUE(r.flash == r.flash_before) << c.name << ": the flash was written";
        EXPECT_THAT(r.out, Not(HasSubstr("Reset device"))) << c.name;
    }
}

TEST(Upgrade, RecordChecksumForms) {
    // make-firmware's layout-v2 record with partition files left out carries
    // the plain checksum; it is accepted and written back status-neutral.
    // Records the builder would not write, with only the plain sum, are not.
    auto plain = [](qz::Partitions_info_t i) {
        // Gives the record a correct plain sum for its present contents. A refusal then comes from
        // what the record holds and not from a wrong sum.
        i.PartitionTableChecksum = qz::plain_checksum(qz::encode_partitions_info(i));
        return i;
    };
    struct Case {
        const char* name;
        std::function<void(qz::Partitions_info_t&)> change;
        bool accepted;
        bool not_layout_v2 = false;  // refused with the line that says so
    };
    const Case cases[] = {
        {"builder v2, DNN, voice and user file left out",
         [](qz::Partitions_info_t& i) { i.dnn_model = i.voice = i.user_file = qz::Partition_t::empty(); }, true},
        {"builder v2, only the user code",
         [](qz::Partitions_info_t& i) {
             i.asr_cmd_model = i.dnn_model = i.voice = i.user_file = qz::Partition_t::empty();
         },
         true},
        {"layout v1 with a second user code (status F0)",
         [](qz::Partitions_info_t& i) { i.user_code2 = {100, 0x40000, 10, 0, 0xF0}; }, false},
        {"a data entry with a status the builder never writes",
         [](qz::Partitions_info_t& i) {
             // The empty voice entry alone would be accepted, as in the first case. The status
             // 0x55 in another entry is what makes the record one the builder does not write.
             i.voice = qz::Partition_t::empty();
             i.dnn_model.status = 0x55;
         },
         false},
        {"format version 1 with partitions left out",
         [](qz::Partitions_info_t& i) {
             // Here the format version decides, and the refusal carries the additional line about
             // a missing layout-v2 table.
             i.voice = qz::Partition_t::empty();
             i.FirwareFormatVer = 1;
         },
         false, true},
    };
    for (const Case& c : cases) {
        qz::Partitions_info_t info = qz::test::sample_record();
        c.change(info);
        // Must come after the change, since the sum covers the changed fields.
        info = plain(info);
        Stage s;
        s.flash = qz::test::sample_flash(info);
        Outcome r = run_upgrade(s);
        if (!c.accepted) {
            EXPECT_EQ(r.result, EXIT_TABLE_NOT_READ) << c.name;
            EXPECT_THAT(r.out, EndsWith(std::string(MSG_TABLE_CHECKSUM_FAILED) + (c.not_layout_v2 ? MSG_NO_V2_TABLE : "")))
                << c.name;
            continue;
        }
        ASSERT_EQ(r.result, EXIT_DONE) << c.name << r.out;
        qz::RecordBytes stored;
        Bytes table = table_at_0x2000(r.flash);
        std::copy(table.begin(), table.end(), stored.begin());
        // Whichever form was read, the record in the flash ends up with the status-neutral sum.
        EXPECT_EQ(qz::decode_partitions_info(stored).PartitionTableChecksum, qz::status_neutral_checksum(stored))
            << c.name;
    }
}

TEST(Upgrade, LostPortEndsTheRunAtOnce) {
    // The device is unplugged at each stage: one error line, one "port lost"
    // line, status 14, no resends and no waiting out of budgets.
    struct Case {
        const char* name;
        std::uint8_t cmd;
        unsigned nth;
        bool ignore_handshake;  // the device is not reset yet: the flasher keeps asking
    };
    // Data requests are counted over the whole run: 20 pieces of 1024 bytes for the agent's 20480
    // and 4 for the table's 4096. Request 24 + 3 is thus the third piece of the user code.
    const Case cases[] = {
        {"waiting for the reset", CMD_HANDSHAKE, 3, true},
        {"loading the agent", CMD_DATA, 5, false},
        {"writing the partition table", CMD_ERASE, 1, false},
        {"writing the user code", CMD_DATA, 24 + 3, false},
        {"resetting", CMD_RESET, 1, false},
    };
    // The expected end of the output: the error line of the port, then the line naming the lost
    // port. The system's text for error 5 is looked up because it can differ between systems.
    const std::string lost = "error:5 (" + std::string(std::strerror(5)) +
                             ")\n\r\n>>> ERROR: serial port lost: //.//COM12 (" + std::strerror(5) + ")";
    for (const Case& c : cases) {
        Stage s;
        // If the device answered the first handshake, the third would never be sent and the hook
        // would not fire.
        if (c.ignore_handshake) s.options = ignoring(CMD_HANDSHAKE);
        s.before_frame = on_frame(c.cmd, c.nth, [](DeviceLink& link) { link.unplug(5); });
        Outcome r = run_upgrade(s);
        EXPECT_EQ(r.result, EXIT_PORT_LOST) << c.name;
        EXPECT_THAT(r.out, EndsWith(lost)) << c.name;
        EXPECT_THAT(r.out, Not(HasSubstr("resend last package"))) << c.name;
        // Simulated time of the whole run. Waiting out a single 2000 ms budget after the loss
        // would already exceed it.
        EXPECT_LT(r.clock_ms, 1000u) << c.name << ": the flasher waited after the port was lost";
    }
}

TEST(Upgrade, InterruptionSaysWhatTheDeviceHolds) {
    struct Case {
        const char* name;
        std::uint8_t cmd;
        unsigned nth;
        const char* message;
        bool table_written;
    };
    // Up to the reading of the table nothing in the flash has changed, and the message says so.
    // From the table write on, the table describes the new code while the code itself is missing
    // or incomplete.
    const Case cases[] = {
        {"waiting for the reset", CMD_HANDSHAKE, 3, MSG_INTERRUPTED_UNCHANGED, false},
        {"loading the agent", CMD_DATA, 5, MSG_INTERRUPTED_UNCHANGED, false},
        {"reading the table", CMD_PARTITION_INFO, 1, MSG_INTERRUPTED_UNCHANGED, false},
        // The table write is never cut in two: it ends, then the run stops.
        {"writing the partition table", CMD_ERASE, 1, MSG_INTERRUPTED_INCOMPLETE, true},
        {"writing the user code", CMD_DATA, 24 + 3, MSG_INTERRUPTED_INCOMPLETE, true},
    };
    for (const Case& c : cases) {
        Stage s;
        if (c.cmd == CMD_HANDSHAKE) s.options = ignoring(CMD_HANDSHAKE);
        // The request is made while the device is receiving a frame, so the flasher is in the
        // middle of an exchange and has to stop at the next point where that is allowed.
        s.before_frame = on_frame(c.cmd, c.nth, [](DeviceLink&) { request_interrupt(); });
        Outcome r = run_upgrade(s);
        EXPECT_EQ(r.result, EXIT_INTERRUPTED) << c.name;
        EXPECT_THAT(r.out, EndsWith(c.message)) << c.name;
        // Both sides are true or false together: the record differs from the old one exactly in
        // the cases that got past the table write.
        EXPECT_EQ(table_at_0x2000(r.flash) != table_at_0x2000(r.flash_before), c.table_written) << c.name;
        EXPECT_THAT(r.out, Not(HasSubstr("Reset device"))) << c.name;
        // The table transfer runs to its verified end although the interruption came at its erase,
        // and the transfer of the user code is not begun.
        if (std::string(c.name) == "writing the partition table") {
            EXPECT_THAT(r.out, HasSubstr("update partition 0x2000 ok\n"));
            EXPECT_THAT(r.out, Not(HasSubstr("Refresh Flash addr: 0x4000")));
        }
    }
}

// --table-from: the image's record takes the place of an erased or damaged
// one, and never of a valid one that differs.
TEST(Upgrade, TableFromImageRecoversAnErasedTable) {
    const qz::RecordBytes own = qz::encode_partitions_info(qz::test::sample_record());
    qz::Partitions_info_t other_info = qz::test::sample_record();
    other_info.user_code1.address = 0x8000;
    // The image's record carries the plain checksum, while the one written to the device must have
    // the status-neutral form, so this also covers the conversion.
    other_info.PartitionTableChecksum = qz::plain_checksum(qz::encode_partitions_info(other_info));
    const qz::RecordBytes other = qz::encode_partitions_info(other_info);
    Bytes erased = qz::test::sample_flash();
    std::fill_n(erased.begin() + 0x2000, 0x1000, 0xFF);

    struct Case {
        const char* name;
        Bytes flash;
        std::optional<qz::RecordBytes> table_from;
        int result;
        // The address differs between the two records, 0x4000 in the device's own and 0x8000 in
        // the image's, so the place where the code lands shows which record was used.
        std::uint32_t code_at;  // where the user code lands
    };
    const Case cases[] = {
        {"erased, no image", erased, std::nullopt, EXIT_TABLE_NOT_READ, 0},
        {"erased, image", erased, other, 0, 0x8000},
        {"valid, image agrees", qz::test::sample_flash(), own, 0, 0x4000},
        {"valid, image differs", qz::test::sample_flash(), other, EXIT_TABLE_NOT_READ, 0},
    };
    for (const Case& c : cases) {
        Stage s;
        s.flash = c.flash;
        s.table_from = c.table_from;
        Outcome r = run_upgrade(s);
        EXPECT_EQ(r.result, c.result) << c.name << r.out;
        if (c.result == 0) {
            EXPECT_TRUE(std::equal(s.code.begin(), s.code.end(), r.flash.begin() + c.code_at)) << c.name;
            qz::RecordBytes stored;
            std::copy_n(r.flash.begin() + 0x2000, stored.size(), stored.begin());
            const qz::Partitions_info_t info = qz::decode_partitions_info(stored);
            EXPECT_EQ(info.user_code1.address, c.code_at) << c.name;
            EXPECT_EQ(info.user_code1.size, 10000u) << c.name;
            EXPECT_EQ(info.PartitionTableChecksum, qz::status_neutral_checksum(stored)) << c.name;
        } else {
            // No erase was sent, so a refused table leaves the flash as it was.
            EXPECT_EQ(r.received_count(CMD_ERASE), 0u) << c.name;  // nothing written
        }
    }
    Stage erased_stage;
    erased_stage.flash = erased;
    // Without an image, the error for an erased table has to point the user to the option that can
    // replace it.
    EXPECT_THAT(run_upgrade(erased_stage).out, HasSubstr("or give `--table-from IMAGE`"));
    Stage differs;
    differs.table_from = other;
    EXPECT_THAT(run_upgrade(differs).out, EndsWith(MSG_TABLE_FROM_DIFFERS));
}

TEST(TableFrom, ImageRecordIsChecked) {
    // Builds the smallest image that holds a full table unit: 0x3000 bytes of 0xFF with the record
    // at 0x2000.
    auto image_of = [](const qz::Partitions_info_t& info, bool plain) {
        qz::RecordBytes bytes = qz::encode_partitions_info(info);
        qz::Partitions_info_t i = info;
        i.PartitionTableChecksum = plain ? qz::plain_checksum(bytes) : qz::status_neutral_checksum(bytes);
        Bytes image(0x3000, 0xFF);
        // Encoded a second time because the first encoding was made only to compute the checksum
        // and does not contain it.
        bytes = qz::encode_partitions_info(i);
        std::copy(bytes.begin(), bytes.end(), image.begin() + 0x2000);
        return image;
    };
    const qz::Partitions_info_t good = qz::test::sample_record();
    qz::Partitions_info_t outside = good;
    // From 0xFFF000 the entry's 0x2000 bytes would reach to 0x1001000. Its checksum is correct, so
    // only the range check can refuse it.
    outside.voice.address = 0xFFF000;
    outside.voice.size = 0x2000;
    qz::Partitions_info_t low = good;
    // This is the address of the partition table itself, which the user code would overwrite.
    low.user_code1.address = 0x2000;
    Bytes bad_sum = image_of(good, true);
    // Flips one bit in the first byte of the stored checksum and leaves the rest of the record
    // intact.
    bad_sum[0x2000 + 276] ^= 1;
    struct Case {
        const char* name;
        Bytes image;
        const char* error;  // empty: taken
    };
    const Case cases[] = {
        {"plain checksum", image_of(good, true), ""},
        {"status-neutral checksum", image_of(good, false), ""},
        {"too short", Bytes(0x2000 + 100, 0xFF), "too short"},
        {"bad checksum", bad_sum, "fails its checksum"},
        {"entry outside the flash", image_of(outside, true), "voice at 0xfff000 (8192 bytes) lies outside the flash"},
        {"user code over the table", image_of(low, true), "user_code1 at 0x2000 is no place for user code"},
    };
    for (const Case& c : cases) {
        const TableFromImage t = table_from_image(c.image);
        // A record must be present exactly when no error is expected.
        EXPECT_EQ(t.record.has_value(), std::string(c.error).empty()) << c.name;
        // An empty string is found in any text, so for the accepted images this line proves
        // nothing and the one above decides.
        EXPECT_THAT(t.error, HasSubstr(c.error)) << c.name;
    }
    // A file that cannot be opened is reported as an error that names the option and the path.
    EXPECT_THAT(load_table_from("/no/such/image.bin").error, HasSubstr("--table-from /no/such/image.bin: "));
}
