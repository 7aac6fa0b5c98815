#pragma once
// The partition table record shared by the image builder, the image reader,
// the flasher and the device simulator: 278 packed little-endian bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qz {

inline constexpr std::size_t PARTITION_SIZE = 17;
inline constexpr std::size_t PARTITIONS_INFO_SIZE = 278;
inline constexpr std::size_t PARTITION_COUNT = 6;

// Offsets inside the record.
inline constexpr std::size_t OFFSET_HWNAME = 12;
inline constexpr std::size_t OFFSET_SWNAME = 80;
inline constexpr std::size_t OFFSET_CHIPNAME = 152;
inline constexpr std::size_t OFFSET_PARTITIONS = 166;
inline constexpr std::size_t OFFSET_CHECKSUM = 276;
inline constexpr std::size_t NAME_FIELD_SIZE = 64;
inline constexpr std::size_t CHIP_NAME_FIELD_SIZE = 9;

// Partition status values.
inline constexpr std::uint8_t STATUS_USER_CODE = 0xF0;
inline constexpr std::uint8_t STATUS_DATA = 0x00;
inline constexpr std::uint8_t STATUS_EMPTY = 0xFF;
inline constexpr std::uint8_t STATUS_USER_CODE_UPDATED = 0xFC;

// Where the record sits in flash (and in a layout-v2 image).
inline constexpr std::uint32_t PARTITION_TABLE_FLASH_ADDRESS = 0x2000;

struct Partition_t {
    std::uint32_t version = 0xFFFFFFFF;
    std::uint32_t address = 0xFFFFFFFF;
    std::uint32_t size = 0xFFFFFFFF;
    std::uint32_t crc = 0xFFFFFFFF;
    std::uint8_t status = 0xFF;

    static Partition_t empty() { return Partition_t{}; }
    bool operator==(const Partition_t&) const = default;
};

struct Partitions_info_t {
    std::uint32_t ManufacturerID = 0;
    std::array<std::uint32_t, 2> ProductID{};
    std::array<std::uint8_t, NAME_FIELD_SIZE> HWName{};
    std::uint32_t HWVersion = 0;
    std::array<std::uint8_t, NAME_FIELD_SIZE> SWName{};
    std::uint32_t SWVersion = 0;
    std::uint32_t BootLoaderVersion = 0;
    std::array<std::uint8_t, CHIP_NAME_FIELD_SIZE> ChipName{};
    std::uint8_t FirwareFormatVer = 0;
    std::array<std::uint8_t, 4> Reserve{0xFF, 0xFF, 0xFF, 0xFF};
    Partition_t user_code1;
    Partition_t user_code2;
    Partition_t asr_cmd_model;
    Partition_t dnn_model;
    Partition_t voice;
    Partition_t user_file;
    std::uint32_t ConsumerDataStartAddr = 0;
    std::uint32_t ConsumerDataSize = 0;
    std::uint16_t PartitionTableChecksum = 0;

    // The six entries in record order.
    std::array<Partition_t*, PARTITION_COUNT> partitions() {
        return {&user_code1, &user_code2, &asr_cmd_model, &dnn_model, &voice, &user_file};
    }
    std::array<const Partition_t*, PARTITION_COUNT> partitions() const {
        return {&user_code1, &user_code2, &asr_cmd_model, &dnn_model, &voice, &user_file};
    }
    bool operator==(const Partitions_info_t&) const = default;
};

using RecordBytes = std::array<std::uint8_t, PARTITIONS_INFO_SIZE>;

void encode_partition(const Partition_t& p, std::uint8_t* out);
Partition_t decode_partition(const std::uint8_t* in);

// Encodes all 278 bytes; the checksum field is written as it is held.
RecordBytes encode_partitions_info(const Partitions_info_t& info);
// Decodes the first 278 bytes of `bytes`; the caller guarantees the length.
Partitions_info_t decode_partitions_info(std::span<const std::uint8_t, PARTITIONS_INFO_SIZE> bytes);

// Sum of bytes 0..275 modulo 65536.
std::uint16_t plain_checksum(std::span<const std::uint8_t, PARTITIONS_INFO_SIZE> bytes);
// The same sum with the six status bytes counted as F0, FF, 00, 00, 00, 00.
std::uint16_t status_neutral_checksum(std::span<const std::uint8_t, PARTITIONS_INFO_SIZE> bytes);

// "a.b.c" -> a*65536 + b*256 + c; parts after the third are ignored.
// Empty when there are fewer than three parts, a part is not a decimal
// integer, or a part lies outside 0..255.
std::optional<std::uint32_t> encode_version(std::string_view text);

struct VersionParts {
    unsigned a, b, c;
};
inline VersionParts decode_version(std::uint32_t value) {
    return {(value >> 16) & 255u, (value >> 8) & 255u, value & 255u};
}

// Names of the six entries in record order, as the record's fields call them.
inline constexpr std::array<std::string_view, PARTITION_COUNT> PARTITION_NAMES = {
    "user_code1", "user_code2", "asr_cmd_model", "dnn_model", "voice", "user_file"};

// An entry of 17 bytes of 0xFF: no partition.
inline bool is_empty(const Partition_t& p) { return p == Partition_t::empty(); }

// What a status byte says about its entry ("user code", "updated user code",
// "data", "empty"); "unknown" for any other value.
std::string_view status_meaning(std::uint8_t status);

// How much flash the entry at `index` may fill: from its address up to the
// lowest address above it among the other non-empty entries, and never past
// the NV area (ConsumerDataStartAddr). `next` names what bounds it: the index
// of that entry, or PARTITION_COUNT for the NV area; `bounded` is false when
// nothing lies above (the room then runs to the end of the 32-bit space).
struct PartitionRoom {
    std::uint64_t bytes = 0;
    std::size_t next = PARTITION_COUNT;
    bool bounded = false;
};
PartitionRoom partition_room(const Partitions_info_t& info, std::size_t index);

// Which checksum form a record's stored checksum matches.
enum class ChecksumForm {
    status_neutral,  // the status-neutral sum (a record the flasher wrote, or both forms agree)
    plain_builder,   // only the plain sum, on a record as the image builder writes layout v2
    plain_other,     // only the plain sum, on a record the builder would not write
    none,            // neither
};
ChecksumForm checksum_form(std::span<const std::uint8_t, PARTITIONS_INFO_SIZE> bytes);

// A name field's text: up to the first zero byte, or the whole field.
std::string field_text(std::span<const std::uint8_t> field);

}  // namespace qz
