#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "workbook/workbook.h"

namespace qz::workbook {

// Reads an .xlsx workbook. Throws WorkbookError naming the file for a
// missing, unreadable, non-.xlsx or corrupted file.
Workbook read_xlsx(const std::string& path);
// The same on bytes already in memory; `name` is used in messages.
Workbook read_xlsx_bytes(std::span<const std::uint8_t> bytes, const std::string& name);

}  // namespace qz::workbook
