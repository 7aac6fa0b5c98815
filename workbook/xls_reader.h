#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "workbook/workbook.h"

namespace qz::workbook {

// Reads an .xls workbook (BIFF8 in a compound file). Throws WorkbookError
// naming the file for a missing, unreadable, non-.xls or corrupted file.
Workbook read_xls(const std::string& path);
// The same on bytes already in memory; `name` is used in messages.
Workbook read_xls_bytes(std::span<const std::uint8_t> bytes, const std::string& name);

// Reads the workbook one sheet at a time, in workbook order, handing each
// sheet to `each` before the next is read (a large workbook is never held
// whole). `count`, if given, learns the number of sheets before the first
// is read. A corrupted sheet throws WorkbookError when it is reached.
void read_xls_sheets(const std::string& path, const std::function<void(Sheet&&)>& each,
                     const std::function<void(std::size_t)>& count = {});

// The same on bytes already in memory; `name` is used in messages.
void read_xls_sheets_bytes(std::span<const std::uint8_t> bytes, const std::string& name,
                           const std::function<void(Sheet&&)>& each,
                           const std::function<void(std::size_t)>& count = {});

}  // namespace qz::workbook
