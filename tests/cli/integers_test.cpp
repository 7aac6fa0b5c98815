/*
 * Checks the two parsers that turn option text into an optional Int, empty when the text is
 * refused: parse_sized_integer takes the prefixes 0x, 0o and 0b, parse_decimal_integer takes plain
 * decimal digits.
 */
#include "toolkit/cli/integers.h"

#include <gtest/gtest.h>

namespace {

using qz::cli::Int;

TEST(SizedInteger, AcceptsTheWrittenForms) {
    struct Case {
        const char* text;
        // Empty braces mean that the text must be refused. "00" is zero, but "010" is refused
        // rather than read as 8 or 10.
        std::optional<Int> value;
    } cases[] = {
        {"4096", 4096},   {"0x1000", 4096}, {"0X1000", 4096}, {"0o17", 15},     {"0O17", 15},  {"0b101", 5},
        {"0B101", 5},     {"-1", -1},       {"+8", 8},        {"-0x10", -16},   {"0", 0},      {"00", 0},
        {"010", {}},      {"", {}},         {"0x", {}},       {"0b2", {}},      {"0o8", {}},   {"12a", {}},
        {"1 ", {}},       {"--1", {}},      {"0xg", {}},      {"x10", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(qz::cli::parse_sized_integer(c.text), c.value) << c.text;
}

TEST(DecimalInteger, AcceptsSignAndLeadingZeros) {
    EXPECT_EQ(qz::cli::parse_decimal_integer("100"), Int(100));
    // Leading zeros are allowed here, unlike in the sized form.
    EXPECT_EQ(qz::cli::parse_decimal_integer("007"), Int(7));
    EXPECT_EQ(qz::cli::parse_decimal_integer("-5"), Int(-5));
    EXPECT_EQ(qz::cli::parse_decimal_integer("18446744073709551615"), Int(18446744073709551615ull));
    EXPECT_FALSE(qz::cli::parse_decimal_integer("0x10"));
    EXPECT_FALSE(qz::cli::parse_decimal_integer("1.5"));
    EXPECT_FALSE(qz::cli::parse_decimal_integer(""));
    // Far too large saturates instead of wrapping, so range checks still reject it.
    auto huge = qz::cli::parse_decimal_integer("999999999999999999999999999999999999999999999999");
    ASSERT_TRUE(huge);
    // The bound is the largest unsigned 64-bit value, which itself parses exactly above.
    EXPECT_GT(*huge, Int(18446744073709551615ull));
}

}  // namespace
