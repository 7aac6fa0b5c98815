#pragma once
// Reading command sheets into models, for every format version.
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/cmd_info/format.h"
#include "toolkit/cmd_info/model.h"
#include "workbook/workbook.h"

namespace qz::cmd_info {

struct ReadOptions {
    bool no_cmd_id_duplicate_check = false;
    // .xls workbooks deliver an empty cell as an empty text; .xlsx
    // workbooks as no value at all.
    bool empty_cell_is_text = true;
};

// The identifier of the output file from the input file's name (the last
// path component).
Identifier make_identifier(std::string_view file_name, const Format& format);

// The model ID in a sheet name ("客厅<12>" -> 12); 0 without one or above 255.
Integer model_id_from_sheet_name(std::string_view name);

// Reads one sheet into a model. A missing column or a malformed row is
// reported (on `out`, `err` or the log, as the format has it) and ends the
// run with qz::ExitRequest{1}; other failures throw qz::Error.
Model read_model(const Sheet& sheet, const Format& format, const ReadOptions& options, std::ostream& out,
                 std::ostream& err);

}  // namespace qz::cmd_info
