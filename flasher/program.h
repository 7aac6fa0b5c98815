#pragma once
// qzflash as a program: its consoles on standard output and standard error
// around the command line (qzflash_main). Each platform's entry point
// (main_posix.cpp, main_win32.cpp) sets up its signals and its arguments and
// calls run_program.
#include <cstdio>
#include <string>
#include <vector>

namespace qz::flash {

// Runs qzflash on `args` (the program's name left out); returns its exit status.
int run_program(const std::vector<std::string>& args);

// Whether `stream` shows on a terminal (defined per platform).
bool stream_is_terminal(std::FILE* stream);

}  // namespace qz::flash
