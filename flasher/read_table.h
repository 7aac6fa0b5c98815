#pragma once
// Printing a partition table read from a device (--read-table).
#include <string>

#include "common/partition_table.h"
#include "flasher/console.h"

namespace qz::flash {

// The whole record through the shared record description (common/), as
// `qzkit inspect` shows an image's: identification, every entry with its room,
// the NV area, both checksum forms and which one the stored checksum matches.
void print_partition_table(Console& out, const RecordBytes& record);

// The same description as one line of JSON, as `qzkit inspect --json` gives a
// record file (`port` in place of the file name), for `qzkit diff`.
void print_partition_table_json(Console& out, const std::string& port, const RecordBytes& record);

}  // namespace qz::flash
