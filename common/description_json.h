#pragma once
// A description (common/description.h) as JSON, the form `qzkit inspect --json`
// prints and `qzflash --read-table --json` prints a record in: one object with
// "file", "kind", "size", "ok", then the section's "fields", "tables",
// "checks" and "sections" (docs/inspect.md). Sizes, addresses and CRCs are
// plain numbers, yes/no columns true/false, everything else text.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common/description.h"

namespace qz::describe {

nlohmann::ordered_json value_json(const Value& v);

// {"name" (when it has one), "fields", "tables", "checks", "sections"}.
nlohmann::ordered_json section_json(const Section& s);

// {"file", "kind", "size", "ok"} followed by the body's keys.
nlohmann::ordered_json description_json(const std::string& file, const std::string& kind, std::uint64_t size,
                                        const Section& body);

// One line of JSON; text that isn't UTF-8 (names from a file) has its bad bytes replaced by U+FFFD.
std::string dump_line(const nlohmann::ordered_json& j);

}  // namespace qz::describe
