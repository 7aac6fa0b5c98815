#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "toolkit/cmd_info/workbook/workbook.h"

namespace qz::cmd_info {

// Reads an .xls workbook (BIFF8 in a compound file). Throws WorkbookError
// naming the file for a missing, unreadable, non-.xls or corrupted file.
Workbook read_xls(const std::string& path);
// The same on bytes already in memory; `name` is used in messages.
Workbook read_xls_bytes(std::span<const std::uint8_t> bytes, const std::string& name);

}  // namespace qz::cmd_info
