#pragma once
// The four nested subcommands of merge-file. Each declares its options
// (the shared Options) and runs on them; `merge` does the work once the paths
// are known (and prints nothing but the merge's own messages).
#include <cstdint>
#include <filesystem>
#include <vector>

#include "toolkit/cli/command.h"
#include "toolkit/merge_tool/merge_file.h"

namespace qz::merge_tool {

namespace file_merge {
void add_parser_argument(cli::Command& parser, Options& options);
void main(Options& options);
// `open` opens each numbered file.
void merge(const std::filesystem::path& input_dir, const std::filesystem::path& output,
           const FileOpener& open = open_input_file);
}  // namespace file_merge

namespace asr_merge {
void add_parser_argument(cli::Command& parser, Options& options);
void main(Options& options);
void merge(const std::filesystem::path& input_dir, const std::filesystem::path& output);
}  // namespace asr_merge

namespace dnn_merge {
void add_parser_argument(cli::Command& parser, Options& options);
void main(Options& options);
// `optimize_data` (empty for none) follows every DNN model.
void merge(const std::filesystem::path& input_dir, const std::filesystem::path& output,
           const std::vector<std::uint8_t>& optimize_data);
}  // namespace dnn_merge

namespace group_merge {
void add_parser_argument(cli::Command& parser, Options& options);
void main(Options& options);
void merge(const std::filesystem::path& input_dir, const std::filesystem::path& output);
}  // namespace group_merge

}  // namespace qz::merge_tool
