#include "toolkit/merge_tool/indexed_file.h"

#include <string>

#include "common/le.h"
#include "common/error.h"

namespace qz::merge_tool {

IndexedLayout layout_indexed_file(std::span<const MergeRecord> records) {
    if (records.size() > MAX_U16)
        throw Error("too many numbered files: " + std::to_string(records.size()) + " (at most 65535 fit)");

    IndexedLayout layout;
    layout.offsets.reserve(records.size());
    std::uint64_t end = 2 + 10 * records.size();
    for (const MergeRecord& r : records) {
        if (r.id > MAX_U16)
            throw Error(r.path.string() + ": id " + std::to_string(r.id) + " is above 65535");
        if (r.size > MAX_U32)
            throw Error(r.path.string() + ": " + std::to_string(r.size) + " bytes don't fit in a merge file entry");
        std::uint64_t offset = up16(end);
        if (offset > MAX_U32)
            throw Error(r.path.string() + ": would start beyond 4 GiB in the merge file");
        layout.offsets.push_back(offset);
        end = offset + r.size;
    }
    layout.file_size = records.empty() ? 2 : end;

    layout.table.reserve(2 + 10 * records.size());
    le::append_u16(layout.table, static_cast<std::uint16_t>(records.size()));
    for (std::size_t k = 0; k < records.size(); ++k) {
        le::append_u16(layout.table, static_cast<std::uint16_t>(records[k].id));
        le::append_u32(layout.table, static_cast<std::uint32_t>(layout.offsets[k]));
        le::append_u32(layout.table, static_cast<std::uint32_t>(records[k].size));
    }
    return layout;
}

}  // namespace qz::merge_tool
