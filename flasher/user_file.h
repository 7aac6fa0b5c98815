#pragma once
// The user-code file by its path as given on the command line (UTF-8 text;
// the Windows build takes its arguments as wide characters and converts them).
#include <cstdio>
#include <filesystem>
#include <string>

namespace qz::flash {

std::filesystem::path path_from_utf8(const std::string& text);
// Opens for reading as raw bytes; the Windows build uses the wide-character call.
std::FILE* open_for_reading(const std::filesystem::path& path);

}  // namespace qz::flash
