/*
 * Parses the bracketed number at the start of a name by hand, refusing anything malformed.
 */
#include "toolkit/merge_tool/numbered_name.h"

namespace qz::merge_tool {

std::optional<std::uint32_t> numbered_id(std::string_view name) {
    constexpr std::size_t kMaxDigits = 5;
    if (name.empty() || name[0] != '[') return std::nullopt;
    std::uint32_t id = 0;
    std::size_t i = 1;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
        // The index equals the digit's position, so "[12345]" passes and "[123456]" stops at its
        // sixth digit. Leading zeros count too, and the id can't exceed 99999.
        if (i > kMaxDigits) return std::nullopt;
        id = id * 10 + static_cast<std::uint32_t>(name[i] - '0');
    }
    if (i == 1 || i >= name.size() || name[i] != ']') return std::nullopt;
    return id;
}

}  // namespace qz::merge_tool
