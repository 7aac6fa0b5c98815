#pragma once
// qzkit inspect: its options and entry points.
#include <string>
#include <vector>

#include "toolkit/cli/command.h"

namespace qz::inspect {

struct Options {
    bool json = false;
    std::string svg;                 // empty: no picture
    std::vector<std::string> files;  // required, each an existing file
};
void add_parser_argument(cli::Command& parser, Options& options);
void main(Options& options);

}  // namespace qz::inspect
