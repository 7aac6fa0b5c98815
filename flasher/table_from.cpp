/*
 * Takes the partition table record out of an image and accepts it only after checks on length,
 * checksum, partition ranges and the place of user_code1, in that order; the first one that fails
 * gives the error. load_table_from puts file reading in front of this and the file's name before
 * any error.
 */
#include "flasher/table_from.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/file_content.h"
#include "flasher/record_rules.h"

namespace qz::flash {

namespace {

// The lowest address accepted, which keeps user code out of the 4096 bytes that start at the
// table.
constexpr std::uint32_t kUserCodeLowest = PARTITION_TABLE_FLASH_ADDRESS + 0x1000;

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

TableFromImage table_from_image(std::span<const std::uint8_t> image) {
    TableFromImage r;
    // Must come before the copy below, which would read past the end of a shorter image.
    if (image.size() < PARTITION_TABLE_FLASH_ADDRESS + PARTITIONS_INFO_SIZE) {
        r.error = std::to_string(image.size()) + " bytes, too short to hold a partition table at 0x2000";
        return r;
    }
    RecordBytes record;
    std::copy_n(image.begin() + PARTITION_TABLE_FLASH_ADDRESS, record.size(), record.begin());
    if (!record_checksum_accepted(record)) {
        r.error = "the partition table at 0x2000 fails its checksum (not a layout-v2 image?)";
        return r;
    }
    const Partitions_info_t info = decode_partitions_info(record);
    for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
        const Partition_t& p = *info.partitions()[i];
        if (is_empty(p)) continue;
        // Added in 64 bits, since 0xFFFFF000 + 0x2000 would wrap to 0x1000 in 32 bits and pass. A
        // partition that ends exactly at the limit is accepted.
        if (std::uint64_t{p.address} + p.size > FLASH_ADDRESS_LIMIT) {
            r.error = std::string(PARTITION_NAMES[i]) + " at " + hex(p.address) + " (" + std::to_string(p.size) +
                      " bytes) lies outside the flash";
            return r;
        }
    }
    const std::uint32_t code = info.user_code1.address;
    // Other partitions may be empty, but this one may not. 0x3000 is accepted, 0x3800 is off the
    // 4096-byte boundary and 0x2000 is the table itself.
    if (is_empty(info.user_code1) || code % 4096 != 0 || code < kUserCodeLowest) {
        r.error = "user_code1 at " + hex(code) + " is no place for user code";
        return r;
    }
    // Set only after the last check, so a result has either a record or an error.
    r.record = record;
    return r;
}

TableFromImage load_table_from(const std::string& path) {
    TableFromImage r;
    const std::string name = "--table-from " + path + ": ";
    // An image or a saved flash is at most the flash's address space.
    FileContent content = read_file_content(path, FLASH_ADDRESS_LIMIT);
    if (const std::string problem = file_content_problem(content, FLASH_ADDRESS_LIMIT); !problem.empty()) {
        r.error = name + problem;
        return r;
    }
    r = table_from_image(content.bytes);
    // An empty error means success, so the name is added only to a real one.
    if (!r.error.empty()) r.error = name + r.error;
    return r;
}

bool records_agree(const RecordBytes& device, const RecordBytes& image) {
    // Copies are patched, not the caller's records. Both get the same values, so what the patch
    // writes cannot make them differ.
    RecordBytes a = device, b = image;
    patch_partition_record(a, 0, 0);
    patch_partition_record(b, 0, 0);
    return a == b;
}

}  // namespace qz::flash
