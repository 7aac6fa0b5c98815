// user-file: every numbered file stored whole in an indexed merge file.
#include <iostream>

#include "common/atomic_output.h"
#include "common/path_text.h"
#include "toolkit/merge_tool/indexed_merge.h"
#include "toolkit/merge_tool/merge_file.h"
#include "toolkit/merge_tool/merges.h"
#include "toolkit/merge_tool/numbered_files.h"

namespace qz::merge_tool::file_merge {

void add_parser_argument(cli::Command& parser, Options& options) {
    add_common_options(parser, options);
}

void main(Options& options) {
    MergePaths paths = merge_paths(options);
    print_merge_paths(paths);
    std::cout.flush();
    require_directories(paths);
    merge(utf8_path(paths.input_dir), utf8_path(paths.output));
}

void merge(const std::filesystem::path& input_dir, const std::filesystem::path& output, const FileOpener& open) {
    merge_indexed(
        input_dir, output, [](std::vector<MergeRecord>&) {},
        [&](const MergeRecord& record, std::size_t, AtomicOutput& sink) {
            SourceFile file(record.path, open);
            file.expect_size(record.size);
            file.copy_to(sink, record.size);
        });
}

}  // namespace qz::merge_tool::file_merge
