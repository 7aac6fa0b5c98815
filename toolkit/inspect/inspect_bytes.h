#pragma once
// The whole of `qzkit inspect` on one file, in memory: recognise the bytes,
// render the description as text or JSON, and the flash picture. The
// subcommand, the tests and the fuzz target all go through inspect_bytes();
// the subcommand only reads the files, prints and writes the picture.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "toolkit/inspect/decoder.h"

namespace qz::inspect {

struct ReportOptions {
    bool json = false;     // one JSON object on one line instead of the text form
    bool picture = false;  // render the flash picture (when the file has a flash map)
};

struct Report {
    // The text form ("<path>: <kind>, <size> bytes", the description, the
    // result) or the JSON line; ends in a newline.
    std::string output;
    std::optional<std::string> svg;  // the picture: asked for, and the file is an image or a flash
    bool ok = false;                 // every check passed
};

// `path` names the file in the output. A file no decoder takes, or one a
// decoder gives up on part-way, is a report with a failed check (see recognise).
Report inspect_bytes(const std::string& path, std::span<const std::uint8_t> bytes,
                     std::span<const Decoder> decoders, const ReportOptions& options);

}  // namespace qz::inspect
