#pragma once
#include <cstdint>
#include <string>

namespace qz::workbook {

// Moves the relative references of a formula by (rows, cols), as a formula
// copied that far moves: "=A1+$B$2*C$3" shifted by (1, 1) is "=B2+$B$2*D$3".
// Absolute parts ($) stay; text in quotes, quoted sheet names and structured
// references ([...]) are left alone; a reference moved off the sheet becomes
// "#REF!".
std::string shift_formula_references(const std::string& formula, std::int64_t rows, std::int64_t cols);

}  // namespace qz::workbook
