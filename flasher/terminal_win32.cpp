// Terminals on Windows: a console that takes escape sequences (virtual
// terminal processing switched on for it), and the same console for both
// streams; colour unless NO_COLOR is set (to anything but empty).
#include <windows.h>

#include <cstdlib>

#include "flasher/terminal.h"

namespace qz::flash {

namespace {

bool console_with_sequences(HANDLE h) {
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
           SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace

TerminalInfo terminal_info() {
    TerminalInfo t;
    t.stderr_terminal = console_with_sequences(GetStdHandle(STD_ERROR_HANDLE));
    if (!t.stderr_terminal) return t;
    DWORD mode = 0;
    t.stdout_same_terminal = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    const char* no_colour = std::getenv("NO_COLOR");
    t.colour = !(no_colour && *no_colour);
    return t;
}

}  // namespace qz::flash
