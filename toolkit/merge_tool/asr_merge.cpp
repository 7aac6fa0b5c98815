// asr-file: every numbered ASR model cut before its "DNN_OUTP" block, followed
// by the 20-byte record that starts at its "<prun_table>" marker.
#include <algorithm>
#include <iostream>

#include "common/output_sink.h"
#include "common/path_text.h"
#include "toolkit/merge_tool/indexed_merge.h"
#include "toolkit/merge_tool/info_struct.h"
#include "toolkit/merge_tool/merge_file.h"
#include "toolkit/merge_tool/merges.h"
#include "toolkit/merge_tool/numbered_files.h"
#include "toolkit/merge_tool/optimizer.h"

namespace qz::merge_tool::asr_merge {

namespace {

struct AsrModel {
    std::uint64_t file_size = 0;
    std::uint64_t content_size = 0;  // the bytes before the "DNN_OUTP" block
};

}  // namespace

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
    // The content length of every model is known (and its info structure
    // checked) before the output is written.
    std::vector<AsrModel> models;
    std::vector<std::uint8_t> content;
    return merge_indexed(
        std::move(listed), out,
        [&](std::vector<MergeRecord>& records) {
            models.reserve(records.size());
            for (MergeRecord& r : records) {
                SourceFile file(r.path, open);
                file.expect_size(r.size);
                std::uint64_t start = optimizer::get_optimize_data_start_addr(file);
                AsrModel m{r.size, start != 0 ? start : r.size};
                r.size = m.content_size + PRUN_RECORD_SIZE;
                models.push_back(m);
            }
        },
        [&](const MergeRecord& record, std::size_t listed_at, OutputSink& sink, std::vector<std::string>& messages) {
            const AsrModel& m = models[listed_at];
            SourceFile file(record.path, open);
            file.expect_size(m.file_size);
            content.resize(static_cast<std::size_t>(m.content_size));
            file.read_at(0, content);
            sink.write(std::span<const std::uint8_t>(content));
            if (auto record_bytes = prun_table_record(content)) {
                sink.write(std::span<const std::uint8_t>(*record_bytes));
            } else {
                sink.fill(FILL_BYTE, PRUN_RECORD_SIZE);
                messages.emplace_back(text::NO_PRUN_TABLE);
            }
        });
}

}  // namespace qz::merge_tool::asr_merge
