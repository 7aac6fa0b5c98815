// nn-file: every numbered DNN model stored whole, each followed by the same
// optimize data (the smallest "DNN_OUTP" block of the ASR models in --asr-dir).
#include <iostream>

#include "common/output_sink.h"
#include "common/path_text.h"
#include "toolkit/merge_tool/indexed_merge.h"
#include "toolkit/merge_tool/merge_file.h"
#include "toolkit/merge_tool/merges.h"
#include "toolkit/merge_tool/numbered_files.h"
#include "toolkit/merge_tool/optimizer.h"

namespace qz::merge_tool::dnn_merge {

void add_parser_argument(cli::Command& parser, Options& options) {
    add_common_options(parser, options, /*with_asr_dir=*/true);
}

void main(Options& options) {
    MergePaths paths = merge_paths(options);
    print_merge_paths(paths);
    std::cout << text::ASR_DIR_LABEL << ' ' << options.asr_dir.value_or(std::string(text::NO_ASR_DIR)) << std::endl;
    require_directories(paths);
    const std::filesystem::path output = utf8_path(paths.output);
    std::vector<std::uint8_t> optimize_data;
    if (options.asr_dir) optimize_data = optimizer::get_optimize_data(utf8_path(*options.asr_dir), output);
    FileOutput out(output);
    const Merged merged = merge(get_merge_files(utf8_path(paths.input_dir), output), optimize_data, out);
    print_messages(merged.messages);
    out.commit();
}

Merged merge(std::vector<MergeRecord> listed, std::span<const std::uint8_t> optimize_data, OutputSink& out,
             const FileOpener& open) {
    return merge_indexed(
        std::move(listed), out,
        [&](std::vector<MergeRecord>& records) {
            for (MergeRecord& r : records) r.size += optimize_data.size();
        },
        [&](const MergeRecord& record, std::size_t, OutputSink& sink, std::vector<std::string>&) {
            const std::uint64_t model_size = record.size - optimize_data.size();
            SourceFile file(record.path, open);
            file.expect_size(model_size);
            file.copy_to(sink, model_size);
            sink.write(optimize_data);
        });
}

}  // namespace qz::merge_tool::dnn_merge
