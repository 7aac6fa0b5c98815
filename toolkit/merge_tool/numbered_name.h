#pragma once
// Names of numbered files and group directories: "[" + 1 to 5 ASCII digits + "]",
// anything after the closing bracket. The digits are the id ("[007]abc" is 7).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace qz::merge_tool {

// The id of a numbered name, or nothing when the name doesn't start that way.
std::optional<std::uint32_t> numbered_id(std::string_view name);

// One selected numbered file. `size` is the length of its data block.
struct MergeRecord {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::uint32_t id = 0;
};

}  // namespace qz::merge_tool
