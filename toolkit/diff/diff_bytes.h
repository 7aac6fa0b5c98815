#pragma once
// The whole of `qzkit diff` in memory: both files described, compared, and
// the comparison rendered as text or JSON. The subcommand, the tests and the
// fuzz target all go through diff_bytes(); the subcommand only reads the two
// files, prints and sets the exit status.
#include <cstdint>
#include <span>
#include <string>

#include "toolkit/diff/compare.h"

namespace qz::diff {

// A file's name (as the output shows it) and its bytes.
struct NamedBytes {
    std::string name;
    std::span<const std::uint8_t> bytes;
};

struct DiffOptions {
    bool json = false;       // one JSON object on one line (docs/diff.md) instead of the text form
    bool only_meta = false;  // structure only: no contents, CRCs or checksums
};

struct DiffReport {
    std::string output;  // the text form (aligned like inspect's) or the JSON line; ends in a newline
    bool same = true;
};

// Compares `a` (the old file) with `b` (the new one, or a record's JSON as
// qzflash prints it), each described by the first of `decoders` that takes
// it. Throws InputProblem when the two can't be compared.
DiffReport diff_bytes(const NamedBytes& a, const NamedBytes& b, std::span<const inspect::Decoder> decoders,
                      const DiffOptions& options);

}  // namespace qz::diff
