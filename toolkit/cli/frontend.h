#pragma once
// The qzkit front end: the table of subcommands and the run of one command line.
#include <string>
#include <vector>

#include "toolkit/cli/command.h"

namespace qz::cli {

// One registered subcommand. `main` is empty for a subcommand that only
// carries nested subcommands (its add_parser_argument declares them).
struct Subcommand {
    const char* name;
    const char* alias;  // "" for none
    const char* description;
    void (*add_parser_argument)(Command&);
    void (*main)(OptionRecord&);
};

// The subcommands in registration order (subcommands.cpp).
const std::vector<Subcommand>& subcommand_table();

// Parses argv and runs the chosen handler; returns the exit status:
// 0 done (or nothing to do, help, version), 1 the handler failed, 2 command-line error.
int run(int argc, char** argv);

}  // namespace qz::cli
