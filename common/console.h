#pragma once
// The console and the command line, the same on every platform: arguments
// arrive as UTF-8, and what the programs print reaches a file or pipe as the
// same UTF-8 bytes (no line-end translation) and a console readably.
#include <string>
#include <vector>

namespace qz {

// Sets up standard output and error (binary, UTF-8 on a console) and returns
// the command line's arguments as UTF-8, `argv` where they already are.
std::vector<std::string> prepare_console(int argc, char** argv);

}  // namespace qz
