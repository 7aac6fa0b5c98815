#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "workbook/workbook.h"

namespace qz::workbook {

// Encodes a workbook as an .xls file (BIFF8 in a compound file): same sheets,
// names and cell values.
std::vector<std::uint8_t> encode_xls(const Workbook& workbook);
// Writes it to `path` whole or not at all.
void write_xls(const Workbook& workbook, const std::string& path);

}  // namespace qz::workbook
