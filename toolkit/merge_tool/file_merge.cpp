// user-file: every numbered file stored whole in an indexed merge file.
#include <iostream>

#include "common/output_sink.h"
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
    const std::filesystem::path output = utf8_path(paths.output);
    FileOutput out(output);
    const Merged merged = merge(get_merge_files(utf8_path(paths.input_dir), output), out);
    print_messages(merged.messages);
    out.commit();
}

Merged merge(std::vector<MergeRecord> listed, OutputSink& out, const FileOpener& open) {
    return merge_indexed(
        std::move(listed), out, [](std::vector<MergeRecord>&) {},
        [&](const MergeRecord& record, std::size_t, OutputSink& sink, std::vector<std::string>&) {
            SourceFile file(record.path, open);
            file.expect_size(record.size);
            file.copy_to(sink, record.size);
        });
}

}  // namespace qz::merge_tool::file_merge
