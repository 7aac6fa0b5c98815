#pragma once
// Names of numbered input files and directories: "[" + 1 to 5 ASCII digits +
// "]", then anything. The digits are the id ("[007]abc" is 7). cmd-info,
// merge-file and ID3-editor pick their inputs by this rule.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qz {

struct NumberedName {
    std::uint32_t id = 0;
    std::string_view rest;  // what follows the "]"
};

// The id and the rest of a numbered name, or nothing when the name doesn't start that way.
std::optional<NumberedName> parse_numbered_name(std::string_view name);

}  // namespace qz
