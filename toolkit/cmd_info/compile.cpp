#include "toolkit/cmd_info/compile.h"

#include "toolkit/cmd_info/cmd_file.h"
#include "toolkit/cmd_info/messages.h"
#include "toolkit/cmd_info/tables.h"
#include "toolkit/log/logger.h"
#include "workbook/xls_reader.h"
#include "workbook/xlsx_reader.h"

namespace qz::cmd_info {

SheetSource sheets_of(const Workbook& book) {
    return [&book](const std::function<void(const Sheet&)>& each) {
        for (const Sheet& sheet : book.sheets) each(sheet);
    };
}

SheetSource sheets_of_bytes(std::span<const std::uint8_t> bytes, bool xlsx, std::string name) {
    return [bytes, xlsx, name = std::move(name)](const std::function<void(const Sheet&)>& each) {
        if (xlsx) {
            const Workbook book = workbook::read_xlsx_bytes(bytes, name);
            for (const Sheet& sheet : book.sheets) each(sheet);
        } else {
            workbook::read_xls_sheets_bytes(bytes, name, [&](Sheet&& sheet) { each(sheet); });
        }
    };
}

Compiled compile(const SheetSource& sheets, const Format& format, const ReadOptions& options,
                 const Identifier& identifier, std::ostream& out, std::ostream& err) {
    Compiled result;
    sheets([&](const Sheet& sheet) { result.models.push_back(read_model(sheet, format, options, out, err)); });

    qz::log::info("{}", msg::kProcessing);
    const Tables tables = process(result.models, format);
    qz::log::debug("{}{}", msg::kModelCount, tables.models.size());
    if (tables.models.empty()) return result;
    qz::log::info("{}", msg::kStartOutput);
    result.file = encode_cmd_info(tables, identifier, format);
    return result;
}

}  // namespace qz::cmd_info
