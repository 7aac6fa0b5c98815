#pragma once
// get-partition-table: its options and entry points.
#include <string>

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

// Prints the identification part of the image's record and returns the record.
Partitions_info_t read_partition_table(const std::string& path);

}  // namespace qz::partition_table_read_tool
