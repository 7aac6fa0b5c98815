/*
 * Checks how a firmware image is planned: the bootloader picked for a chip name, the address of
 * each partition, the record that describes them, and the checks that refuse a plan. Partition
 * files are given only as a description (present, size, checksum and, where a message quotes it, a
 * name), so no file is needed on disk. The planning tests start from defaults() and no_files(),
 * change a few fields and pass both to plan_image with a layout from find_layout. A refused plan
 * arrives as an exception, which error_of turns into text that a table can compare.
 */
#include "toolkit/firmware/firmware_image.h"

#include <gtest/gtest.h>

#include "toolkit/error.h"

namespace {

using namespace qz::firmware;

// Settings that every check accepts, so a test that changes one field sees the effect of that
// field alone. The rom and NV sizes are left as RecordSettings sets them.
RecordSettings defaults() {
    RecordSettings s;
    s.factory_id = "100";
    s.brand_id = "100";
    s.board_name = "DEMO_Board";
    s.hardware_version = "2.0.0";
    s.firmware_name = "Firmware";
    s.firmware_version = "2.0.0";
    s.chip_name = "QZ742*";
    s.versions.fill(100);
    // -1 means that no room was asked for: a partition then gets its file's size rounded up to 4
    // KiB. 0 is different and leaves the partition out.
    s.sizes.fill(-1);
    return s;
}

std::array<PartitionFile, PARTITION_INPUTS> no_files() { return {}; }

// The message's first line: the fixed text of the check that stopped it.
std::string error_of(const Layout& layout, const RecordSettings& s, const std::array<PartitionFile, PARTITION_INPUTS>& f) {
    // An empty result means the plan was accepted. Only qz::Error is caught; another exception
    // type escapes and fails the test.
    try {
        plan_image(layout, s, f);
    } catch (const qz::Error& e) {
        const std::string message = e.what();
        // A message without a line break is returned whole, since find then gives npos.
        return message.substr(0, message.find('\n'));
    }
    return "";
}

TEST(BootloaderChoice, ByChipName) {
    // A family that is known but has no bootloader for that chip ("QZ758Y") asks the user to add a
    // file; an unknown or too short name is a chip name error. Both come back in the result
    // instead of being thrown.
    struct Case {
        const char* chip;
        const char* file;
        const char* error;
    } cases[] = {
        {"QZ742*", "qz742x_bootloader.bin", ""},
        {"QZ7420000", "qz742x_bootloader.bin", ""},  // too long for the record, but chosen here
        {"QZ746X", "qz746x_bootloader.bin", ""},
        {"QZ758X", "qz758x_bootloader.bin", ""},
        {"QZ758XV5", "qz758x_bootloader_V5.bin", ""},
        {"QZ758XV7", "qz758x_bootloader_V7.bin", ""},
        {"QZ758Y", "", "please add bootloader file."},
        {"QZ758", "", "please add bootloader file."},
        {"QZ759X", "", "chip name error!"},
        {"QZ7", "", "chip name error!"},
        {"QZ74", "", "chip name error!"},
        {"XZ742X", "", "chip name error!"},
        {"QZ700X", "", "chip name error!"},
        {"", "", "chip name error!"},
    };
    for (const auto& c : cases) {
        auto choice = choose_bootloader(c.chip);
        EXPECT_EQ(choice.file_name, c.file) << c.chip;
        EXPECT_EQ(choice.error, c.error) << c.chip;
    }
}

TEST(PlanImage, DefaultsWithoutFiles) {
    for (const char* name : {"v1", "v2"}) {
        auto plan = plan_image(*find_layout(name), defaults(), no_files());
        const auto& r = plan.record;
        // The digit in the layout's name is the format version the record must carry: "v2" gives
        // 2.
        EXPECT_EQ(r.FirwareFormatVer, name[1] - '0');
        for (const auto* p : r.partitions()) EXPECT_EQ(*p, qz::Partition_t::empty());
        // The NV area takes the last 32768 bytes of an 8 MiB flash: 8388608 - 32768 = 8355840.
        EXPECT_EQ(r.ConsumerDataStartAddr, 8355840u);
        EXPECT_EQ(r.ConsumerDataSize, 32768u);
        EXPECT_EQ(r.BootLoaderVersion, 256u);
        EXPECT_EQ(r.HWVersion, 0x00020000u);
        EXPECT_EQ(r.PartitionTableChecksum, qz::plain_checksum(plan.bytes));
        // Decoding the planned bytes must give the same record back, so no field may be lost or
        // changed when it is written.
        EXPECT_EQ(qz::decode_partitions_info(plan.bytes), r);
    }
}

TEST(PlanImage, AddressesFollowReservedSpace) {
    auto files = no_files();
    files[USER_CODE] = {true, 5000, 0x1234};
    files[ASR] = {true, 10, 0x0001};
    auto s = defaults();
    s.sizes[USER_CODE] = 0x10000;

    auto v1 = plan_image(*find_layout("v1"), s, files);
    // v1 starts the user code at 40960 and keeps two copies, each in the 65536 bytes asked for:
    // 40960 + 65536 = 106496, and again + 65536 = 172032 for ASR. The recorded size stays the
    // file's 5000 bytes, not the room.
    EXPECT_EQ(v1.record.user_code1.address, 40960u);
    EXPECT_EQ(v1.record.user_code2.address, 106496u);
    EXPECT_EQ(v1.record.user_code2.status, qz::STATUS_USER_CODE);
    EXPECT_EQ(v1.record.asr_cmd_model.address, 172032u);
    EXPECT_EQ(v1.record.user_code1.size, 5000u);
    EXPECT_EQ(v1.record.user_code1.crc, 0x1234u);

    s.sizes[USER_CODE] = -1;
    s.sizes[VOICE] = 0x10000;  // space without a file
    files[USER_FILE] = {true, 1, 0};
    auto v2 = plan_image(*find_layout("v2"), s, files);
    // v2 starts at 16384 and has no second copy. The 5000 bytes round up to 8192, which puts ASR
    // at 24576; its 10 bytes take 4096, so the voice room starts at 28672.
    EXPECT_EQ(v2.record.user_code1.address, 16384u);
    EXPECT_EQ(v2.record.user_code2, qz::Partition_t::empty());
    EXPECT_EQ(v2.record.asr_cmd_model.address, 24576u);
    EXPECT_EQ(v2.record.voice, qz::Partition_t::empty());
    // Room set aside without a file still pushes back what follows, although the voice entry in
    // the record is empty.
    EXPECT_EQ(v2.record.user_file.address, 28672u + 65536u);
    EXPECT_EQ(v2.reserved[VOICE], 65536u);
}

TEST(PlanImage, OverflowsSayWhatDidNotFitWhere) {
    auto s = defaults();
    auto f = no_files();
    f[ASR] = PartitionFile{true, 8193, 0, "models/asr.bin"};
    s.sizes[ASR] = 0x2000;
    try {
        plan_image(*find_layout("v2"), s, f);
        // Reached only when plan_image didn't throw. Here the whole message is compared, whereas
        // the table below looks at first lines only.
        ADD_FAILURE() << "no overflow";
    } catch (const qz::Error& e) {
        EXPECT_STREQ(e.what(),
                     "asr partition overflow!\n"
                     "the asr file models/asr.bin is 8193 bytes (12288 in 4 KiB units); the partition's room is "
                     "8192 bytes, set by --asr-size (command_size in an ini file)");
    }
    // Starts afresh, or the oversized ASR partition would be reported again before the rom size is
    // looked at.
    s = defaults();
    f = no_files();
    f[USER_FILE] = PartitionFile{true, 4097, 0, "file.bin"};
    // Room for one 4 KiB unit after 16384, plus the NV area: 53248 bytes. A 4097-byte file needs
    // two units, so the total is 57344.
    s.rom_size = 16384 + 4096 + 32768;
    try {
        plan_image(*find_layout("v2"), s, f);
        ADD_FAILURE() << "no overflow";
    } catch (const qz::Error& e) {
        EXPECT_STREQ(e.what(),
                     "rom size overflow!\n"
                     "the partitions end at 24576 bytes and the NV area takes 32768: 57344 bytes, more than the rom "
                     "size of 53248 bytes (--rom-size; flash_size in an ini file, in MiB)");
    }
}

TEST(PlanImage, ChecksInOrderWithTheirMessages) {
    const Layout& v2 = *find_layout("v2");
    auto file = [](std::uint64_t n) { return PartitionFile{true, n, 0}; };
    // Limits are tried from both sides, for example 4096 and 4097 bytes in a room of 0x1000.
    // "first check wins" breaks two rules at once and so fixes the order in which they are
    // checked.
    struct Case {
        std::string name;
        std::function<void(RecordSettings&, std::array<PartitionFile, PARTITION_INPUTS>&)> change;
        std::string message;  // "" = accepted
    } cases[] = {
        {"exact fit", [&](auto& s, auto& f) { f[USER_CODE] = file(4096); s.sizes[USER_CODE] = 0x1000; }, ""},
        {"one byte over", [&](auto& s, auto& f) { f[USER_CODE] = file(4097); s.sizes[USER_CODE] = 0x1000; },
         "user-code partition overflow!"},
        {"asr alignment", [&](auto& s, auto& f) { f[ASR] = file(100); s.sizes[ASR] = 0x1800; }, "asr-size must align to 4KB!"},
        {"nn overflow", [&](auto& s, auto& f) { f[DNN] = file(8193); s.sizes[DNN] = 0x2000; }, "nn partition overflow!"},
        {"voice alignment", [&](auto& s, auto&) { s.sizes[VOICE] = 100; }, "voice_size must align to 4KB!"},
        {"user file overflow", [&](auto& s, auto& f) { f[USER_FILE] = file(5000); s.sizes[USER_FILE] = 4096; },
         "user_file partition overflow!"},
        {"size 0 is absent", [&](auto& s, auto& f) { f[ASR] = file(5000); s.sizes[ASR] = 0; }, ""},
        {"nv alignment", [&](auto& s, auto&) { s.nvdata_size = 1000; }, "nvdata-size must align to 4KB!"},
        {"rom exactly full", [&](auto& s, auto& f) { f[USER_FILE] = file(4096); s.rom_size = 16384 + 4096 + 32768; }, ""},
        {"rom overflow", [&](auto& s, auto& f) { f[USER_FILE] = file(4097); s.rom_size = 16384 + 4096 + 32768; },
         "rom size overflow!"},
        {"board name 64 bytes", [&](auto& s, auto&) { s.board_name = std::string(64, 'b'); }, ""},
        {"board name 65 bytes", [&](auto& s, auto&) { s.board_name = std::string(65, 'b'); }, "board name is too long!"},
        {"firmware name 65 bytes", [&](auto& s, auto&) { s.firmware_name = std::string(65, 'f'); },
         "firmware name is too long!"},
        {"chip name 8 bytes", [&](auto& s, auto&) { s.chip_name = "QZ742XAB"; }, ""},
        {"chip name 9 bytes", [&](auto& s, auto&) { s.chip_name = "QZ742XABC"; }, "chip name is too long!"},
        {"first check wins", [&](auto& s, auto&) { s.board_name = std::string(65, 'b'); s.chip_name = "QZ742XABC"; },
         "board name is too long!"},
        {"factory id negative", [&](auto& s, auto&) { s.factory_id = "-1"; }, "factory id is out of range: -1"},
        {"factory id too wide", [&](auto& s, auto&) { s.factory_id = "4294967296"; }, "factory id is out of range: 4294967296"},
        {"brand id text", [&](auto& s, auto&) { s.brand_id = "abc"; }, "brand id is not a decimal integer: abc"},
        {"hardware version", [&](auto& s, auto&) { s.hardware_version = "1.2"; },
         "hardware version must be a.b.c with numbers from 0 to 255: 1.2"},
        {"rom smaller than nv", [&](auto& s, auto&) { s.rom_size = 4096; }, "rom size 4096 is smaller than nvdata size 32768"},
        {"version out of range", [&](auto& s, auto& f) { f[ASR] = file(1); s.versions[ASR] = -1; },
         "asr-version does not fit in 32 bits: -1"},
    };
    for (const auto& c : cases) {
        // Fresh settings for each case, so one case's change can't carry over into the next.
        auto s = defaults();
        auto f = no_files();
        c.change(s, f);
        EXPECT_EQ(error_of(v2, s, f), c.message) << c.name;
    }
}

TEST(PlanImage, BrandIdSplitsIntoTwoWords) {
    auto s = defaults();
    // 4294967296 is 2^32, one more than a 32-bit word holds: the low word is 0 and the high word
    // 1, stored low word first. The same number is refused as a factory id.
    s.brand_id = "4294967296";
    auto plan = plan_image(*find_layout("v2"), s, no_files());
    EXPECT_EQ(plan.record.ProductID[0], 0u);
    EXPECT_EQ(plan.record.ProductID[1], 1u);
}

}  // namespace
