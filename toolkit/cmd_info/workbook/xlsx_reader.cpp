/*
 * Both entry points throw WorkbookError, its message starting with the path or the given name.
 */
#include "toolkit/cmd_info/workbook/xlsx_reader.h"

namespace qz::cmd_info {

Workbook read_xlsx(const std::string& path) { throw WorkbookError(path + ": .xlsx reading is not built yet"); }

Workbook read_xlsx_bytes(std::span<const std::uint8_t>, const std::string& name) {
    throw WorkbookError(name + ": .xlsx reading is not built yet");
}

}  // namespace qz::cmd_info
