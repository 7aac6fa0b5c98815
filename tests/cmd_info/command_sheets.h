#pragma once
// Readable descriptions of command workbooks: the header row of each format
// version and command rows laid out under it, for the workbook fixtures.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"

namespace qz::test {

// The headers of a format version's sheet, in a usual column order.
std::vector<std::string> headers(int version);

// A command row laid out under `header`: the fields given by header text,
// every other column from the defaults of a plain command (ID 1, semantic
// id "0x10", score 40, no flags, count 0, word "a", voice 101).
Row command(const std::vector<std::string>& header, const std::map<std::string, Val>& fields = {});

// A sheet: the header row, then the rows.
SheetSpec sheet(const std::string& name, int version, const std::vector<Row>& rows);
SheetSpec sheet(const std::string& name, const std::vector<std::string>& header, const std::vector<Row>& rows);

// Bytes as spaced hex ("01 ab"), for readable failures.
std::string hex(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> unhex(const std::string& text);

}  // namespace qz::test
