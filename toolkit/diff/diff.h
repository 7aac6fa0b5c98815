#pragma once
// qzkit diff: its options and entry points.
#include <span>
#include <string>

#include "toolkit/cli/command.h"
#include "toolkit/diff/compare.h"

namespace qz::diff {

struct Options {
    bool json = false;
    bool only_meta = false;
    std::string a, b;  // required, existing files
    std::span<const inspect::Decoder> decoders;  // tried in order (set by the subcommand table)
};
void add_parser_argument(cli::Command& parser, Options& options);
// Reads the two files and prints diff_bytes' output (diff_bytes.h); exit
// status 0 the same, 1 different, 2 files that can't be read or compared.
void main(Options& options);

}  // namespace qz::diff
