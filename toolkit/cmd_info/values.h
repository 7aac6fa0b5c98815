#pragma once
// Conversions of workbook cell values as the command sheets use them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "workbook/workbook.h"

namespace qz::cmd_info {

// cmd-info reads workbooks through the workbook library's view.
using workbook::Cell;
using workbook::Sheet;
using workbook::Workbook;
using workbook::WorkbookError;

// Integers wider than 64 bits saturate; every field's range check still
// rejects them.
using Integer = std::int64_t;

// The character at byte `i` of UTF-8 text, advancing `i` past it; a byte
// that doesn't begin a valid sequence is one character of its own value.
char32_t next_char(std::string_view text, std::size_t& i);

// Removes white space (ASCII and Unicode) from both ends of UTF-8 text.
std::string strip(std::string_view text);

// Number of characters (code points) of UTF-8 text, and the i-th of them
// (0 when there are fewer).
std::size_t char_count(std::string_view text);
char32_t char_at(std::string_view text, std::size_t index);

// An integer text in base 10 or 16: white space around it, an optional
// sign, digits (single "_" between digits allowed); base 16 also takes a
// "0x"/"0X" prefix.
std::optional<Integer> parse_integer_text(std::string_view text, int base);

// A number truncated toward zero (nothing for NaN and infinities).
std::optional<Integer> truncate_number(double value);

// The integer value of a cell: a number truncated toward zero, a text in
// decimal; nothing for an empty cell or a text that isn't an integer.
std::optional<Integer> cell_integer(const Cell& cell);

// The decimal form of a number's integer part (101.0 -> "101").
std::optional<std::string> integer_part_text(double value);

// A cell's value shown as the command sheets' reports show it: texts in
// single quotes, floating-point numbers always with a fraction or exponent
// (300.0, 1e+16), integers of an .xlsx workbook as integers.
std::string value_repr(const Cell& cell);

// Filled: a non-empty text or a number other than zero.
bool is_filled(const Cell& cell);

}  // namespace qz::cmd_info
