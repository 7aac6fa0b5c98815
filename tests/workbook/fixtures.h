#pragma once
// Workbook fixtures for tests: .xlsx files written by openpyxl and .xls files
// written by xlwt (independent writers), from readable descriptions of the
// sheets or from a few lines of Python; hand-assembled .xlsx packages for what
// openpyxl never writes; and a text dump of a workbook to compare against
// python3-xlrd's view of a file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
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

// The sheets in memory, as the .xls reader delivers them.
qz::workbook::Workbook workbook(const std::vector<SheetSpec>& sheets);

// Writes the sheets as an .xls workbook with xlwt.
void write_xls(const std::filesystem::path& path, const std::vector<SheetSpec>& sheets);

// Writes the sheets as an .xlsx workbook with openpyxl.
void write_xlsx(const std::filesystem::path& path, const std::vector<SheetSpec>& sheets);

// Runs `body` with `wb = openpyxl.Workbook()` (and openpyxl, datetime
// imported), then saves wb to `path`. Fails the test on a Python error.
void make_xlsx(const std::filesystem::path& path, const std::string& body);
// Runs `body` with `wb = xlwt.Workbook(encoding="utf-8")`, then saves wb.
void make_xls(const std::filesystem::path& path, const std::string& body);

// A zip package from (part name, content) pairs, in the order given.
std::vector<std::uint8_t> zip_parts(const std::vector<std::pair<std::string, std::string>>& parts);

enum class Extent {
    Stored,  // the extent the workbook view reports; integers marked "integer"
    Used,    // the last row/column with a value, as python3-xlrd reports it
};
// One line per sheet ("sheet <name> <rows>x<cols>") and per non-empty cell
// ("A1 text <t>", "A1 number <%.17g>", "A1 integer <%.17g>").
std::string dump(const qz::workbook::Workbook& workbook, Extent extent = Extent::Stored);
// The same dump of an .xls file as python3-xlrd reads it.
std::string xlrd_dump(const std::filesystem::path& path);

// A sheet from rows of cells; the extent is the longest row by the row count.
qz::workbook::Sheet make_sheet(const std::string& name, const std::vector<std::vector<qz::workbook::Cell>>& rows);
inline qz::workbook::Cell T(std::string text) { return qz::workbook::Cell::make_text(std::move(text)); }
inline qz::workbook::Cell N(double number) { return qz::workbook::Cell::make_number(number); }
inline qz::workbook::Cell I(double number) { return qz::workbook::Cell::make_number(number, true); }
inline qz::workbook::Cell E() { return {}; }

}  // namespace qz::test
