// nn-file: every numbered DNN model stored whole, each followed by the same
// optimize data (the smallest "DNN_OUTP" block of the ASR models in --asr-dir).
#include <iostream>

#include "common/atomic_output.h"
#include "common/path_text.h"
#include "toolkit/merge_tool/indexed_file.h"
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
    std::vector<std::uint8_t> optimize_data;
    if (options.asr_dir) optimize_data = optimizer::get_optimize_data(utf8_path(*options.asr_dir), utf8_path(paths.output));
    merge(utf8_path(paths.input_dir), utf8_path(paths.output), optimize_data);
}

void merge(const std::filesystem::path& input_dir, const std::filesystem::path& output,
           const std::vector<std::uint8_t>& optimize_data) {
    std::vector<MergeRecord> records = get_merge_files(input_dir, output);
    sort_file_list(records);
    for (MergeRecord& r : records) r.size += optimize_data.size();
    if (records.empty()) {
        std::cout << text::NO_VALID_FILE << std::endl;
        return;
    }
    IndexedLayout layout = layout_indexed_file(records);

    AtomicOutput out(output);
    write_indexed_file(out, layout, std::span<const MergeRecord>(records), [&](std::size_t k, AtomicOutput& sink) {
        std::uint64_t model_size = records[k].size - optimize_data.size();
        SourceFile file(records[k].path);
        file.expect_size(model_size);
        file.copy_to(sink, model_size);
        sink.write(std::span<const std::uint8_t>(optimize_data));
    });
    out.commit();
}

}  // namespace qz::merge_tool::dnn_merge
