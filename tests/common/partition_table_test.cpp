/*
 * Pins down the 278-byte partition record: where fields land, when the plain and the
 * status-neutral checksum differ, how versions and names convert, and how much room an entry has.
 * The tests of whole records start from sample_record and alter only what they are about. Both
 * checksums are taken over encoded bytes, so a record that is to carry a matching one is encoded,
 * summed, and encoded again with the sum stored.
 */
#include "common/partition_table.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using qz::Partition_t;
using qz::Partitions_info_t;

// A format 2 record whose entries lie at ascending addresses, with user_code2 the only empty one.
// PartitionTableChecksum is not set here; tests that depend on its value set it themselves.
Partitions_info_t sample_record() {
    Partitions_info_t info;
    info.ManufacturerID = 100;
    info.ProductID = {0x89ABCDEF, 0x01234567};
    // The copies take no terminating zero: 10 is exactly the length of "DEMO_Board".
    std::memcpy(info.HWName.data(), "DEMO_Board", 10);
    info.HWVersion = 0x00020000;
    std::memcpy(info.SWName.data(), "Firmware", 8);
    info.SWVersion = 0x00010203;
    info.BootLoaderVersion = 256;
    std::memcpy(info.ChipName.data(), "QZ742*", 6);
    info.FirwareFormatVer = 2;
    info.user_code1 = {100, 16384, 5000, 0x1234, qz::STATUS_USER_CODE};
    info.user_code2 = Partition_t::empty();
    info.asr_cmd_model = {100, 24576, 10, 0xBEEF, qz::STATUS_DATA};
    info.dnn_model = {100, 28672, 11, 0x0001, qz::STATUS_DATA};
    info.voice = {100, 32768, 12, 0x0002, qz::STATUS_DATA};
    info.user_file = {100, 36864, 13, 0x0003, qz::STATUS_DATA};
    info.ConsumerDataStartAddr = 8355840;
    info.ConsumerDataSize = 32768;
    return info;
}

// Fields follow one another without padding, low byte first. The ids fill bytes 0 to 11 and HWName
// the 64 from 12, so HWVersion starts at 76 and the 2 of 0x00020000 lands at 78.
TEST(PartitionTable, EncodesFieldsAtTheirOffsets) {
    auto info = sample_record();
    info.PartitionTableChecksum = 0xA55A;
    auto b = qz::encode_partitions_info(info);
    ASSERT_EQ(b.size(), 278u);
    EXPECT_EQ(b[0], 100);
    EXPECT_EQ(b[4], 0xEF);  // ProductID low word first
    EXPECT_EQ(b[11], 0x01);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[12]), 10), "DEMO_Board");
    EXPECT_EQ(b[78], 0x02);  // HWVersion 2.0.0 -> 00 00 02 00
    EXPECT_EQ(b[144], 0x03);  // SWVersion 1.2.3 -> 03 02 01 00
    EXPECT_EQ(b[145], 0x02);
    EXPECT_EQ(b[146], 0x01);
    EXPECT_EQ(b[149], 0x01);  // BootLoaderVersion 256
    EXPECT_EQ(b[161], 2);
    for (int i = 162; i < 166; ++i) EXPECT_EQ(b[i], 0xFF);
    EXPECT_EQ(b[166 + 4], 0x00);  // user_code1.address 16384 = 0x4000
    EXPECT_EQ(b[166 + 5], 0x40);
    // The status is the last of an entry's 17 bytes: 166 + 16 = 182, and the next entry starts at
    // 183.
    EXPECT_EQ(b[182], 0xF0);
    for (int i = 183; i < 200; ++i) EXPECT_EQ(b[i], 0xFF);  // empty entry
    // Status of the third entry, asr_cmd_model: 166 + 2 * 17 + 16 = 216.
    EXPECT_EQ(b[216], 0x00);
    EXPECT_EQ(b[276], 0x5A);
    EXPECT_EQ(b[277], 0xA5);
}

TEST(PartitionTable, DecodeInvertsEncode) {
    auto info = sample_record();
    info.PartitionTableChecksum = 0x1234;
    auto b = qz::encode_partitions_info(info);
    EXPECT_EQ(qz::decode_partitions_info(b), info);
}

TEST(PartitionTable, ChecksumsAgreeWhenAllFilesGivenInLayoutV2) {
    auto b = qz::encode_partitions_info(sample_record());
    unsigned sum = 0;
    // Stops at 276 because the last two bytes hold the checksum itself.
    for (int i = 0; i < 276; ++i) sum += b[i];
    EXPECT_EQ(qz::plain_checksum(b), sum & 0xFFFF);
    EXPECT_EQ(qz::plain_checksum(b), qz::status_neutral_checksum(b));
}

TEST(PartitionTable, StatusBytesNeverMoveTheNeutralChecksum) {
    auto b = qz::encode_partitions_info(sample_record());
    const auto neutral = qz::status_neutral_checksum(b);
    // The status bytes of the six entries, 17 apart.
    for (std::size_t offset : {182u, 199u, 216u, 233u, 250u, 267u}) {
        auto changed = b;
        // Flipping these two bits shifts the byte by 12 either way, 0xF0 to 0xFC or 0xFF to 0xF3,
        // so the plain sum has to change.
        changed[offset] = static_cast<std::uint8_t>(changed[offset] ^ 0x0C);
        EXPECT_NE(qz::plain_checksum(changed), qz::plain_checksum(b)) << offset;
        EXPECT_EQ(qz::status_neutral_checksum(changed), neutral) << offset;
        EXPECT_EQ(changed[offset], b[offset] ^ 0x0C);
    }
    // Any other byte does move it.
    auto other = b;
    // Byte 100 lies inside SWName, which takes bytes 80 to 143.
    other[100] ^= 1;
    EXPECT_NE(qz::status_neutral_checksum(other), neutral);
}

TEST(PartitionTable, VersionEncoding) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {"2.0.0", 0x00020000}, {"0.0.1", 0x00000001}, {"1.2.3", 0x00010203}, {"1.2.3.4", 0x00010203},
        {"255.255.255", 0x00FFFFFF}, {"1.2.3.x", 0x00010203},
        {"1.2", std::nullopt}, {"1.2.256", std::nullopt}, {"a.b.c", std::nullopt}, {"1..3", std::nullopt},
        {"", std::nullopt}, {"-1.0.0", std::nullopt}, {"1.2.3 ", std::nullopt},
    };
    // Each part takes one byte, so 1.2.3 is 1 << 16 | 2 << 8 | 3 = 0x00010203 and 256 is refused.
    // Text after a third dot is ignored, but a trailing space straight after the third number is
    // not.
    for (const auto& c : cases) EXPECT_EQ(qz::encode_version(c.text), c.value) << c.text;
    auto parts = qz::decode_version(0x00010203);
    EXPECT_EQ(parts.a, 1u);
    EXPECT_EQ(parts.b, 2u);
    EXPECT_EQ(parts.c, 3u);
}

TEST(PartitionTable, NameFieldStopsAtZeroOrFieldEnd) {
    std::array<std::uint8_t, 64> field{};
    // With no zero in the field, the text has to end at byte 64 rather than read on.
    field.fill('x');
    EXPECT_EQ(qz::field_text(field).size(), 64u);
    field[3] = 0;
    EXPECT_EQ(qz::field_text(field), "xxx");
}

// Room of an entry: up to the next non-empty entry above it, never past the NV area.
TEST(PartitionTable, RoomRunsToTheNextEntryOrTheNvArea) {
    auto info = sample_record();
    auto room = qz::partition_room(info, 0);
    // Entry 1, user_code2, is empty and passed over, so entry 0 runs 8192 bytes up to entry 2.
    EXPECT_EQ(room.bytes, 24576u - 16384u);
    EXPECT_EQ(room.next, 2u);  // asr_cmd_model
    EXPECT_TRUE(room.bounded);

    auto shared = sample_record();  // an entry at the same address is not above: it bounds nothing either
    shared.dnn_model.address = shared.asr_cmd_model.address;
    for (std::size_t index : {2u, 3u}) {
        room = qz::partition_room(shared, index);
        EXPECT_EQ(room.bytes, 32768u - 24576u) << index;
        EXPECT_EQ(room.next, 4u) << index;  // voice
    }

    info.asr_cmd_model = Partition_t::empty();  // an empty entry bounds nothing
    // With entry 2 empty as well, the next bound is dnn_model at 28672.
    EXPECT_EQ(qz::partition_room(info, 0).next, 3u);

    room = qz::partition_room(info, 5);  // the last entry runs to the NV area
    EXPECT_EQ(room.bytes, 8355840u - 36864u);
    // PARTITION_COUNT, one past the last index, says that no entry is the bound.
    EXPECT_EQ(room.next, qz::PARTITION_COUNT);

    info.ConsumerDataStartAddr = 20000;  // an NV area below the next entry bounds first
    room = qz::partition_room(info, 0);
    // 20000 comes before dnn_model at 28672, which leaves 3616 bytes.
    EXPECT_EQ(room.bytes, 20000u - 16384u);
    EXPECT_EQ(room.next, qz::PARTITION_COUNT);

    info.ConsumerDataStartAddr = 0;  // nothing above at all
    room = qz::partition_room(info, 5);
    EXPECT_FALSE(room.bounded);
    // Unbounded room runs to the end of the 32-bit address space; the shift needs a 64-bit 1, as
    // 2^32 doesn't fit in 32 bits.
    EXPECT_EQ(room.bytes, (std::uint64_t{1} << 32) - 36864u);
}

TEST(PartitionTable, ChecksumFormOfEachKindOfRecord) {
    using qz::ChecksumForm;
    // The first encoding exists only to be summed. The sum leaves out the checksum field, so
    // storing it and encoding again keeps it valid.
    auto with_plain = [](Partitions_info_t info) {
        auto b = qz::encode_partitions_info(info);
        info.PartitionTableChecksum = qz::plain_checksum(b);
        return qz::encode_partitions_info(info);
    };
    auto with_neutral = [](Partitions_info_t info) {
        auto b = qz::encode_partitions_info(info);
        info.PartitionTableChecksum = qz::status_neutral_checksum(b);
        return qz::encode_partitions_info(info);
    };
    auto all_given = sample_record();
    auto voice_left_out = sample_record();
    voice_left_out.voice = Partition_t::empty();
    auto v1_like = sample_record();
    // user_code2 now has the status 0xF0 where an empty entry has 0xFF.
    v1_like.user_code2 = v1_like.user_code1;
    auto updated = sample_record();
    updated.user_code1.status = qz::STATUS_USER_CODE_UPDATED;
    // Differs from voice_left_out only in the format version, which alone turns plain_builder into
    // plain_other.
    auto v1 = voice_left_out;
    v1.FirwareFormatVer = 1;

    EXPECT_EQ(qz::checksum_form(with_plain(all_given)), ChecksumForm::status_neutral);  // both agree
    EXPECT_EQ(qz::checksum_form(with_plain(voice_left_out)), ChecksumForm::plain_builder);
    EXPECT_EQ(qz::checksum_form(with_neutral(voice_left_out)), ChecksumForm::status_neutral);
    EXPECT_EQ(qz::checksum_form(with_plain(v1_like)), ChecksumForm::plain_other);
    EXPECT_EQ(qz::checksum_form(with_plain(updated)), ChecksumForm::plain_other);
    EXPECT_EQ(qz::checksum_form(with_plain(v1)), ChecksumForm::plain_other);
    auto broken = with_plain(voice_left_out);
    // The stored checksum stays as it was while a byte of HWName changes, so neither sum matches
    // it.
    broken[20] ^= 1;
    EXPECT_EQ(qz::checksum_form(broken), ChecksumForm::none);
}

}  // namespace
