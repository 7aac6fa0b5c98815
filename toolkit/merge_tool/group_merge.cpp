// group: numbered group directories of numbered files, in one group merge file.
#include <iostream>

#include "common/output_sink.h"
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
    const std::filesystem::path output = utf8_path(paths.output);
    std::vector<MergeGroup> groups = get_numbered_dirs(utf8_path(paths.input_dir));
    for (MergeGroup& g : groups) g.file_list = get_merge_files(g.dir, output);
    FileOutput out(output);
    const Merged merged = merge(std::move(groups), out);
    print_messages(merged.messages);
    out.commit();
}

Merged merge(std::vector<MergeGroup> groups, OutputSink& out, const FileOpener& open) {
    Merged result;
    for (MergeGroup& g : groups) sort_file_list(g.file_list);
    sort_group_list(groups);
    if (groups.empty()) {
        result.messages.emplace_back(text::NO_VALID_GROUP);
        return result;
    }
    std::vector<std::uint8_t> tables = layout_group_file(groups);

    result.written = true;
    out.write(std::span<const std::uint8_t>(tables));
    for (const MergeGroup& g : groups) {
        for (const MergeRecord& f : g.file_list) {
            SourceFile file(f.path, open);
            file.expect_size(f.size);
            file.copy_to(out, f.size);
        }
    }
    return result;
}

}  // namespace qz::merge_tool::group_merge
