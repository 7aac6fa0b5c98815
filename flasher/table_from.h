#pragma once
// The partition table record taken from a firmware image (make-firmware,
// layout v2) or a saved copy of a device's flash, for a device whose own
// record is erased or damaged (--table-from IMAGE).
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/partition_table.h"

namespace qz::flash {

// Serial NOR flash of this family is addressed with three bytes.
inline constexpr std::uint64_t FLASH_ADDRESS_LIMIT = 0x1000000;

struct TableFromImage {
    std::optional<RecordBytes> record;
    std::string error;  // why the image's record is refused; empty when it is taken
};

// The record at 0x2000 of `image`, checked: either checksum form, every
// non-empty entry inside the flash, user_code1 on a 4096-byte boundary
// above the table.
TableFromImage table_from_image(std::span<const std::uint8_t> image);

// Reads IMAGE and takes its record; errors name the option and the file.
TableFromImage load_table_from(const std::string& path);

// Whether a device's own (valid) record and an image's describe the same
// table: equal once both are patched for the same user code.
bool records_agree(const RecordBytes& device, const RecordBytes& image);

}  // namespace qz::flash
