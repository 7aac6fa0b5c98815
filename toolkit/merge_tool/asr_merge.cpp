// asr-file: every numbered ASR model cut before its "DNN_OUTP" block, followed
// by the 20-byte record that starts at its "<prun_table>" marker.
#include <algorithm>
#include <iostream>

#include "common/atomic_output.h"
#include "common/path_text.h"
#include "toolkit/merge_tool/indexed_file.h"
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
    merge(utf8_path(paths.input_dir), utf8_path(paths.output));
}

void merge(const std::filesystem::path& input_dir, const std::filesystem::path& output) {
    std::vector<MergeRecord> records = get_merge_files(input_dir, output);
    // The content length of every model is known (and its info structure
    // checked) before the output is created.
    std::vector<AsrModel> models;
    models.reserve(records.size());
    for (MergeRecord& r : records) {
        SourceFile file(r.path);
        file.expect_size(r.size);
        std::uint64_t start = optimizer::get_optimize_data_start_addr(file);
        AsrModel m{r.size, start != 0 ? start : r.size};
        r.size = m.content_size + PRUN_RECORD_SIZE;
        models.push_back(m);
    }
    // Keep each model beside its record through the sort.
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return records[a].id < records[b].id; });
    std::vector<MergeRecord> sorted;
    std::vector<AsrModel> sorted_models;
    for (std::size_t i : order) {
        sorted.push_back(records[i]);
        sorted_models.push_back(models[i]);
    }
    if (sorted.empty()) {
        std::cout << text::NO_VALID_FILE << std::endl;
        return;
    }
    IndexedLayout layout = layout_indexed_file(sorted);

    AtomicOutput out(output);
    std::vector<std::uint8_t> content;
    write_indexed_file(out, layout, std::span<const MergeRecord>(sorted), [&](std::size_t k, AtomicOutput& sink) {
        const AsrModel& m = sorted_models[k];
        SourceFile file(sorted[k].path);
        file.expect_size(m.file_size);
        content.resize(static_cast<std::size_t>(m.content_size));
        file.read_at(0, content);
        sink.write(std::span<const std::uint8_t>(content));
        if (auto record = prun_table_record(content)) {
            sink.write(std::span<const std::uint8_t>(*record));
        } else {
            sink.fill(FILL_BYTE, PRUN_RECORD_SIZE);
            std::cout << text::NO_PRUN_TABLE << std::endl;
        }
    });
    out.commit();
}

}  // namespace qz::merge_tool::asr_merge
