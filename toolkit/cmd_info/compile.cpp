#include "toolkit/cmd_info/compile.h"

#include <exception>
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
    return [&book](const SheetHandlers& to) {
        if (to.count) to.count(book.sheets.size());
        for (const Sheet& sheet : book.sheets) to.each(sheet);
    };
}

SheetSource sheets_of_bytes(std::span<const std::uint8_t> bytes, bool xlsx, std::string name) {
    return [bytes, xlsx, name = std::move(name)](const SheetHandlers& to) {
        if (xlsx) {
            const Workbook book = workbook::read_xlsx_bytes(bytes, name);
            sheets_of(book)(to);
        } else {
            workbook::read_xls_sheets_bytes(bytes, name, [&](Sheet&& sheet) { to.each(sheet); }, to.count);
        }
    };
}

Compiled compile(const SheetSource& sheets, const Format& format, const ReadOptions& options,
                 const Identifier& identifier, FileSink& file, std::ostream& out, std::ostream& err) {
    Compiled result;
    // A model's tables are built as soon as its sheet is read and its commands
    // dropped, and written as soon as they are built where the number of
    // sheets is known first (the file's model list is sized by it), so that a
    // large workbook's commands and tables are never all held. Held until
    // every sheet is read instead: where the table dumps go to the debug log
    // (they follow the reading there), and where one voice list refers to the
    // commands of every model (it comes before the models in the file). A
    // table or encoding error is reported only once every sheet has been
    // read, as a sheet's own errors come first.
    const bool hold = format.shared_voice_list || qz::log::debug_wanted();
    std::vector<Model> held;
    Tables tables;
    std::optional<CmdFileWriter> writer;
    std::exception_ptr pending;  // the first table or encoding error, thrown once every sheet is read
    SheetHandlers handlers;
    handlers.count = [&](std::size_t count) {
        // A count the model list can't hold is reported at the end, where every count is.
        if (!hold && count > 0 && count <= kMaxModels) writer.emplace(file, format, identifier, count, Table{});
    };
    handlers.each = [&](const Sheet& sheet) {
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
            ModelOutput built = std::move(process(one, format).models.front());
            if (writer) {
                writer->add(built);
            } else {
                tables.models.push_back(std::move(built));
            }
        } catch (const qz::Error&) {
            pending = std::current_exception();
        }
    };
    sheets(handlers);

    qz::log::info("{}", msg::kProcessing);
    if (pending) std::rethrow_exception(pending);
    if (hold) tables = process(held, format);
    qz::log::debug("{}{}", msg::kModelCount, result.models);
    if (result.models == 0) return result;
    qz::log::info("{}", msg::kStartOutput);
    if (writer) {
        writer->finish();
    } else {
        write_cmd_info(file, tables, identifier, format);
    }
    return result;
}

}  // namespace qz::cmd_info
