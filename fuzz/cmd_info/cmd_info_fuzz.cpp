// The whole cmd-info compile on arbitrary bytes, for every format version: the
// workbook read (an .xlsx package when it starts with "PK", else .xls), its
// sheets read into models, the tables built and the file encoded. The only
// ways out are a file, qz::Error, WorkbookError and ExitRequest.
#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>

#include "toolkit/cmd_info/cmd_file.h"
#include "toolkit/cmd_info/format.h"
#include "toolkit/cmd_info/sheet_reader.h"
#include "toolkit/cmd_info/tables.h"
#include "common/error.h"
#include "toolkit/log/logger.h"
#include "workbook/xls_reader.h"
#include "workbook/xlsx_reader.h"

using namespace qz::cmd_info;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        qz::log::get().set_level(spdlog::level::off);
        return true;
    }();
    (void)quiet;

    const std::span<const std::uint8_t> bytes(data, size);
    const bool xlsx = size >= 2 && data[0] == 'P' && data[1] == 'K';
    Workbook book;
    try {
        book = xlsx ? qz::workbook::read_xlsx_bytes(bytes, "fuzz.xlsx") : qz::workbook::read_xls_bytes(bytes, "fuzz.xls");
    } catch (const WorkbookError&) {
        return 0;
    }
    for (long long version = 1; version <= 3; ++version) {
        const Format& format = *find_format(version);
        ReadOptions options;
        options.empty_cell_is_text = !xlsx;
        std::ostringstream out, err;
        try {
            std::vector<Model> models = read_models(book, format, options, out, err);
            Tables tables = process(models, format);
            if (tables.models.empty()) continue;
            const Identifier identifier = make_identifier("[1]fuzz{FUZZ}.xls", format);
            if (encode_cmd_info(tables, identifier, format).empty()) __builtin_trap();
        } catch (const qz::Error&) {
        } catch (const qz::ExitRequest&) {
        }
    }
    return 0;
}
