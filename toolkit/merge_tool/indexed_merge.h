#pragma once
// The steps every indexed merge (user-file, nn-file, asr-file) takes: list the
// numbered files, sort them by number, stop with "no valid file" when there
// are none, lay the file out, write the table and every block, commit.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <numeric>
#include <span>
#include <vector>

#include "common/atomic_output.h"
#include "toolkit/merge_tool/indexed_file.h"
#include "toolkit/merge_tool/merge_file.h"
#include "toolkit/merge_tool/numbered_files.h"

namespace qz::merge_tool {

// `prepare(records)` sees the numbered files of `input_dir` in listing order
// (`output` itself left out) and sets each one's block size; it may keep what
// it learns by position. Then `write_block(record, listed, sink)` writes the
// block of each record in number order (`listed`: its position in the list
// `prepare` saw), exactly record.size bytes.
template <class Prepare, class BlockWriter>
void merge_indexed(const std::filesystem::path& input_dir, const std::filesystem::path& output, Prepare&& prepare,
                   BlockWriter&& write_block) {
    std::vector<MergeRecord> listed = get_merge_files(input_dir, output);
    prepare(listed);
    std::vector<std::size_t> order(listed.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return listed[a].id < listed[b].id; });
    std::vector<MergeRecord> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) sorted.push_back(listed[i]);
    if (sorted.empty()) {
        std::cout << text::NO_VALID_FILE << std::endl;
        return;
    }
    const IndexedLayout layout = layout_indexed_file(sorted);

    AtomicOutput out(output);
    write_indexed_file(out, layout, std::span<const MergeRecord>(sorted),
                       [&](std::size_t k, AtomicOutput& sink) { write_block(sorted[k], order[k], sink); });
    out.commit();
}

}  // namespace qz::merge_tool
