#pragma once
// What standard error and standard output are: the operator's screen is
// drawn only on a terminal. One file per platform (terminal_posix.cpp,
// terminal_win32.cpp).

namespace qz::flash {

struct TerminalInfo {
    bool stderr_terminal = false;     // standard error is a terminal that takes cursor movements
    bool stdout_same_terminal = false;  // standard output is that same terminal
    bool colour = false;              // it shows colour, and NO_COLOR is not set
};

TerminalInfo terminal_info();

}  // namespace qz::flash
