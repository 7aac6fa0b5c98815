/*
 * Formats each message whole and passes it to write() in one call; the standard-output side also
 * tracks whether its last line is still open.
 */
#include "flasher/console.h"

#include <cstdio>
#include <vector>

namespace qz::flash {

void Console::print(const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(copy);
        return;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        va_end(copy);
        write(std::string_view(small, static_cast<std::size_t>(n)));
        return;
    }
    // The count excludes the closing zero, so 512 characters already land here, in 513 bytes. The
    // first call used up args, hence the copy.
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, copy);
    va_end(copy);
    write(std::string_view(big.data(), static_cast<std::size_t>(n)));
}

void StdoutConsole::write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    if (!text.empty()) line_open_ = text.back() != '\n';
}

void StdoutConsole::end_line() {
    if (line_open_) write("\n");
}

}  // namespace qz::flash
