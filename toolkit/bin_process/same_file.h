#pragma once
// Whether an output path names a conversion's own input: the same file on
// disk, however the path is spelt and through links.
#include <filesystem>

#include "common/input_file.h"

namespace qz::bin_process {

// Throws qz::Error, naming both paths, when `output` exists and is the same
// file as `input`. An output that doesn't exist yet is never the input.
void refuse_output_over_input(const std::filesystem::path& input, const std::filesystem::path& output);
// The same for an input already open.
void refuse_output_over_input(const InputFile& input, const std::filesystem::path& output);

}  // namespace qz::bin_process
