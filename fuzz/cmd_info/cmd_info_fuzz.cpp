// The whole cmd-info compile on arbitrary bytes, for every format version: the
// workbook read (an .xlsx package when it starts with "PK", else .xls), its
// sheets read into models, the tables built and the file encoded. The only
// ways out are a file, qz::Error (WorkbookError among them) and ExitRequest.
#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>

#include "common/error.h"
#include "toolkit/cmd_info/compile.h"
#include "toolkit/log/logger.h"

using namespace qz::cmd_info;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        qz::log::get().set_level(spdlog::level::off);
        return true;
    }();
    (void)quiet;

    const std::span<const std::uint8_t> bytes(data, size);
    const bool xlsx = size >= 2 && data[0] == 'P' && data[1] == 'K';
    const SheetSource sheets = sheets_of_bytes(bytes, xlsx, xlsx ? "fuzz.xlsx" : "fuzz.xls");
    for (long long version = 1; version <= 3; ++version) {
        const Format& format = *find_format(version);
        ReadOptions options;
        options.empty_cell_is_text = !xlsx;
        std::ostringstream out, err;
        try {
            const Compiled compiled =
                compile(sheets, format, options, make_identifier("[1]fuzz{FUZZ}.xls", format), out, err);
            if (compiled.models != 0 && compiled.file.empty()) __builtin_trap();
        } catch (const qz::Error&) {
        } catch (const qz::ExitRequest&) {
        }
    }
    return 0;
}
