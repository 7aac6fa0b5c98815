#pragma once
// The "DNN_OUTP" block of ASR model files: where it starts (the asr-file merge
// cuts models there) and which model's block becomes the optimize data that
// the nn-file merge appends to every DNN model.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/merge_tool/info_struct.h"
#include "toolkit/merge_tool/merge_file.h"

namespace qz::merge_tool::optimizer {

// The model's usable "DNN_OUTP" entry (one whose block starts inside the
// file; see usable_entry), or nothing. A model shorter than the
// info structure, or with a searched name slot that isn't UTF-8, throws qz::Error.
std::optional<InfoEntry> parse_info_struct(const SourceFile& file);

// Where the model's "DNN_OUTP" block starts, or 0 without a usable entry.
std::uint64_t get_optimize_data_start_addr(const SourceFile& file);

// Full paths of the numbered files of `dir` in plain text order (not id order).
std::vector<std::string> get_files(const std::filesystem::path& dir, const std::filesystem::path& exclude = {});
void sort_list(std::vector<std::string>& paths);

std::vector<Candidate> get_optimize_data_info(const std::vector<std::string>& paths);

// The bytes of the smallest "DNN_OUTP" block among the models of `asr_dir`;
// empty when no model has one (or the smallest is empty). A missing directory or
// one without numbered files throws qz::Error.
std::vector<std::uint8_t> get_optimize_data(const std::filesystem::path& asr_dir,
                                            const std::filesystem::path& exclude = {});

}  // namespace qz::merge_tool::optimizer
