#pragma once
// Whether an output path names a conversion's own input: the same file on
// disk (device and inode), however the path is spelt and through links.
#include <cstdio>
#include <filesystem>

namespace qz::bin_process {

// Throws qz::Error, naming both paths, when `output` exists and is the same
// file as `input`. An output that doesn't exist yet is never the input.
void refuse_output_over_input(const std::filesystem::path& input, const std::filesystem::path& output);
// The same, with the input already open as `input_handle`.
void refuse_output_over_input(std::FILE* input_handle, const std::filesystem::path& input,
                              const std::filesystem::path& output);

}  // namespace qz::bin_process
