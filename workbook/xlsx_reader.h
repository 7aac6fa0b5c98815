#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "workbook/workbook.h"

namespace qz::workbook {

// Reads an .xlsx workbook. Throws an error naming the file: InputError for a
// missing or unreadable file, WorkbookError for a non-.xlsx or corrupted one.
Workbook read_xlsx(const std::string& path);
// The same on bytes already in memory; `name` is used in messages.
Workbook read_xlsx_bytes(std::span<const std::uint8_t> bytes, const std::string& name);

}  // namespace qz::workbook
