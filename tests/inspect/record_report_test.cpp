// The shared record description and the text form every program prints it in.
#include "common/partition_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

namespace {

using qz::describe::Section;

// Every test starts from this record, which passes all checks, and breaks or extends it. The five
// entries start in rising order and none reaches the next: user_code1 ends at 0x4000 + 5000 =
// 0x5388, below 0x6000. user_code2 is left as the struct initialises it.
qz::Partitions_info_t builder_record() {
    qz::Partitions_info_t info;
    info.ManufacturerID = 100;
    info.ProductID = {100, 0};
    // The lengths given to memcpy count the characters alone, without the terminating zero.
    std::memcpy(info.HWName.data(), "DEMO_Board", 10);
    info.HWVersion = 0x00020000;
    std::memcpy(info.SWName.data(), "Firmware", 8);
    info.SWVersion = 0x00040506;
    info.BootLoaderVersion = 256;
    std::memcpy(info.ChipName.data(), "QZ742*", 6);
    info.FirwareFormatVer = 2;
    info.user_code1 = {100, 0x4000, 5000, 0x1234, qz::STATUS_USER_CODE};
    info.asr_cmd_model = {100, 0x6000, 10, 0xBEEF, qz::STATUS_DATA};
    info.dnn_model = {100, 0x7000, 11, 0x0001, qz::STATUS_DATA};
    info.voice = {100, 0x8000, 12, 0x0002, qz::STATUS_DATA};
    info.user_file = {100, 0x9000, 13, 0x0003, qz::STATUS_DATA};
    // Start plus size is 0x7F8000 + 0x8000 = 0x800000; one byte more is enough to fail the "nv
    // area" check below.
    info.ConsumerDataStartAddr = 0x7F8000;
    info.ConsumerDataSize = 0x8000;
    return info;
}

// Encodes with the plain checksum, as the image builder writes it.
qz::RecordBytes encode(const qz::Partitions_info_t& info) {
    auto bytes = qz::encode_partitions_info(info);
    // The sum is taken from the encoded bytes, so it matches whatever a test changed in info
    // beforehand. It is stored low byte first.
    const std::uint16_t sum = qz::plain_checksum(bytes);
    bytes[276] = static_cast<std::uint8_t>(sum);
    bytes[277] = static_cast<std::uint8_t>(sum >> 8);
    return bytes;
}

// A set drops order and repeats, so a check that fails for several entries still counts as one
// name.
std::set<std::string> failed(const Section& s) {
    std::set<std::string> out;
    for (const auto& c : s.checks)
        if (!c.ok) out.insert(c.name);
    return out;
}

TEST(PartitionReport, DescribesABuilderRecord) {
    const auto bytes = encode(builder_record());
    const Section s = qz::describe_partition_record(bytes);
    EXPECT_TRUE(s.passed()) << qz::describe::render_text(s);
    EXPECT_EQ(s.find("HWName")->text, "DEMO_Board");
    EXPECT_EQ(s.find("SWVersion")->text, "4.5.6");
    EXPECT_EQ(s.find("BootLoaderVersion")->text, "0.1.0");
    EXPECT_EQ(s.find("checksum form")->text, "status-neutral");  // all five given: both forms agree
    const auto& entries = s.tables.at(0);
    // Stops the test before the row indexes below could run past the table. The empty user_code2
    // keeps its row, at index 1.
    ASSERT_EQ(entries.rows.size(), 6u);
    // user_code1: room up to asr_cmd_model; user_code2 empty; user_file up to the NV area.
    EXPECT_EQ(qz::describe::to_text(entries.rows[0][5]), "8192 (8.0 KiB)");
    // The room in the line above is 0x6000 - 0x4000 = 0x2000 = 8192 bytes, and this column names
    // what ends it.
    EXPECT_EQ(entries.rows[0][6].text, "asr_cmd_model");
    EXPECT_EQ(entries.rows[1][9].text, "empty");
    EXPECT_EQ(entries.rows[5][6].text, "NV area");
}

TEST(PartitionReport, EachCheckFailsOnARecordMadeToFailIt) {
    struct Case {
        const char* check;
        std::function<void(qz::Partitions_info_t&)> change;
    };
    // Each change breaks one rule only. asr_cmd_model covers 0x6000 to 0x6009, so a dnn_model at
    // 0x6004 starts inside it; an NV area at 0x9000 starts on user_file; a crc of 0x00010002 needs
    // more than 16 bits.
    const Case cases[] = {
        {"format", [](auto& i) { i.FirwareFormatVer = 3; }},
        {"reserve", [](auto& i) { i.Reserve[2] = 0; }},
        {"chip name", [](auto& i) { std::memcpy(i.ChipName.data(), "QZ742XYZW", 9); }},
        {"crc fields", [](auto& i) { i.voice.crc = 0x00010002; }},
        {"status", [](auto& i) { i.dnn_model.status = 0x55; }},
        {"overlap", [](auto& i) { i.dnn_model.address = 0x6000 + 4; }},
        {"overlap", [](auto& i) { i.ConsumerDataStartAddr = 0x9000; }},
        {"nv area", [](auto& i) { i.ConsumerDataSize = 0x8001; }},
    };
    for (const Case& c : cases) {
        // A fresh record for each case keeps changes from adding up, and encoding after the change
        // keeps the checksum check passing.
        auto info = builder_record();
        c.change(info);
        const Section s = qz::describe_partition_record(encode(info));
        EXPECT_EQ(failed(s), std::set<std::string>{c.check}) << c.check << "\n" << qz::describe::render_text(s);
    }
    auto bytes = encode(builder_record());
    // Flipped after encoding, because encode() would compute a matching sum again.
    bytes[276] ^= 1;
    const Section s = qz::describe_partition_record(bytes);
    EXPECT_EQ(failed(s), std::set<std::string>{"checksum"});
    EXPECT_EQ(s.find("checksum form")->text, "none");
}

TEST(PartitionReport, NamesTheChecksumFormThatMatches) {
    // Layout v1 as built (user_code2 0xF0): only the plain sum; after the
    // flasher (user_code1 0xFC, user_code2 0xFF, status-neutral sum): neutral.
    auto info = builder_record();
    info.FirwareFormatVer = 1;
    // 0xA000 lies above the end of user_file at 0x9000 + 13, so the added entry causes no overlap.
    info.user_code2 = {100, 0xA000, 5000, 0x1234, qz::STATUS_USER_CODE};
    Section s = qz::describe_partition_record(encode(info));
    EXPECT_EQ(s.find("checksum form")->text, "plain");
    EXPECT_TRUE(s.passed());

    info.user_code1.status = qz::STATUS_USER_CODE_UPDATED;
    info.user_code2.status = qz::STATUS_EMPTY;
    // encode() would store the plain sum, so the neutral one is written here by hand, after both
    // statuses have changed.
    auto bytes = qz::encode_partitions_info(info);
    const std::uint16_t neutral = qz::status_neutral_checksum(bytes);
    bytes[276] = static_cast<std::uint8_t>(neutral);
    bytes[277] = static_cast<std::uint8_t>(neutral >> 8);
    s = qz::describe_partition_record(bytes);
    EXPECT_EQ(s.find("checksum form")->text, "status-neutral");
    EXPECT_TRUE(s.passed()) << qz::describe::render_text(s);
    EXPECT_EQ(s.tables[0].rows[0][9].text, "updated user code");
}

TEST(Description, TextAlignsFieldsAndTablesAndMarksFailures) {
    using qz::describe::Value;
    Section s;
    s.name = "demo";
    s.field("a", Value::num(5)).field("longer name", Value::hex(0x2000));
    // Must stay a reference: rows added to a copy would not appear in s.
    auto& t = s.table("rows", {"name", "size"});
    t.row({Value::of("x"), Value::size(500)}).row({Value::of("词"), Value::size(5000)});
    s.check("good", true, "fine").check("bad", false, "what is wrong");
    // The wide character counts as two columns, so it gets two spaces of padding where "x" gets
    // three. Sizes align right; 500 has no KiB part, while 5000 / 1024 gives 4.9.
    EXPECT_EQ(qz::describe::render_text(s),
              "demo:\n"
              "  a            5\n"
              "  longer name  0x00002000\n"
              "  rows:\n"
              "    name  size\n"
              "    x                500\n"
              "    词    5000 (4.9 KiB)\n"
              "  ok    good: fine\n"
              "  FAIL  bad: what is wrong\n");
    EXPECT_FALSE(s.passed());
    EXPECT_EQ(s.failures(), std::vector<std::string>{"demo: bad: what is wrong"});
}

}  // namespace
