/*
 * Both functions throw std::runtime_error in place of writing; write_xls() puts the path into its
 * message.
 */
#include "toolkit/cmd_info/workbook/xls_writer.h"

#include <stdexcept>

namespace qz::cmd_info {

std::vector<std::uint8_t> encode_xls(const Workbook&) { throw std::runtime_error(".xls writing is not built yet"); }

void write_xls(const Workbook&, const std::string& path) {
    throw std::runtime_error(path + ": .xls writing is not built yet");
}

}  // namespace qz::cmd_info
