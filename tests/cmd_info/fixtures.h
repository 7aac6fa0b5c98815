#pragma once
// Readable descriptions of command workbooks, written as .xls by xlwt (an
// independent writer) or kept in memory as a Workbook.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "workbook/workbook.h"

namespace qz::test {

// A cell of a description: empty, text or number.
struct Val {
    enum Kind { Empty, Text, Number } kind = Empty;
    std::string text;
    double number = 0;
    Val() = default;
    Val(std::nullptr_t) {}
    Val(const char* t) : kind(Text), text(t) {}
    Val(std::string t) : kind(Text), text(std::move(t)) {}
    Val(double n) : kind(Number), number(n) {}
    Val(int n) : kind(Number), number(n) {}
};

using Row = std::vector<Val>;

struct SheetSpec {
    std::string name;
    std::vector<Row> rows;
};

// The headers of a format version's sheet, in a usual column order.
std::vector<std::string> headers(int version);

// A command row laid out under `header`: the fields given by header text,
// every other column from the defaults of a plain command (ID 1, semantic
// id "0x10", score 40, no flags, count 0, word "a", voice 101).
Row command(const std::vector<std::string>& header, const std::map<std::string, Val>& fields = {});

// A sheet: the header row, then the rows.
SheetSpec sheet(const std::string& name, int version, const std::vector<Row>& rows);
SheetSpec sheet(const std::string& name, const std::vector<std::string>& header, const std::vector<Row>& rows);

// The same in memory, as the .xls reader delivers it.
qz::workbook::Workbook workbook(const std::vector<SheetSpec>& sheets);

// Writes the sheets as an .xls workbook with xlwt.
void write_xls(const std::filesystem::path& path, const std::vector<SheetSpec>& sheets);

// Writes the sheets as an .xlsx workbook with openpyxl.
void write_xlsx(const std::filesystem::path& path, const std::vector<SheetSpec>& sheets);

// Bytes as spaced hex ("01 ab"), for readable failures.
std::string hex(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> unhex(const std::string& text);

}  // namespace qz::test
