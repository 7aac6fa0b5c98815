#pragma once
// The steps every indexed merge (user-file, nn-file, asr-file) takes on the
// numbered files listed: sort them by number, stop with "no valid file" when
// there are none, lay the file out, write the table and every block.
#include <algorithm>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "common/output_sink.h"
#include "toolkit/merge_tool/indexed_file.h"
#include "toolkit/merge_tool/merge_file.h"
#include "toolkit/merge_tool/merges.h"

namespace qz::merge_tool {

// `prepare(records)` sees the numbered files in listing order and sets each
// one's block size; it may keep what it learns by position. Then
// `write_block(record, listed, sink, messages)` writes the block of each
// record in number order (`listed`: its position in the list `prepare` saw),
// exactly record.size bytes, and may add lines to `messages`.
template <class Prepare, class BlockWriter>
Merged merge_indexed(std::vector<MergeRecord> listed, OutputSink& out, Prepare&& prepare, BlockWriter&& write_block) {
    Merged result;
    prepare(listed);
    std::vector<std::size_t> order(listed.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return listed[a].id < listed[b].id; });
    std::vector<MergeRecord> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) sorted.push_back(listed[i]);
    if (sorted.empty()) {
        result.messages.emplace_back(text::NO_VALID_FILE);
        return result;
    }
    const IndexedLayout layout = layout_indexed_file(sorted);

    result.written = true;
    write_indexed_file(out, layout, std::span<const MergeRecord>(sorted), [&](std::size_t k, OutputSink& sink) {
        write_block(sorted[k], order[k], sink, result.messages);
    });
    return result;
}

}  // namespace qz::merge_tool
