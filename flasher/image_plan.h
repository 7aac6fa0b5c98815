#pragma once
// Whole-image and per-partition writes, planned without a device: the
// device's record (as read) and the image's record, or the partition files
// given, become a list of partitions to write or skip, the record the device
// is to hold afterwards, or a refusal. Pure: bytes in, a plan out.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/partition_table.h"

namespace qz::flash {

// The image's first 8 KiB: the bootloader, with its 0xFF fill.
inline constexpr std::uint32_t BOOTLOADER_SIZE = PARTITION_TABLE_FLASH_ADDRESS;
// The lowest address a partition may start at: above the record's two units.
inline constexpr std::uint32_t LOWEST_PARTITION_ADDRESS = PARTITION_TABLE_FLASH_ADDRESS + 0x2000;
// The name of the bootloader and of the record in plans, messages and logs.
inline constexpr const char* BOOTLOADER_NAME = "bootloader";
inline constexpr const char* RECORD_NAME = "record";

// A layout-v2 image (make-firmware or a saved flash), checked before any port opens.
struct ImageCheck {
    std::optional<RecordBytes> record;
    std::string error;  // why the image is refused; empty when it is taken
};
ImageCheck check_image(std::span<const std::uint8_t> image);

// The index of an entry by its name in the record ("voice"); none for an
// unknown name, and for user_code2, which no layout-v2 image fills.
std::optional<std::size_t> writable_partition(std::string_view name);

// One partition file given with --partition NAME=FILE.
struct PartitionFile {
    std::size_t index = 0;  // in record order (PARTITION_NAMES)
    std::string path;
    std::span<const std::uint8_t> bytes;
    std::optional<std::uint32_t> version;  // --partition-version NAME=N
};

// What the device said about itself: its record as read, and its flash size.
struct DeviceState {
    RecordBytes record{};
    std::uint64_t flash_size = 0;
};

// Whether a record read from a device describes a layout: a layout-v2
// record whose checksum (either form the flasher accepts) holds.
bool device_record_valid(const RecordBytes& record);

// The flash size in the first word of the table reply, when it is a size a
// device of this family can have; else the end of the device's NV area, when
// its record is valid; else the largest flash of the family.
std::uint64_t reported_flash_size(std::span<const std::uint8_t> reply_prefix, const RecordBytes& record);

enum class PlanAction { write, skip };

struct PlannedPartition {
    std::string name;  // PARTITION_NAMES, or BOOTLOADER_NAME
    bool user_code = false;
    std::uint32_t address = 0;
    std::uint32_t length = 0;  // content bytes (the transfer pads to 4096 with 0xFF)
    std::uint16_t crc = 0;     // CRC-16/XMODEM of the content
    std::uint32_t version = 0;
    std::span<const std::uint8_t> content;
    PlanAction action = PlanAction::write;
    std::string why;  // a few words: why it is written or skipped
};

struct Plan {
    std::string refusal;  // non-empty: nothing may be written (exit status 13)
    std::vector<PlannedPartition> partitions;  // in address order
    RecordBytes record{};      // what the device's record is to be
    bool write_record = false; // some byte of it differs from the device's
    std::string record_why;
    std::uint32_t bytes_to_write() const;
};

struct ImageOptions {
    bool all = false;              // write what the device already holds too
    bool with_bootloader = false;  // write the image's first 8 KiB
};

// `image`: the whole image, checked (check_image) and `image_record` its record.
Plan plan_image(const DeviceState& device, std::span<const std::uint8_t> image, const RecordBytes& image_record,
                const ImageOptions& options);

// Each file into the device's present layout; the device's record must be valid.
Plan plan_partitions(const DeviceState& device, std::span<const PartitionFile> files, bool all);

// How one partition (or the record) fared in a run.
struct PartitionOutcome {
    std::string name;
    std::string action;  // "written", "skipped" or "failed"
    std::uint32_t bytes = 0;  // content bytes sent (0 when skipped)
    double seconds = 0;
};

// The plan as lines for the console ("\r\n>>> INFO: plan: ..." each), and as one JSON object.
std::string plan_lines(const Plan& plan);
std::string plan_json(const Plan& plan, const std::string& port);

}  // namespace qz::flash
