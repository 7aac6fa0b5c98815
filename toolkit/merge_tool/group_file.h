#pragma once
// The group merge file: a two-level table followed by the data of every file,
// packed back to back with no alignment and no fill.
//
//   u16 G | G x (u16 group id, u32 T[g])
//   at T[g]: u16 n[g] | n[g] x (u16 file id, u32 offset, u32 size)
//   data of every file, group by group, file by file
//
// T[0] = 2 + 6G, T[g+1] = T[g] + 2 + 10 n[g]; the data starts where the last
// file table ends.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "toolkit/merge_tool/merge_record.h"

namespace qz::merge_tool {

struct MergeGroup {
    std::filesystem::path dir;
    std::uint32_t id = 0;
    std::vector<MergeRecord> file_list;
};

// Both table levels, ready to write; the file data follows them directly.
// A value the format can't hold throws qz::Error naming the group or file.
std::vector<std::uint8_t> layout_group_file(std::span<const MergeGroup> groups);

}  // namespace qz::merge_tool
