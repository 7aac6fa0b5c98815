#pragma once
// qzkit inspect: its options and entry points.
#include <span>
#include <string>
#include <vector>

#include "toolkit/cli/command.h"
#include "toolkit/inspect/decoder.h"

namespace qz::inspect {

struct Options {
    bool json = false;
    std::string svg;                 // empty: no picture
    std::vector<std::string> files;  // required, each an existing file
    std::span<const Decoder> decoders;  // tried in order (set by the subcommand table)
};
void add_parser_argument(cli::Command& parser, Options& options);
void main(Options& options);

}  // namespace qz::inspect
