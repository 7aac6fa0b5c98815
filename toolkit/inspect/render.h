#pragma once
// The forms `qzkit inspect` prints a description in: JSON (one object per
// file, on one line), the flash picture as SVG, and a one-line text map.
#include <cstdint>
#include <string>

#include "toolkit/inspect/decoder.h"

namespace qz::inspect {

// {"file", "kind", "size", "ok", "fields", "tables", "checks", "sections"}; see docs/inspect.md.
std::string to_json(const std::string& path, std::uint64_t size, const Description& d);

// One line of proportional blocks over the flash, one character per
// `flash_size / width` bytes (every region at least one), with a legend line.
std::string text_map(const FlashMap& map, int width = 64);

// A picture of the flash: a strip to scale over the whole flash, then one row
// per region (its colour, name, address, size and how full it is), overlaps in red.
std::string render_svg(const FlashMap& map, const std::string& title);

}  // namespace qz::inspect
