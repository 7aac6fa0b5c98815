#pragma once
// Integer texts of the command line and the ini file.
#include <optional>
#include <string>
#include <string_view>

namespace qz::cli {

// Wide enough for every width the toolkit checks (up to unsigned 64-bit);
// larger magnitudes saturate, so a range check still rejects them.
using Int = __int128;

// A whole number in decimal with an optional sign ("100", "-5", "+7", "007").
std::optional<Int> parse_decimal_integer(std::string_view text);

// A decimal number without a leading zero, or 0x/0o/0b (either case) with an
// optional sign ("4096", "0x1000", "-0b1", "0O17"); "010" is rejected.
std::optional<Int> parse_sized_integer(std::string_view text);

// The plain decimal form of a value ("-5", "100").
std::string decimal_text(Int value);

}  // namespace qz::cli
