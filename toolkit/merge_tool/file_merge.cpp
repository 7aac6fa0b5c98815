// user-file: every numbered file stored whole in an indexed merge file.
#include <iostream>

#include "common/atomic_output.h"
#include "common/path_text.h"
#include "toolkit/merge_tool/indexed_file.h"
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
    std::vector<MergeRecord> records = get_merge_files(input_dir, output);
    sort_file_list(records);
    if (records.empty()) {
        std::cout << text::NO_VALID_FILE << std::endl;
        return;
    }
    IndexedLayout layout = layout_indexed_file(records);

    AtomicOutput out(output);
    write_indexed_file(out, layout, std::span<const MergeRecord>(records), [&](std::size_t k, AtomicOutput& sink) {
        SourceFile file(records[k].path, open);
        file.expect_size(records[k].size);
        file.copy_to(sink, records[k].size);
    });
    out.commit();
}

}  // namespace qz::merge_tool::file_merge
