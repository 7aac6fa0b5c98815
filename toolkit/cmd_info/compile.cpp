#include "toolkit/cmd_info/compile.h"

#include <optional>

#include "common/error.h"

#include "toolkit/cmd_info/cmd_file.h"
#include "toolkit/cmd_info/messages.h"
#include "toolkit/cmd_info/tables.h"
#include "toolkit/log/debug_log.h"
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
    // A model's tables are built as soon as its sheet is read and its commands
    // dropped, so that a large workbook's commands are never all held. Held
    // until every sheet is read instead: where the table dumps go to the debug
    // log (they follow the reading there), and where one voice list refers to
    // the commands of every model. A table error is reported only once every
    // sheet has been read, as a sheet's own errors come first.
    const bool hold = format.shared_voice_list || qz::log::debug_wanted();
    std::vector<Model> held;
    Tables tables;
    std::optional<qz::Error> pending;
    sheets([&](const Sheet& sheet) {
        Model model = read_model(sheet, format, options, out, err);
        ++result.models;
        if (hold) {
            held.push_back(std::move(model));
            return;
        }
        if (pending) return;
        std::vector<Model> one;
        one.push_back(std::move(model));
        try {
            tables.models.push_back(std::move(process(one, format).models.front()));
        } catch (const qz::Error& e) {
            pending = e;
        }
    });

    qz::log::info("{}", msg::kProcessing);
    if (pending) throw *pending;
    if (hold) tables = process(held, format);
    qz::log::debug("{}{}", msg::kModelCount, tables.models.size());
    if (tables.models.empty()) return result;
    qz::log::info("{}", msg::kStartOutput);
    result.file = encode_cmd_info(tables, identifier, format);
    return result;
}

}  // namespace qz::cmd_info
