// group: numbered group directories of numbered files, in one group merge file.
#include <iostream>

#include "common/atomic_output.h"
#include "common/path_text.h"
#include "toolkit/merge_tool/group_file.h"
#include "toolkit/merge_tool/merge_file.h"
#include "toolkit/merge_tool/merges.h"
#include "toolkit/merge_tool/numbered_files.h"

namespace qz::merge_tool::group_merge {

void add_parser_argument(cli::Command& parser, Options& options) {
    add_common_options(parser, options);
}

void main(Options& options) {
    MergePaths paths = merge_paths(options);
    require_directories(paths);
    merge(utf8_path(paths.input_dir), utf8_path(paths.output));
}

void merge(const std::filesystem::path& input_dir, const std::filesystem::path& output) {
    std::vector<MergeGroup> groups = get_numbered_dirs(input_dir);
    for (MergeGroup& g : groups) {
        g.file_list = get_merge_files(g.dir, output);
        sort_file_list(g.file_list);
    }
    sort_group_list(groups);
    if (groups.empty()) {
        std::cout << text::NO_VALID_GROUP << std::endl;
        return;
    }
    std::vector<std::uint8_t> tables = layout_group_file(groups);

    AtomicOutput out(output);
    out.write(std::span<const std::uint8_t>(tables));
    for (const MergeGroup& g : groups) {
        for (const MergeRecord& f : g.file_list) {
            SourceFile file(f.path);
            file.expect_size(f.size);
            file.copy_to(out, f.size);
        }
    }
    out.commit();
}

}  // namespace qz::merge_tool::group_merge
