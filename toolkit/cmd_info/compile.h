#pragma once
// The whole cmd-info compile of one workbook, in memory: every sheet read into
// a model, the tables built, the command-information file encoded. The
// subcommand, the tests and the fuzz target all go through compile().
#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "toolkit/cmd_info/format.h"
#include "toolkit/cmd_info/model.h"
#include "toolkit/cmd_info/sheet_reader.h"

namespace qz::cmd_info {

// Hands every sheet of a workbook to `each`, in workbook order.
using SheetSource = std::function<void(const std::function<void(const Sheet&)>& each)>;

// The sheets of a workbook in memory.
SheetSource sheets_of(const Workbook& book);

// The sheets of a workbook file's bytes, read one at a time (an .xlsx
// package, else .xls); `name` names it in messages.
SheetSource sheets_of_bytes(std::span<const std::uint8_t> bytes, bool xlsx, std::string name);

struct Compiled {
    std::size_t models = 0;          // the sheets read into models
    std::vector<std::uint8_t> file;  // empty: the workbook has no sheet, nothing to write
};

// Reads the sheets into models (a missing column or a malformed row is
// reported on `out`, `err` or the log, as the format has it, and ends the run
// with qz::ExitRequest{1}), builds the tables and encodes the file. A workbook
// that can't be read or a value that doesn't fit its field throws qz::Error.
Compiled compile(const SheetSource& sheets, const Format& format, const ReadOptions& options,
                 const Identifier& identifier, std::ostream& out, std::ostream& err);

}  // namespace qz::cmd_info
