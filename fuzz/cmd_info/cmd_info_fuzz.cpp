// The whole cmd-info compile on arbitrary bytes: the workbook read (an .xlsx
// package when it starts with "PK", else .xls), its sheets read into models,
// the tables built and the file encoded. The only ways out are a file,
// qz::Error (WorkbookError among them) and ExitRequest; the file is the same
// whether its models were written one by one or at the end.
//
// The input's first byte picks the format version (1 + b % 3) and the write
// order (b / 3 % 2: 0 one by one, 1 at the end), which is checked against the
// other order when the compile wrote a file; the workbook follows. An input
// that is a bare workbook (it starts with "PK" or the .xls signature), as the
// first seeds were, is compiled every way.
#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <sstream>
#include <vector>

#include "common/error.h"
#include "toolkit/cmd_info/compile.h"
#include "toolkit/log/logger.h"

using namespace qz::cmd_info;

namespace {

struct Outcome {
    bool written = false;
    std::vector<std::uint8_t> file;
};

Outcome compile_once(const SheetSource& sheets, long long version, bool xlsx) {
    const Format& format = *find_format(version);
    ReadOptions options;
    options.empty_cell_is_text = !xlsx;
    std::ostringstream out, err;
    MemorySink file;
    Outcome o;
    try {
        const Compiled compiled =
            compile(sheets, format, options, make_identifier("[1]fuzz{FUZZ}.xls", format), file, out, err);
        o.written = compiled.models != 0;
        if (o.written && file.bytes.empty()) __builtin_trap();
        o.file = std::move(file.bytes);
    } catch (const qz::Error&) {
    } catch (const qz::ExitRequest&) {
    }
    return o;
}

// Compiles one way; when it wrote a file, the other write order must write the same.
void compile_checked(std::span<const std::uint8_t> book, long long version, bool at_end) {
    const bool xlsx = book.size() >= 2 && book[0] == 'P' && book[1] == 'K';
    const SheetSource sheets = sheets_of_bytes(book, xlsx, xlsx ? "fuzz.xlsx" : "fuzz.xls");
    // The same sheets without their count first: every model is then written at the end.
    const SheetSource without_count = [&sheets](const SheetHandlers& to) { sheets({{}, to.each}); };
    const Outcome first = compile_once(at_end ? without_count : sheets, version, xlsx);
    if (!first.written) return;
    const Outcome other = compile_once(at_end ? sheets : without_count, version, xlsx);
    if (!other.written || other.file != first.file) __builtin_trap();
}

bool bare_workbook(std::span<const std::uint8_t> bytes) {
    static const std::uint8_t ole[4] = {0xD0, 0xCF, 0x11, 0xE0};
    return (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == 'K') ||
           (bytes.size() >= 4 && std::memcmp(bytes.data(), ole, 4) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        qz::log::get().set_level(spdlog::level::off);
        return true;
    }();
    (void)quiet;

    const std::span<const std::uint8_t> bytes(data, size);
    if (bare_workbook(bytes)) {
        for (long long version = 1; version <= 3; ++version) compile_checked(bytes, version, false);
        return 0;
    }
    if (size == 0) return 0;
    compile_checked(bytes.subspan(1), 1 + data[0] % 3, data[0] / 3 % 2);
    return 0;
}
