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
// Prints the comparison; exit status 0 the same, 1 different, 2 files that can't be compared.
void main(Options& options);

// The comparison as text (aligned like inspect's) and as one line of JSON (docs/diff.md).
std::string render_text(const Side& a, const Side& b, const Comparison& c, const diff::Options& options);
std::string render_json(const Side& a, const Side& b, const Comparison& c, const diff::Options& options);

}  // namespace qz::diff
