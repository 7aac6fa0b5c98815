#pragma once
#include <cstdint>
#include <filesystem>

namespace qz::merge_tool {

// One selected numbered file (common/numbered_name.h). `size` is the length of its data block.
struct MergeRecord {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::uint32_t id = 0;
};

}  // namespace qz::merge_tool
