/*
 * Serializes appends from several threads and, after a cut line, puts a newline in front of the
 * next one.
 */
#include "flasher/board_log.h"

namespace qz::flash {

std::string BoardLog::append(std::string_view line) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!ends_mid_line_) return write_and_sync(line);
    std::string whole = "\n";
    whole += line;
    std::string error = write_and_sync(whole);
    if (error.empty()) ends_mid_line_ = false;
    return error;
}

}  // namespace qz::flash
