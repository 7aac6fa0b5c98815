/*
 * Reads the bracketed number at the start of a name in one scan over its digits.
 */
#include "common/numbered_name.h"

namespace qz {

std::optional<NumberedName> parse_numbered_name(std::string_view name) {
    constexpr std::size_t kMaxDigits = 5;
    if (name.empty() || name[0] != '[') return std::nullopt;
    std::uint32_t id = 0;
    std::size_t i = 1;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
        // i is 1 at the first digit, so a sixth digit is refused and id stays at 99999 or below.
        if (i > kMaxDigits) return std::nullopt;
        id = id * 10 + static_cast<std::uint32_t>(name[i] - '0');
    }
    if (i == 1 || i >= name.size() || name[i] != ']') return std::nullopt;
    // The rest points into the caller's characters and is valid no longer than they are.
    return NumberedName{id, name.substr(i + 1)};
}

}  // namespace qz
