#pragma once
// The indexed merge file written by the asr-file, nn-file and user-file merges:
//
//   u16 N | N x (u16 id, u32 offset, u32 size) | blocks
//
// Every block starts on a multiple of 16 (0xFF fill before it); the file ends
// with the last block. O[0] = up16(2 + 10N), O[k+1] = up16(O[k] + size[k]).
#include <cstdint>
#include <span>
#include <vector>

#include "toolkit/merge_tool/merge_record.h"

namespace qz::merge_tool {

inline constexpr std::uint8_t FILL_BYTE = 0xFF;
inline constexpr std::uint64_t MAX_U16 = 0xFFFF;
inline constexpr std::uint64_t MAX_U32 = 0xFFFFFFFF;

// x rounded up to the next multiple of 16.
constexpr std::uint64_t up16(std::uint64_t x) { return (x + 15) & ~std::uint64_t{15}; }

struct IndexedLayout {
    std::vector<std::uint8_t> table;     // count and entry table, ready to write
    std::vector<std::uint64_t> offsets;  // where each record's block starts
    std::uint64_t file_size = 0;
};

// Lays out the records in the order given. A value the format can't hold (an id
// above 65535, more than 65535 records, an offset or size beyond 32 bits) throws
// qz::Error naming the file; nothing is ever stored wrapped.
IndexedLayout layout_indexed_file(std::span<const MergeRecord> records);

// Writes table, fill and blocks to `out` (anything with write(span), fill(byte, n)
// and size()). write_block(k, out) must write exactly records[k].size bytes.
template <class Sink, class BlockWriter>
void write_indexed_file(Sink& out, const IndexedLayout& layout, std::span<const MergeRecord> records,
                        BlockWriter&& write_block) {
    out.write(std::span<const std::uint8_t>(layout.table));
    for (std::size_t k = 0; k < records.size(); ++k) {
        out.fill(FILL_BYTE, layout.offsets[k] - out.size());
        write_block(k, out);
    }
}

}  // namespace qz::merge_tool
