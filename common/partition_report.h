#pragma once
// The description of one partition table record, in the words that every
// program showing a record uses (qzkit inspect, the flasher's table read-back):
// identification fields, both checksum forms and which one the stored checksum
// matches, every entry with its status meaning and its room, and the checks a
// record can be put to on its own.
//
//   describe::Section s = describe_partition_record(bytes);
//   std::cout << describe::render_text(s);
//   bool good = s.passed();
//
// Field names are the record's own (ManufacturerID, HWName, ...); the entries
// table has the columns name, version, address, size, end, room, next, crc,
// status, meaning. Checks: "checksum", "format", "reserve", "chip name",
// "crc fields", "status", "overlap", "nv area".
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/description.h"
#include "common/partition_table.h"

namespace qz {

// "status-neutral", "plain (as the image builder writes it)", "plain", "none".
std::string_view checksum_form_text(ChecksumForm form);

// What bounds an entry's room: the next entry's name, "NV area", or "-".
std::string room_bound_text(const PartitionRoom& room);

// Pairs of entries whose contents (address .. address + size) overlap, by
// index in record order; index PARTITION_COUNT stands for the NV area.
std::vector<std::pair<std::size_t, std::size_t>> overlapping_entries(const Partitions_info_t& info);

// A name field as printable text: up to its first zero byte, control bytes as \xNN.
std::string printable_field(std::span<const std::uint8_t> field);

// The whole description of a record, as a section named `name`.
describe::Section describe_partition_record(std::span<const std::uint8_t, PARTITIONS_INFO_SIZE> bytes,
                                            std::string name = "partition table");

}  // namespace qz
