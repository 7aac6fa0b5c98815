#pragma once
// Reading back the JSON that describes a partition table record (what
// `qzflash --read-table --json` and `qzkit inspect --json RECORD` print), so
// that a device's table can be compared with an image's.
#include <cstdint>
#include <span>
#include <string>

#include "toolkit/inspect/decoder.h"

namespace qz::diff {

// True when the bytes start (after blanks) with "{".
bool looks_like_json(std::span<const std::uint8_t> bytes);

// The record's description: its fields and tables (numbers as numbers,
// true/false as flags, the rest as text); checks and nested sections are not
// read. `size` is set to the record's size from the JSON. Throws
// InputProblem naming `name` when the text isn't JSON or describes no record.
inspect::Description record_from_json(const std::string& name, std::span<const std::uint8_t> bytes,
                                      std::uint64_t& size);

}  // namespace qz::diff
