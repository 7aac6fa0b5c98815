#pragma once
// The four nested subcommands of merge-file. Each declares its options
// (the shared Options), and main lists the input directory and runs the
// merge on what it found; `merge` is the merge itself: the numbered files
// as listed (opened through `open`) in, the merge file into `out`, and the
// lines to show returned. It prints nothing.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/output_sink.h"
#include "toolkit/cli/command.h"
#include "toolkit/merge_tool/group_file.h"
#include "toolkit/merge_tool/merge_file.h"
#include "toolkit/merge_tool/merge_record.h"

namespace qz::merge_tool {

// What a merge did besides its file.
struct Merged {
    // false: there was nothing to merge, and nothing was written to the sink.
    bool written = false;
    // The lines for standard output, in order ("can't find valid file", ...).
    std::vector<std::string> messages;
};

namespace file_merge {
void add_parser_argument(cli::Command& parser, Options& options);
void main(Options& options);
// Every listed file stored whole.
Merged merge(std::vector<MergeRecord> listed, OutputSink& out, const FileOpener& open = open_input_file);
}  // namespace file_merge

namespace asr_merge {
void add_parser_argument(cli::Command& parser, Options& options);
void main(Options& options);
// Every listed ASR model cut before its "DNN_OUTP" block, then its prun_table record.
Merged merge(std::vector<MergeRecord> listed, OutputSink& out, const FileOpener& open = open_input_file);
}  // namespace asr_merge

namespace dnn_merge {
void add_parser_argument(cli::Command& parser, Options& options);
void main(Options& options);
// Every listed DNN model stored whole, each followed by `optimize_data` (empty for none).
Merged merge(std::vector<MergeRecord> listed, std::span<const std::uint8_t> optimize_data, OutputSink& out,
             const FileOpener& open = open_input_file);
}  // namespace dnn_merge

namespace group_merge {
void add_parser_argument(cli::Command& parser, Options& options);
void main(Options& options);
// The listed group directories, each with its numbered files as listed.
Merged merge(std::vector<MergeGroup> listed, OutputSink& out, const FileOpener& open = open_input_file);
}  // namespace group_merge

}  // namespace qz::merge_tool
