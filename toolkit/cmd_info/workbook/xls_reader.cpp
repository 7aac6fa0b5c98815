/*
 * Both entry points throw WorkbookError, with the path or the given name at the start of the
 * message.
 */
#include "toolkit/cmd_info/workbook/xls_reader.h"

namespace qz::cmd_info {

Workbook read_xls(const std::string& path) { throw WorkbookError(path + ": .xls reading is not built yet"); }

Workbook read_xls_bytes(std::span<const std::uint8_t>, const std::string& name) {
    throw WorkbookError(name + ": .xls reading is not built yet");
}

}  // namespace qz::cmd_info
