#pragma once
// The flasher's rules for a partition table record read from a device: which
// checksum it accepts, what marks a layout-v2 record, and how a user-code
// run patches it. Pure: bytes in, bytes out.
#include <cstdint>

#include "common/partition_table.h"

namespace qz::flash {

// Whether a record read from the device may be patched: its checksum is the
// status-neutral one, or the plain one of a record as make-firmware writes it
// in layout v2.
bool record_checksum_accepted(const RecordBytes& record);

// Whether the bytes read from the device carry a layout-v2 record's marks:
// format version 2 and four reserved bytes of 0xFF. Erased flash does not,
// nor does the bootloader that a layout-v1 image has at 0x2000.
bool is_layout_v2_record(const RecordBytes& record);

// Patches a record read from the device for new user code of `length` bytes
// with CRC `crc`, and sets its status-neutral checksum.
void patch_partition_record(RecordBytes& record, std::uint32_t length, std::uint16_t crc);

}  // namespace qz::flash
