// Whole images and partition files: the plan from the device's record and
// the image's (pure), then the runs against the simulated device in memory:
// a blank device, a re-run, one partition changed, every refusal, a device
// cut off during each kind of partition and during the record, and the
// command line's refusals before any port opens.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "common/crc16.h"
#include "device/device.h"
#include "flasher/agent.h"
#include "flasher/cli.h"
#include "flasher/exit_status.h"
#include "flasher/image_plan.h"
#include "flasher/interrupt.h"
#include "flasher/protocol.h"
#include "flasher/upgrade.h"
#include "sim_link.h"
#include "support/sample_flash.h"
#include "support/temp_dir.h"

using namespace qz::flash;
using qz::device::Device;
using qz::device::DeviceOptions;
using qz::device::Frame;
using qz::test::DeviceLink;
using ::testing::HasSubstr;
using ::testing::Not;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Positions in the array that partitions() of a record returns; build_image fills the record by
// them and a PartitionFile names its target by them. They are not positions in default_parts():
// voice is parts[3] there, while VOICE is 4.
constexpr std::size_t USER_CODE1 = 0, ASR = 2, DNN = 3, VOICE = 4, USER_FILE = 5;

// One partition as build_image lays it out. Its address is not stored here: it follows from the
// rooms of the parts before it, so changing one room moves the parts behind it.
struct Part {
    std::size_t index;
    Bytes content;
    std::uint32_t room;  // reserved space (the last partition is not filled)
    std::uint32_t version = 100;
};

// Repeatable filler bytes: the same size and seed give the same content, and a shorter pattern is
// a prefix of a longer one with the same seed. Tests therefore change the seed, not just the size,
// when contents must differ. The unsigned arithmetic wraps by design.
Bytes pattern(std::size_t size, unsigned seed) {
    Bytes b(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

// The rooms put the parts at 0x4000, 0xC000, 0xE000, 0x11000 and 0x19000, addresses that many
// tests below spell out. The parts take seeds seed to seed + 4, so default_parts(7) shares no seed
// with default_parts(1), and the contents differ in every partition.
std::vector<Part> default_parts(unsigned seed = 1) {
    return {{USER_CODE1, pattern(20000, seed), 0x8000},
            {ASR, pattern(6000, seed + 1), 0x2000},
            {DNN, pattern(9000, seed + 2), 0x3000},
            {VOICE, pattern(30000, seed + 3), 0x8000},
            {USER_FILE, pattern(500, seed + 4), 0x1000}};
}

// A layout-v2 image as make-firmware lays it out: bootloader, record at
// 0x2000 (plain checksum), the partitions from 0x4000 each filled to its room.
Bytes build_image(const std::vector<Part>& parts, std::uint32_t nv_start = 0x7F8000, std::uint32_t nv_size = 0x8000) {
    Bytes image = pattern(0x1800, 99);
    image.resize(0x4000, 0xFF);
    // The sample record supplies the fields not set here. Its entries are emptied first, so a
    // partition missing from `parts` reads as empty rather than as a leftover of the sample.
    qz::Partitions_info_t info = qz::test::sample_record();
    for (qz::Partition_t* p : info.partitions()) *p = qz::Partition_t::empty();
    std::uint32_t address = 0x4000;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& p = parts[i];
        *info.partitions()[p.index] = {p.version, address, static_cast<std::uint32_t>(p.content.size()),
                                       qz::crc16_xmodem(p.content), p.index == USER_CODE1 ? qz::STATUS_USER_CODE
                                                                                          : qz::STATUS_DATA};
        image.resize(address, 0xFF);
        image.insert(image.end(), p.content.begin(), p.content.end());
        // The last part is not padded, so the file ends with its content: with the default parts
        // at 0x19000 + 500 = 102900 bytes. The test that cuts off the tail of the file relies on
        // this.
        if (i + 1 < parts.size()) image.resize(address + p.room, 0xFF);
        address += p.room;
    }
    info.ConsumerDataStartAddr = nv_start;
    info.ConsumerDataSize = nv_size;
    // The checksum comes after the entries and the NV fields, because it is taken over the encoded
    // record. The record is then encoded a second time so that the bytes copied to 0x2000 carry
    // it.
    info.PartitionTableChecksum = qz::plain_checksum(qz::encode_partitions_info(info));
    const qz::RecordBytes record = qz::encode_partitions_info(info);
    std::copy(record.begin(), record.end(), image.begin() + 0x2000);
    return image;
}

Bytes blank_flash() { return Bytes(qz::device::FLASH_SIZE, 0xFF); }

// A device's flash that holds `image` as a run with --image leaves it.
Bytes flash_holding(const Bytes& image) {
    // The bootloader area below 0x2000 stays erased, as after a run without the bootloader option.
    // A later run that asks for the bootloader therefore finds none on the device.
    Bytes flash = blank_flash();
    std::copy(image.begin() + 0x2000, image.end(), flash.begin() + 0x2000);
    return flash;
}

// Takes the record's place on trust and checks nothing in it, so it also serves for spoiled images
// and cut-off flashes. `bytes` must reach past 0x2000 by the size of a record.
qz::RecordBytes record_of(const Bytes& bytes) {
    qz::RecordBytes r;
    std::copy_n(bytes.begin() + 0x2000, r.size(), r.begin());
    return r;
}

// What one run left behind. An address in `started` but not in `written` is a transfer that was
// announced and then failed its verification or was cut off, so tests that demand an untouched
// device look at `started`.
struct Result {
    int status = -1;
    std::string out;
    Bytes flash;
    std::vector<std::uint32_t> written;  // flash transfers verified, by address, in order
    std::vector<std::uint32_t> started;  // flash transfers announced
    std::vector<PartitionOutcome> outcomes;
    std::vector<std::string> device_errors;
};

// The input of run(). The default is a blank device and an image or partition-file run. `code` is
// a span and owns nothing: the bytes behind it must live until run() returns.
struct ImageRun {
    Bytes flash = blank_flash();
    DeviceOptions device;
    ImageWrite write;
    std::span<const std::uint8_t> code;  // a user-code run instead, when set and `write` is not used
    bool user_code_run = false;
    std::function<void(DeviceLink&, const Frame&)> before_frame;
};

// Builds a fresh simulated device from r.flash, runs the whole upgrade over an in-memory link and
// gathers the outcome. `r` is left unchanged, so a test can run it twice from the same starting
// flash; to go on from where a run ended, it must copy the result's flash back into the input.
Result run(const ImageRun& r) {
    Device device(r.flash, r.device);
    DeviceLink link(device);
    link.before_frame = r.before_frame;
    StringConsole con;
    UpgradeConfig config;
    config.port_name = "sim";
    config.agent = upgrade_agent();
    Result result;
    if (r.user_code_run) config.code = r.code;
    else config.image = &r.write;
    // Has to be in place before upgrade_run, which reports the outcomes while it works. The lambda
    // refers to the local `result`, which outlives the call.
    config.partition_done = [&](const PartitionOutcome& o) { result.outcomes.push_back(o); };
    result.status = upgrade_run(link, con, config);
    // An interrupt request is shared by the whole process and stays until cleared; left standing,
    // it would end the receives of the next run.
    clear_interrupt();
    result.out = con.text();
    result.flash = device.flash();
    result.device_errors = device.errors();
    for (const auto& t : device.transfers()) {
        // Transfers that do not go to flash are passed over, so that both lists hold flash
        // addresses and can be compared directly with the layout.
        if (!t.flash) continue;
        result.started.push_back(t.address);
        if (t.verified) result.written.push_back(t.address);
    }
    return result;
}

// Pairs an image with the record found in it, without calling check_image; a test that wants an
// image's own faults found has to check it separately.
ImageWrite image_write(const Bytes& image, ImageOptions options = {}) {
    ImageWrite w;
    w.image = image;
    w.image_record = record_of(image);
    w.options = options;
    return w;
}

// Unplugs the device on the n-th data answer after the announcement of a
// flash transfer at `address`.
std::function<void(DeviceLink&, const Frame&)> unplug_during(std::uint32_t address, unsigned nth) {
    // The state sits behind shared pointers because the returned function captures by value and is
    // copied along the way: the copies must go on counting together.
    auto armed = std::make_shared<bool>(false);
    auto seen = std::make_shared<unsigned>(0);
    return [=](DeviceLink& link, const Frame& f) {
        // The address is the first four payload bytes, low byte first: 00 C0 00 00 is 0xC000. Each
        // announcement sets the flag anew, so a transfer to another address disarms the counter.
        if (f.cmd == CMD_REFRESH && f.payload.size() >= 4)
            *armed = (f.payload[0] | f.payload[1] << 8 | f.payload[2] << 16 | f.payload[3] << 24) ==
                     static_cast<int>(address);
        // The count moves only while armed, and it is never reset, so the link is unplugged once,
        // when the count equals `nth`.
        if (*armed && f.cmd == CMD_DATA && ++*seen == nth) link.unplug(5);
    };
}

}  // namespace

// ---- The image's own checks, before any port opens ----

struct ImageFault {
    const char* name;
    // Changes a good image in place; the image is built afresh for each case, so faults do not add
    // up.
    std::function<void(Bytes&)> spoil;
    const char* error;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ImageFault. It makes failures show the case's name instead of the bytes of the object.
void PrintTo(const ImageFault& c, std::ostream* os) { *os << c.name; }

class ImageRefused : public ::testing::TestWithParam<ImageFault> {};

// Expects both halves of a refusal: no record handed back, and an error that contains the case's
// words.
TEST_P(ImageRefused, WithTheReason) {
    Bytes image = build_image(default_parts());
    GetParam().spoil(image);
    const ImageCheck check = check_image(image);
    EXPECT_FALSE(check.record);
    EXPECT_THAT(check.error, HasSubstr(GetParam().error));
}

// Each case breaks one thing. TooShort leaves 0x100 = 256 bytes from 0x2000 on, fewer than the 278
// of a record. PartitionOutsideTheFile cuts 102900 bytes to 102800, so the 500 bytes of user_file
// at 0x19000 no longer fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageRefused,
    ::testing::Values(
        ImageFault{"TooShort", [](Bytes& b) { b.resize(0x2100); }, "too short to be an image"},
        ImageFault{"NotAnImage", [](Bytes& b) { b = pattern(100000, 3); }, "not a layout-v2 image"},
        ImageFault{"ChecksumOff", [](Bytes& b) { b[0x2000 + 276] ^= 1; }, "fails both checksum forms"},
        ImageFault{"PartitionOutsideTheFile", [](Bytes& b) { b.resize(b.size() - 100); },
                   "user_file at 0x19000 (500 bytes) lies outside the file"},
        ImageFault{"LayoutV1",
                   [](Bytes& b) {
                       // The record moved to 0x6000 with format 1, a bootloader at 0x2000.
                       qz::Partitions_info_t info = qz::decode_partitions_info(record_of(b));
                       // The format is changed before the checksum is taken, so the moved record
                       // is valid in itself and the refusal has to come from the layout.
                       info.FirwareFormatVer = 1;
                       info.PartitionTableChecksum = qz::plain_checksum(qz::encode_partitions_info(info));
                       const qz::RecordBytes r = qz::encode_partitions_info(info);
                       // Overwrites the old record, so that no valid one is left at 0x2000. The
                       // record was decoded above, before this fill destroys it.
                       std::fill_n(b.begin() + 0x2000, 0x1000, 0x5A);
                       std::copy(r.begin(), r.end(), b.begin() + 0x6000);
                   },
                   "a layout-v1 image"}),
    [](const auto& info) { return std::string(info.param.name); });

// A saved flash is the image followed by erased bytes up to the flash size. The check has to
// accept bytes behind the last partition, or a saved flash could not be written back.
TEST(ImageCheck, TakesABuiltImageAndASavedFlash) {
    const Bytes image = build_image(default_parts());
    ASSERT_TRUE(check_image(image).record) << check_image(image).error;
    Bytes saved = image;
    saved.resize(qz::device::FLASH_SIZE, 0xFF);
    EXPECT_TRUE(check_image(saved).record);
}

// ---- Plans, without a device ----

TEST(Plan, FollowsTheDevicesRecord) {
    const Bytes image = build_image(default_parts());
    const qz::RecordBytes image_record = record_of(image);
    // Writes a plan as one line, in plan order: + for written, - for skipped, the record at the
    // end. The comparisons below thus check the order as well as the choice.
    auto actions = [](const Plan& p) {
        std::string s;
        for (const auto& w : p.partitions) s += w.name + (w.action == PlanAction::write ? "+ " : "- ");
        return s + (p.write_record ? "record+" : "record-");
    };

    // Blank device: everything, the record last; the bootloader only when asked.
    DeviceState blank{qz::RecordBytes{}, 0x800000};
    blank.record.fill(0xFF);
    EXPECT_EQ(actions(plan_image(blank, image, image_record, {})),
              "user_code1+ asr_cmd_model+ dnn_model+ voice+ user_file+ record+");
    // The second option asks for the bootloader, the first for writing everything. The bootloader
    // comes first because it has the lowest address.
    EXPECT_EQ(plan_image(blank, image, image_record, {false, true}).partitions.front().name, "bootloader");

    // The device holds the image: nothing; with --all, everything.
    const DeviceState same{image_record, 0x800000};
    EXPECT_EQ(actions(plan_image(same, image, image_record, {})),
              "user_code1- asr_cmd_model- dnn_model- voice- user_file- record-");
    EXPECT_EQ(actions(plan_image(same, image, image_record, {true, false})),
              "user_code1+ asr_cmd_model+ dnn_model+ voice+ user_file+ record+");

    // After a user-code run (status 0xFC, the status-neutral checksum) the user code still counts as held.
    qz::RecordBytes patched = image_record;
    const auto info = qz::decode_partitions_info(image_record);
    // Patches in the size and crc the record already has. The entry still describes the same code,
    // but the record's bytes change, so the plan skips user_code1 and yet writes the record.
    patch_partition_record(patched, info.user_code1.size, static_cast<std::uint16_t>(info.user_code1.crc));
    EXPECT_EQ(actions(plan_image({patched, 0x800000}, image, image_record, {})),
              "user_code1- asr_cmd_model- dnn_model- voice- user_file- record+");

    // One prompt changed, and a version bumped: only those and the record.
    auto parts = default_parts();
    // Two separate reasons to write: voice keeps its size and version but gets another crc, while
    // asr_cmd_model keeps its content and differs by version alone, 101 in the image against 100
    // on the device.
    parts[3].content[100] ^= 0xFF;
    parts[1].version = 101;
    const Bytes changed = build_image(parts);
    const Plan p = plan_image(same, changed, record_of(changed), {});
    EXPECT_EQ(actions(p), "user_code1- asr_cmd_model+ dnn_model- voice+ user_file- record+");
    EXPECT_EQ(p.partitions[1].why, "version 100 on the device");
    EXPECT_THAT(p.partitions[3].why, HasSubstr("crc16"));
}

// An image and a device that do not go together, with words the refusal must contain. The image
// itself is well formed; the plan finds the fault when it compares the two.
struct Misfit {
    const char* name;
    Bytes image;
    DeviceState device;
    const char* refusal;
};
void PrintTo(const Misfit& c, std::ostream* os) { *os << c.name; }

class PlanRefused : public ::testing::TestWithParam<Misfit> {};

// Asks for everything and the bootloader too, to show that no option overrides a refusal. A
// refused plan must also be empty, so that nothing in it could be carried out by mistake.
TEST_P(PlanRefused, NothingIsWritten) {
    const Misfit& c = GetParam();
    const Plan p = plan_image(c.device, c.image, record_of(c.image), {true, true});
    EXPECT_THAT(p.refusal, HasSubstr(c.refusal));
    EXPECT_TRUE(p.partitions.empty());
    EXPECT_FALSE(p.write_record);
}

namespace {
DeviceState device_holding(const Bytes& image, std::uint64_t flash_size = 0x800000) {
    return {record_of(image), flash_size};
}
// user_file runs from 0x7EF000 to 0x7F1000, which is 0x1000 bytes into an NV area at 0x7F0000. As
// the last part it is not held to its room of 0x1000, so build_image takes the larger content.
std::vector<Part> big_voice() {
    auto parts = default_parts();
    parts[3].room = 0x7EF000 - 0x11000;  // user_file at 0x7EF000, 8 KiB: over the NV area at 0x7F0000
    parts[4].content = pattern(0x2000, 5);
    return parts;
}
}  // namespace

// In NvAreaMoved both NV areas end at 0x800000 and differ in start and size. In BeyondTheFlash the
// area ends at 0x1000000, twice the 8 MiB flash. In PartitionBeyondASmallFlash dnn_model already
// crosses the end: 0xE000 + 9000 = 66344, over 65536.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanRefused,
    ::testing::Values(
        Misfit{"NvAreaMoved", build_image(default_parts(), 0x7F0000, 0x10000), device_holding(build_image(default_parts())),
               "differs from the device's"},
        Misfit{"BeyondTheFlash", build_image(default_parts(), 0xFF8000, 0x8000),
               device_holding(build_image(default_parts()), 0x800000), "lies beyond the device's flash"},
        Misfit{"PartitionBeyondASmallFlash", build_image(default_parts(), 0x7F8000, 0x8000),
               DeviceState{qz::RecordBytes{}, 0x10000}, "beyond the device's flash (65536 bytes)"},
        Misfit{"IntoTheNvArea", build_image(big_voice(), 0x7F0000, 0x10000), DeviceState{qz::RecordBytes{}, 0x800000},
               "reaches into the NV area at 0x7f0000"}),
    [](const auto& info) { return std::string(info.param.name); });

// With partition files the device's own record is the starting point: addresses come from it, and
// the plan holds the new record with the entry's size, crc and version replaced.
TEST(Plan, PartitionFilesGoIntoThePresentLayout) {
    const Bytes image = build_image(default_parts());
    const DeviceState device = device_holding(image);
    const Bytes voice = pattern(0x7000, 8);

    PartitionFile f{VOICE, "v.bin", voice, 7};
    // The span views `f` itself, so the later changes to `f` reach the later calls.
    Plan p = plan_partitions(device, std::span(&f, 1), false);
    ASSERT_TRUE(p.refusal.empty()) << p.refusal;
    ASSERT_EQ(p.partitions.size(), 1u);
    EXPECT_EQ(p.partitions[0].address, 0x11000u);
    const auto info = qz::decode_partitions_info(p.record);
    EXPECT_EQ(info.voice.size, 0x7000u);
    EXPECT_EQ(info.voice.crc, qz::crc16_xmodem(voice));
    EXPECT_EQ(info.voice.version, 7u);
    // The planned record carries the status-neutral checksum, not the plain one that build_image
    // writes.
    EXPECT_EQ(info.PartitionTableChecksum, qz::status_neutral_checksum(p.record));

    // Larger than its room up to user_file; an entry the device does not have.
    const Bytes too_big = pattern(0x8001, 8);
    f.bytes = too_big;
    EXPECT_THAT(plan_partitions(device, std::span(&f, 1), false).refusal,
                HasSubstr("do not fit its room of 32768 bytes at 0x11000; they would overwrite user_file at 0x19000"));
    auto parts = default_parts();
    // Index 2 in this list is dnn_model. build_image leaves its entry empty, so the device gives
    // no address to write it to.
    parts.erase(parts.begin() + 2);  // no dnn_model
    f = PartitionFile{DNN, "d.bin", voice, std::nullopt};
    EXPECT_THAT(plan_partitions(device_holding(build_image(parts)), std::span(&f, 1), false).refusal,
                HasSubstr("dnn_model is empty in the device's partition table"));

    // The user code: the record a user-code run writes.
    const Bytes code = pattern(12345, 4);
    f = PartitionFile{USER_CODE1, "app.bin", code, std::nullopt};
    // The expected record is made by patch_partition_record, the same helper that expected_flash
    // uses for a user-code run, and compared whole, so status and checksum have to agree too.
    qz::RecordBytes expect = record_of(image);
    patch_partition_record(expect, 12345, qz::crc16_xmodem(code));
    EXPECT_EQ(plan_partitions(device, std::span(&f, 1), false).record, expect);
}

// ---- Runs against the simulated device ----

TEST(ImageRun, BlankDeviceGetsTheImageByteForByte) {
    // Runs with and without the bootloader. The comparison covers the record and the padding
    // between partitions, so a stray write in a gap would show as well.
    const Bytes image = build_image(default_parts());
    for (const bool boot : {true, false}) {
        ImageRun r;
        r.write = image_write(image, {false, boot});
        const Result out = run(r);
        ASSERT_EQ(out.status, EXIT_DONE) << out.out;
        EXPECT_TRUE(out.device_errors.empty()) << out.device_errors.front();
        const std::size_t from = boot ? 0 : 0x2000;
        EXPECT_TRUE(std::equal(image.begin() + from, image.end(), out.flash.begin() + from)) << "bootloader " << boot;
        // Without the option, nothing may be written below 0x2000: the area is still erased.
        if (!boot) EXPECT_EQ(Bytes(out.flash.begin(), out.flash.begin() + 0x2000), Bytes(0x2000, 0xFF));
        // Address order, the record last.
        std::vector<std::uint32_t> expect = {0x4000, 0xC000, 0xE000, 0x11000, 0x19000, 0x2000};
        // The bootloader's transfer goes to address 0, ahead of user_code1. The record stays last,
        // so it does not describe new partitions before they are on the device.
        if (boot) expect.insert(expect.begin(), 0);
        EXPECT_EQ(out.written, expect);
        EXPECT_THAT(out.out, HasSubstr("the device's partition table is erased or damaged: the image's is written"));
    }
}

TEST(ImageRun, ReRunWritesNothingAndOnePromptWritesVoiceAndRecord) {
    const Bytes image = build_image(default_parts());
    ImageRun r;
    r.flash = flash_holding(image);
    r.write = image_write(image);
    Result out = run(r);
    ASSERT_EQ(out.status, EXIT_DONE) << out.out;
    // Checks announced transfers rather than verified ones: a transfer that began and failed would
    // count as a write too.
    EXPECT_TRUE(out.started.empty());
    EXPECT_EQ(out.flash, r.flash);
    EXPECT_THAT(out.out, HasSubstr("\r\n>>> INFO: voice skipped: the device holds it"));
    EXPECT_THAT(out.out, HasSubstr("partition table skipped: the device holds the same"));

    auto parts = default_parts();
    parts[3].content[7] ^= 1;
    const Bytes changed = build_image(parts);
    // Only the image is replaced. r.flash still holds the old image, so this run starts from the
    // same device as the one before.
    r.write = image_write(changed);
    out = run(r);
    ASSERT_EQ(out.status, EXIT_DONE) << out.out;
    EXPECT_EQ(out.written, (std::vector<std::uint32_t>{0x11000, 0x2000}));
    // Takes in the record at 0x2000: after an image run the device holds the image's own record
    // byte for byte.
    EXPECT_TRUE(std::equal(changed.begin() + 0x2000, changed.end(), out.flash.begin() + 0x2000));
    std::vector<std::string> actions;
    // Skipped partitions are reported as well, in plan order, and the record comes last.
    for (const auto& o : out.outcomes) actions.push_back(o.name + " " + o.action);
    EXPECT_EQ(actions, (std::vector<std::string>{"user_code1 skipped", "asr_cmd_model skipped", "dnn_model skipped",
                                                 "voice written", "user_file skipped", "record written"}));
}

TEST(ImageRun, RefusalsWriteNothing) {
    const Bytes image = build_image(default_parts());
    ImageRun r;
    r.flash = flash_holding(image);
    // The partitions are the same as on the device; just the NV area in the record has another
    // start and size. That alone must stop the run before the first transfer.
    const Bytes moved = build_image(default_parts(), 0x7F0000, 0x10000);
    r.write = image_write(moved);
    Result out = run(r);
    EXPECT_EQ(out.status, EXIT_NO_ROOM);
    EXPECT_TRUE(out.started.empty());
    EXPECT_EQ(out.flash, r.flash);
    EXPECT_THAT(out.out, HasSubstr("nothing was written: the image's NV area"));
    // A refused run ends without resetting the device, unlike the planned run below.
    EXPECT_THAT(out.out, Not(HasSubstr("Reset device")));

    // --plan says the same, writes nothing, resets the device and ends well.
    r.write.plan_only = true;
    // The same refusal is a result here, not a failure: telling the plan is what was asked for, so
    // the status is EXIT_DONE.
    out = run(r);
    EXPECT_EQ(out.status, EXIT_DONE);
    EXPECT_TRUE(out.started.empty());
    EXPECT_THAT(out.out, HasSubstr("plan: refused, nothing is written: the image's NV area"));
    EXPECT_THAT(out.out, HasSubstr("Reset device success"));
}

TEST(ImageRun, PlanWritesNothing) {
    auto parts = default_parts();
    const Bytes old_image = build_image(parts);
    parts[3].content[0] ^= 1;
    const Bytes image = build_image(parts);
    ImageRun r;
    r.flash = flash_holding(old_image);
    r.write = image_write(image);
    r.write.plan_only = true;
    std::optional<Plan> told;
    // Keeps a copy, because the plan is handed over during the run and examined after it.
    r.write.show_plan = [&](const Plan& p) { told = p; };
    const Result out = run(r);
    EXPECT_EQ(out.status, EXIT_DONE);
    EXPECT_TRUE(out.started.empty());
    ASSERT_TRUE(told);
    // The changed voice partition with its 30000 bytes, plus the 278 bytes of the record; the
    // skipped partitions add nothing.
    EXPECT_EQ(told->bytes_to_write(), 30000u + 278u);
    const std::string json = plan_json(*told, "sim");
    // The JSON gives addresses in decimal: 69632 is 0x11000, and 8192 in the next check is 0x2000.
    EXPECT_THAT(json, HasSubstr(R"("name":"voice","address":69632,"size":30000)"));
    EXPECT_THAT(json, HasSubstr(R"("record":{"address":8192,"action":"write")"));
}

// A partition that fails its verification: its own status, its name in the
// message, and the record left as it was.
TEST(ImageRun, FailedPartitionNamesItselfAndKeepsTheRecord) {
    struct Case {
        std::string fail;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"voice", EXIT_PARTITION_NOT_VERIFIED, "partition voice at 0x11000 was not written: its verification failed"},
        {"user_code1", EXIT_USER_CODE_NOT_WRITTEN, "user code download failed"},
        {"bootloader", EXIT_PARTITION_NOT_VERIFIED, "the bootloader was not written: its verification failed"},
    };
    auto parts = default_parts(1);
    const Bytes old_image = build_image(parts);
    // Seeds 7 to 11 against 1 to 5 make every partition differ, so whichever one is set to fail
    // does get written. The bootloader is the same in both images, but flash_holding leaves it
    // erased on the device.
    const Bytes image = build_image(default_parts(7));
    for (const Case& c : cases) {
        ImageRun r;
        r.flash = flash_holding(old_image);
        r.device.fail_verify_partition = c.fail;
        r.write = image_write(image, {false, true});
        const Result out = run(r);
        EXPECT_EQ(out.status, c.status) << c.fail;
        EXPECT_THAT(out.out, HasSubstr(c.message));
        // The record is written after the partitions, so a failed partition must leave the old one
        // in place.
        EXPECT_EQ(record_of(out.flash), record_of(old_image)) << c.fail;
    }
    // The record's own verification: the table statuses.
    ImageRun r;
    // Now the partitions succeed and the record's own verification fails, which has a status of
    // its own. The device is blank here.
    r.device.fail_verify = qz::device::VerifyFault::table;
    r.write = image_write(image);
    const Result out = run(r);
    EXPECT_EQ(out.status, EXIT_TABLE_NOT_VERIFIED);
    EXPECT_THAT(out.out, HasSubstr("run the same command again; it writes the image's table"));
}

// Cut off during each kind of partition and during the record, then run
// again: the second run completes the device.
TEST(ImageRun, ReRunAfterADisconnectCompletesTheDevice) {
    auto old_parts = default_parts(1);
    const Bytes old_image = build_image(old_parts);
    auto parts = default_parts(1);
    // The new contents have the old sizes, so the layout is unchanged and the crc is what tells
    // the partitions apart.
    parts[1].content = pattern(6000, 40);   // asr_cmd_model
    parts[3].content = pattern(30000, 41);  // voice
    parts[4].content = pattern(500, 42);    // user_file
    const Bytes image = build_image(parts);
    struct Cut {
        const char* name;
        std::uint32_t address;
        unsigned nth;
    };
    // The count has to fall inside the transfer. With payloads of at most 1024 bytes, voice needs
    // at least 30 data frames for its 30000 bytes and asr_cmd_model at least 6, so the 20th and
    // the 3rd come midway.
    for (const Cut& cut : {Cut{"asr_cmd_model", 0xC000, 3}, Cut{"voice", 0x11000, 20},
                           Cut{"user_file", 0x19000, 1}, Cut{"record", 0x2000, 1}}) {
        ImageRun first;
        first.flash = flash_holding(old_image);
        first.write = image_write(image);
        first.before_frame = unplug_during(cut.address, cut.nth);
        const Result cut_off = run(first);
        EXPECT_EQ(cut_off.status, EXIT_PORT_LOST) << cut.name;

        ImageRun again;
        // Goes on from the flash as the cut left it, half-written partition included. The hook is
        // not set again, so this run is not disturbed.
        again.flash = cut_off.flash;
        again.write = image_write(image);
        const Result done = run(again);
        ASSERT_EQ(done.status, EXIT_DONE) << cut.name << done.out;
        EXPECT_TRUE(std::equal(image.begin() + 0x2000, image.end(), done.flash.begin() + 0x2000)) << cut.name;
        // user_code1 and dnn_model never changed: never written while the
        // device's record stands (a cut in the record's own write leaves
        // none, and then everything is written again).
        if (cut.address != 0x2000)
            for (std::uint32_t a : done.started) EXPECT_TRUE(a != 0x4000 && a != 0xE000) << cut.name << " " << a;
        // A third run finds nothing to do.
        again.flash = done.flash;
        // Shows that the completed device's record matches its contents: had the second run left a
        // difference, this one would announce a transfer.
        EXPECT_TRUE(run(again).started.empty()) << cut.name;
    }
}

// Two ways to write user code must leave the same flash, record included. The partition file gives
// no version, as a user-code run has none to give.
TEST(ImageRun, UserCodeFileAndPartitionUserCodeWriteTheSame) {
    const Bytes flash = qz::test::sample_flash();
    const Bytes code = pattern(10000, 3);
    ImageRun plain;
    plain.flash = flash;
    plain.user_code_run = true;
    plain.code = code;
    const Result a = run(plain);
    ImageRun partition;
    partition.flash = flash;
    partition.write.files.push_back(PartitionFile{USER_CODE1, "app.bin", code, std::nullopt});
    const Result b = run(partition);
    ASSERT_EQ(a.status, EXIT_DONE) << a.out;
    ASSERT_EQ(b.status, EXIT_DONE) << b.out;
    EXPECT_TRUE(a.flash == b.flash);
}

TEST(ImageRun, PartitionNeedsTheDevicesTable) {
    // An image brings its own table and can fill a blank device; a single partition file has no
    // address unless the device's record supplies one, so this run must stop before writing.
    ImageRun r;  // blank device
    const Bytes voice = pattern(100, 1);
    r.write.files.push_back(PartitionFile{VOICE, "v.bin", voice, std::nullopt});
    Result out = run(r);
    EXPECT_EQ(out.status, EXIT_TABLE_NOT_READ);
    EXPECT_TRUE(out.started.empty());
    // Planned, the refusal is the plan.
    r.write.plan_only = true;
    // As with a refused image, planning turns the refusal into output and the status into
    // EXIT_DONE.
    out = run(r);
    EXPECT_EQ(out.status, EXIT_DONE);
    EXPECT_THAT(out.out, HasSubstr("plan: refused, nothing is written: the device holds no valid partition table"));
}

// ---- The command line, before any port opens ----

TEST(ImageCommandLine, RefusalsBeforeAnyPort) {
    qz::test::TempDir dir;
    // Writes a file into the scratch folder and returns its path, so the cases can use it as an
    // argument. `dir` has to outlive the cases.
    auto put = [&](const char* name, const Bytes& bytes) {
        const std::string path = (dir / name).string();
        qz::test::write_bytes(path, bytes);
        return path;
    };
    Bytes spoiled = build_image(default_parts());
    // One flipped bit in the record's checksum: the file exists and can be read, so its refusal
    // comes from the image check.
    spoiled[0x2000 + 276] ^= 1;
    const std::string good = put("good.bin", build_image(default_parts()));
    const std::string bad = put("bad.bin", spoiled);
    const std::string app = put("app.bin", pattern(1000, 1));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    // Unreadable or faulty files end with EXIT_FILE_REFUSED, wrong combinations of arguments with
    // EXIT_USAGE. The usage cases name files that exist, so a missing file cannot be what refuses
    // them.
    const Case cases[] = {
        {{"--image", bad, "/dev/null-port"}, EXIT_FILE_REFUSED, "fails both checksum forms"},
        {{"--image", (dir / "none.bin").string()}, EXIT_FILE_REFUSED, "No such file or directory"},
        {{"--image", good, app}, EXIT_USAGE, "is a file, not a port"},
        {{"--image", good, app, "COM3"}, EXIT_USAGE, "a user-code file does not go with --image"},
        {{"--partition", "voice=" + app, "--image", good}, EXIT_USAGE, "do not go together"},
        {{"--partition", "user_code2=" + app}, EXIT_USAGE, "no partition to write"},
        {{"--partition", "voice"}, EXIT_USAGE, "is not NAME=FILE"},
        {{"--partition-version", "voice=3", "--partition", "asr_cmd_model=" + app}, EXIT_USAGE,
         "give --partition voice=FILE too"},
        {{"--with-bootloader", app}, EXIT_USAGE, "--with-bootloader goes with --image"},
        {{"--plan", app}, EXIT_USAGE, "--plan goes with --image or --partition"},
        {{"--image", good, "--plan", "--repeat"}, EXIT_USAGE, "--plan reads one device"},
        {{"--image", good, "--table-from", good}, EXIT_USAGE, "the image brings its own table"},
        {{"--partition", "voice=" + (dir / "none.bin").string()}, EXIT_FILE_REFUSED, "No such file"},
    };
    for (const Case& c : cases) {
        StringConsole out, err;
        EXPECT_EQ(qzflash_main(c.args, out, err, upgrade_agent()), c.status) << c.args[0] << " " << err.text();
        EXPECT_THAT(err.text(), HasSubstr(c.err));
        // The refusal goes to the error console, and the output must not mention a serial port:
        // the run has to end before it gets that far.
        EXPECT_THAT(out.text(), Not(HasSubstr("serial port")));
    }
}
