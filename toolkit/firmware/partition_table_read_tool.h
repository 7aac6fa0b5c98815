#pragma once
// get-partition-table: its options and entry points.
#include <ostream>
#include <string>

#include "common/input_file.h"
#include "common/partition_table.h"
#include "toolkit/firmware/firmware_maker.h"

namespace qz::partition_table_read_tool {

struct Options {
    // make-firmware's options, declared with get-partition-table (see its line
    // in the subcommand table) and not used.
    firmware_maker::Options make_firmware;
    std::string image;  // none named: DEFAULT_IMAGE
};

// The image read when none is named, in the current working directory.
inline constexpr const char* DEFAULT_IMAGE = "Firmware_V456.bin";

// Declares the image path only.
void add_parser_argument(cli::Command& parser, Options& options);
void main(Options& options);

// Writes the identification part of the record of `image` (named by its
// path) to `out` and returns the record: where layout v2 places it, or where
// layout v1 does when the bytes there are no layout-v2 record but a layout-v1
// record is. Throws qz::Error when the image is too short to hold a record,
// or a name in it is not UTF-8 (the lines before that one are on `out`).
Partitions_info_t describe_partition_table(const InputFile& image, std::ostream& out);

}  // namespace qz::partition_table_read_tool
