#pragma once
// The info structure at the end of an ASR model file, the "DNN_OUTP" entry
// looked up in it, the 20-byte prun_table record, and the choice of the
// optimize data among several models. All of it on bytes and values.
//
// Info structure (the last 180 bytes of the model, little-endian):
//   0  9  key "ADDEDFILE"       12 1  max_count (signed)
//   13 80 10 name slots of 8    100 40 start[10] (signed 32-bit)
//   140 40 size[10] (signed 32-bit)
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/error.h"

namespace qz::merge_tool {

inline constexpr std::size_t INFO_STRUCT_SIZE = 180;
inline constexpr std::size_t INFO_SLOT_COUNT = 10;
inline constexpr std::size_t INFO_SLOT_SIZE = 8;
inline constexpr std::size_t INFO_KEY_SIZE = 9;
inline constexpr std::size_t INFO_MAX_COUNT_OFFSET = 12;
inline constexpr std::size_t INFO_NAMES_OFFSET = 13;
inline constexpr std::size_t INFO_START_OFFSET = 100;
inline constexpr std::size_t INFO_SIZE_OFFSET = 140;
inline constexpr std::string_view INFO_KEY = "ADDEDFILE";
inline constexpr std::string_view DNN_OUTP_NAME = "DNN_OUTP";
// The size that stands for "this model has no DNN_OUTP entry".
inline constexpr std::int32_t NO_ENTRY_SIZE = 0x7FFFFFFF;

inline constexpr std::size_t PRUN_RECORD_SIZE = 20;
inline constexpr std::string_view PRUN_MARKER = "<prun_table>";

struct InfoEntry {
    std::int32_t start = 0;
    std::int32_t size = 0;
    bool operator==(const InfoEntry&) const = default;
};

// A name slot searched before the "DNN_OUTP" slot is not UTF-8 text.
struct InfoStructError : Error {
    using Error::Error;
};

// The "DNN_OUTP" entry of an info structure (`tail` = the model's last 180
// bytes), as stored. Nothing when the key isn't "ADDEDFILE", when max_count is
// 0 or less or above the 10 slots, or when no searched slot holds "DNN_OUTP".
// Throws InfoStructError for a searched slot before the match that isn't UTF-8.
std::optional<InfoEntry> decode_info_struct(std::span<const std::uint8_t, INFO_STRUCT_SIZE> tail);

// The entry if its block starts inside a model of `file_size` bytes: start
// not negative and not beyond the end of the file, size not NO_ENTRY_SIZE.
// The size may run past the end of the file (the block then ends with the
// file) or be negative (no bytes).
std::optional<InfoEntry> usable_entry(std::optional<InfoEntry> entry, std::uint64_t file_size);

// The number of bytes of the entry's block that lie in a model of `file_size`
// bytes: its size, fewer when the file ends first, none for a negative size.
std::uint64_t block_length(const InfoEntry& entry, std::uint64_t file_size);

// The 20 bytes starting at the first "<prun_table>" of `content` (0xFF where
// the content ends first), or nothing when the marker isn't there.
std::optional<std::array<std::uint8_t, PRUN_RECORD_SIZE>> prun_table_record(std::span<const std::uint8_t> content);

// One ASR model considered for the optimize data; a model without a usable
// entry is {0, NO_ENTRY_SIZE}.
struct Candidate {
    std::int32_t start = 0;
    std::int32_t size = NO_ENTRY_SIZE;
};

// Index of the candidate with the smallest size (the first of equals), or
// nothing when none has an entry.
std::optional<std::size_t> pick_candidate(std::span<const Candidate> candidates);

}  // namespace qz::merge_tool
