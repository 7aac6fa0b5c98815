#pragma once
// A file named on the command line, opened for reading while parsing.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace qz::cli {

struct InputFile {
    std::string path;                   // exactly as the user wrote it
    std::shared_ptr<std::FILE> handle;  // open for reading, closed with the last copy
};

// Opens `path` for reading; an empty result when it can't be opened (errno says why).
std::optional<InputFile> open_input_file(const std::string& path);

}  // namespace qz::cli
