#pragma once
// The whole cmd-info compile of one workbook: every sheet read into a model,
// the tables built, the command-information file encoded into a sink (a file
// being written, or memory). The subcommand, the tests and the fuzz target
// all go through compile().
#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "toolkit/cmd_info/cmd_file.h"
#include "toolkit/cmd_info/format.h"
#include "toolkit/cmd_info/model.h"
#include "toolkit/cmd_info/sheet_reader.h"

namespace qz::cmd_info {

// What a workbook's sheets are handed to: `count` learns how many there
// are (where the source knows before it reads them), then `each` gets every
// sheet in workbook order.
struct SheetHandlers {
    std::function<void(std::size_t)> count;
    std::function<void(const Sheet&)> each;
};
using SheetSource = std::function<void(const SheetHandlers&)>;

// The sheets of a workbook in memory.
SheetSource sheets_of(const Workbook& book);

// The sheets of a workbook file's bytes, read one at a time (an .xlsx
// package, else .xls); `name` names it in messages.
SheetSource sheets_of_bytes(std::span<const std::uint8_t> bytes, bool xlsx, std::string name);

struct Compiled {
    std::size_t models = 0;  // the sheets read into models; none: nothing was written, there is no file
};

// Reads the sheets into models (a missing column or a malformed row is
// reported on `out`, `err` or the log, as the format has it, and ends the run
// with qz::ExitRequest{1}), builds the tables and writes the file to `file`.
// Where the count of sheets is known first, each model is written as soon as
// its sheet is read, so that a large workbook's tables are never all held.
// A workbook that can't be read or a value that doesn't fit its field throws
// qz::Error, after every sheet was read; what `file` holds then is no file.
Compiled compile(const SheetSource& sheets, const Format& format, const ReadOptions& options,
                 const Identifier& identifier, FileSink& file, std::ostream& out, std::ostream& err);

}  // namespace qz::cmd_info
