// The whole cmd-info compile on arbitrary bytes, for every format version: the
// workbook read (an .xlsx package when it starts with "PK", else .xls), its
// sheets read into models, the tables built and the file encoded. The only
// ways out are a file, qz::Error (WorkbookError among them) and ExitRequest;
// the file is the same whether its models were written one by one or at the end.
#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <vector>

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
    // The same sheets without their count first: every model is then written
    // at the end, and the file must be the same.
    const SheetSource without_count = [&sheets](const SheetHandlers& to) { sheets({{}, to.each}); };
    for (long long version = 1; version <= 3; ++version) {
        const Format& format = *find_format(version);
        ReadOptions options;
        options.empty_cell_is_text = !xlsx;
        std::vector<std::uint8_t> files[2];
        bool written[2] = {false, false};
        for (int pass = 0; pass < 2; ++pass) {
            std::ostringstream out, err;
            MemorySink file;
            try {
                const Compiled compiled = compile(pass == 0 ? sheets : without_count, format, options,
                                                  make_identifier("[1]fuzz{FUZZ}.xls", format), file, out, err);
                written[pass] = compiled.models != 0;
                if (written[pass] && file.bytes.empty()) __builtin_trap();
                files[pass] = std::move(file.bytes);
            } catch (const qz::Error&) {
            } catch (const qz::ExitRequest&) {
            }
        }
        if (written[0] != written[1] || files[0] != files[1]) __builtin_trap();
    }
    return 0;
}
