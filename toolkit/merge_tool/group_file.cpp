#include "toolkit/merge_tool/group_file.h"

#include <string>

#include "common/le.h"
#include "common/error.h"
#include "toolkit/merge_tool/indexed_file.h"

namespace qz::merge_tool {

std::vector<std::uint8_t> layout_group_file(std::span<const MergeGroup> groups) {
    if (groups.size() > MAX_U16)
        throw Error("too many group directories: " + std::to_string(groups.size()) + " (at most 65535 fit)");

    // Where each group's file table starts, and where the data starts (D).
    std::vector<std::uint64_t> tables;
    tables.reserve(groups.size());
    std::uint64_t pos = 2 + 6 * groups.size();
    for (const MergeGroup& g : groups) {
        if (g.id > MAX_U16)
            throw Error(g.dir.string() + ": group id " + std::to_string(g.id) + " is above 65535");
        if (g.file_list.size() > MAX_U16)
            throw Error(g.dir.string() + ": too many numbered files: " + std::to_string(g.file_list.size()) +
                        " (at most 65535 fit)");
        tables.push_back(pos);
        pos += 2 + 10 * g.file_list.size();
    }
    if (pos > MAX_U32) throw Error("the tables of the group merge file would exceed 4 GiB");

    std::vector<std::uint8_t> out;
    out.reserve(pos);
    le::append_u16(out, static_cast<std::uint16_t>(groups.size()));
    for (std::size_t g = 0; g < groups.size(); ++g) {
        le::append_u16(out, static_cast<std::uint16_t>(groups[g].id));
        le::append_u32(out, static_cast<std::uint32_t>(tables[g]));
    }
    std::uint64_t data = pos;
    for (const MergeGroup& g : groups) {
        le::append_u16(out, static_cast<std::uint16_t>(g.file_list.size()));
        for (const MergeRecord& f : g.file_list) {
            if (f.id > MAX_U16)
                throw Error(f.path.string() + ": id " + std::to_string(f.id) + " is above 65535");
            if (f.size > MAX_U32 || data > MAX_U32)
                throw Error(f.path.string() + ": doesn't fit in a group merge file (offsets and sizes are 32-bit)");
            le::append_u16(out, static_cast<std::uint16_t>(f.id));
            le::append_u32(out, static_cast<std::uint32_t>(data));
            le::append_u32(out, static_cast<std::uint32_t>(f.size));
            data += f.size;
        }
    }
    return out;
}

}  // namespace qz::merge_tool
