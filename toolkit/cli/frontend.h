#pragma once
// The qzkit front end: the table of subcommands and the run of one command line.
#include <string>
#include <vector>

#include "toolkit/cli/command.h"

namespace qz::cli {

// One registered subcommand, nested ones included.
struct Subcommand {
    const char* name;
    const char* alias;        // "" for none
    const char* description;  // its line in the parent's help
    const char* version;      // printed by -v/--version; nullptr: no version option
    // Declares its options and sets its handler (cli::typed<declare, run>);
    // nullptr for a subcommand that only carries `nested`.
    void (*setup)(Command&);
    std::vector<Subcommand> nested = {};
};

// The subcommands in registration order (subcommands.cpp).
const std::vector<Subcommand>& subcommand_table();

// Parses argv and runs the chosen handler; returns the exit status:
// 0 done (or nothing to do, help, version), 1 the handler failed, 2 command-line error.
int run(int argc, char** argv);

}  // namespace qz::cli
