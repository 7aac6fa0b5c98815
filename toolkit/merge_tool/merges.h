#pragma once
// The four nested subcommands of merge-file. Each declares its options and
// handler (toolkit/components.h); `merge` does the work once the paths are
// known (and prints nothing but the merge's own messages).
#include <cstdint>
#include <filesystem>
#include <vector>

#include "toolkit/components.h"

namespace qz::merge_tool {

namespace file_merge {
void merge(const std::filesystem::path& input_dir, const std::filesystem::path& output);
}  // namespace file_merge

namespace asr_merge {
void merge(const std::filesystem::path& input_dir, const std::filesystem::path& output);
}  // namespace asr_merge

namespace dnn_merge {
// `optimize_data` (empty for none) follows every DNN model.
void merge(const std::filesystem::path& input_dir, const std::filesystem::path& output,
           const std::vector<std::uint8_t>& optimize_data);
}  // namespace dnn_merge

namespace group_merge {
void merge(const std::filesystem::path& input_dir, const std::filesystem::path& output);
}  // namespace group_merge

}  // namespace qz::merge_tool
