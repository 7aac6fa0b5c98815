/*
 * Pins down how cell values become integers and texts, much as Python's int() and repr() would
 * give them. The calls are independent of each other and share no state.
 */
#include <gtest/gtest.h>

#include <limits>

#include "toolkit/cmd_info/values.h"

namespace qz::cmd_info {
namespace {

// An empty value means the text is no integer. A single underscore between digits is accepted, a
// 0x prefix only in base 16, and a number that is too large becomes the largest Integer instead of
// an error.
TEST(Values, IntegerTexts) {
    const struct {
        const char* text;
        int base;
        std::optional<Integer> value;
    } cases[] = {
        {"12", 10, 12},        {" \t12 \n", 10, 12}, {"\u300012\u3000", 10, 12}, {"+7", 10, 7},
        {"-5", 10, -5},        {"1_000", 10, 1000},  {"1__0", 10, {}},           {"_1", 10, {}},
        {"1.0", 10, {}},       {"", 10, {}},         {"  ", 10, {}},             {"0x1A", 10, {}},
        {"0x1A", 16, 26},      {"0X1a", 16, 26},     {"1a", 16, 26},             {"0x", 16, {}},
        {"0xZZ", 16, {}},      {"-0x10", 16, -16},
        {"99999999999999999999999", 10, std::numeric_limits<Integer>::max()},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_integer_text(c.text, c.base), c.value) << c.text;
}

TEST(Values, CellIntegersTruncateNumbers) {
    EXPECT_EQ(cell_integer(Cell::make_number(26.9)), 26);
    EXPECT_EQ(cell_integer(Cell::make_number(-0.5)), 0);
    // Rounds toward zero: rounding down would give -3.
    EXPECT_EQ(cell_integer(Cell::make_number(-2.5)), -2);
    EXPECT_EQ(cell_integer(Cell::make_number(std::numeric_limits<double>::quiet_NaN())), std::nullopt);
    EXPECT_EQ(cell_integer(Cell::make_text(" 40 ")), 40);
    EXPECT_EQ(cell_integer(Cell{}), std::nullopt);
    EXPECT_EQ(integer_part_text(101.0), "101");
    EXPECT_EQ(integer_part_text(-7.9), "-7");
    // The sign goes with the fraction, so the result is not "-0".
    EXPECT_EQ(integer_part_text(-0.5), "0");
    // Too large for a 64-bit integer, so the digits cannot come from a conversion to one.
    EXPECT_EQ(integer_part_text(1e20), "100000000000000000000");
}

TEST(Values, ReprOfValuesAsReportsShowThem) {
    // The flag in the second case drops the ".0". Exponents start at 1e16 and below 0.0001.
    const std::pair<Cell, const char*> cases[] = {
        {Cell::make_number(300), "300.0"},       {Cell::make_number(300, true), "300"},
        {Cell::make_number(-1.5), "-1.5"},       {Cell::make_number(1e16), "1e+16"},
        {Cell::make_number(123456789012345.0), "123456789012345.0"},
        {Cell::make_number(0.0001), "0.0001"},   {Cell::make_number(0.00001), "1e-05"},
        {Cell::make_number(0.1), "0.1"},         {Cell::make_text("it's"), "'it\\'s'"},
    };
    for (const auto& [cell, text] : cases) EXPECT_EQ(value_repr(cell), text);
}

TEST(Values, StripAndCharacters) {
    EXPECT_EQ(strip(" \u3000打开 空调\u00a0\t"), "打开 空调");
    EXPECT_EQ(strip("   "), "");
    // Counts characters, not bytes: 1 + 3 + 4 = 8 bytes in UTF-8, but 3 characters.
    EXPECT_EQ(char_count("a打😀"), 3u);
    EXPECT_EQ(char_at("0x1", 1), U'x');
    EXPECT_EQ(char_at("打x", 1), U'x');
    // Nothing is stripped here, so a single space counts as filled, while the number 0 does not.
    EXPECT_TRUE(is_filled(Cell::make_text(" ")));
    EXPECT_FALSE(is_filled(Cell::make_number(0)));
    EXPECT_FALSE(is_filled(Cell::make_text("")));
}

}  // namespace
}  // namespace qz::cmd_info
