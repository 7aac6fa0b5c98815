// Any bytes: a workbook or a WorkbookError, nothing else.
#include <cstddef>
#include <cstdint>

#include "workbook/xls_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto book = qz::workbook::read_xls_bytes({data, size}, "fuzz.xls");
        for (const auto& sheet : book.sheets)
            if (sheet.cells.size() != sheet.rows * sheet.cols) __builtin_trap();
    } catch (const qz::workbook::WorkbookError&) {
    }
    return 0;
}
