#pragma once
// make-firmware's ini file, parsed from its bytes: "[section]" lines,
// "name = value" or "name : value" lines, whole-line comments starting with
// ';' or '#'. Names and values are trimmed, section names are not; no
// comments after a value, no continuation lines.
#include <functional>
#include <string>
#include <string_view>

namespace qz::firmware {

using IniEntry = std::function<void(const std::string& section, const std::string& name, const std::string& value)>;

// Calls `entry` for every name-value line in order. Returns 0, or the number
// of the first malformed line (a section without "]", a line without "=" or
// ":"); every good line is still delivered.
int parse_ini(std::string_view text, const IniEntry& entry);

}  // namespace qz::firmware
