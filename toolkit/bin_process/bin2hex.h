#pragma once
// Hexadecimal listings: one line of two upper-case digits per byte.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/input_file.h"
#include "common/output_sink.h"

namespace qz::bin_process {

// Appends the listing of `bytes` to `out`.
void append_hex_lines(std::span<const std::uint8_t> bytes, std::string& out);

// The listing's name when it goes into an output directory: the input's file
// name without its last extension, in which a remaining extension is then
// replaced by ".hex" (".hex" appended when none is left): fw.v2.bin -> fw.hex.
std::string hex_name_in_directory(const std::filesystem::path& input);

// The listing beside its input in directory mode: x.bin -> x.hex.
std::filesystem::path hex_path_beside(const std::filesystem::path& input);

// Whether a directory entry's name takes part in directory mode: its last extension is exactly ".bin".
bool is_bin_name(const std::filesystem::path& name);

// One conversion to carry out.
struct HexJob {
    std::filesystem::path input;
    std::filesystem::path output;
};

// Plans the conversions for the command's input and output paths (empty when
// not given). Throws qz::Error for "output path error.", for paths that
// don't exist, and for an output that is its own input file.
std::vector<HexJob> plan_hex_jobs(const std::string& input, const std::string& output);

// Streams the listing of `input` into `out`.
void write_hex_listing(const InputFile& input, OutputSink& out);

}  // namespace qz::bin_process
