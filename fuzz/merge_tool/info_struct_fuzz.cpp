// An ASR model's tail as the merges see it: the info structure lookup, the
// cut at the "DNN_OUTP" start, the prun_table record, and the layout of the
// resulting entry; also the file name of a numbered file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "toolkit/merge_tool/indexed_file.h"
#include "toolkit/merge_tool/info_struct.h"
#include "common/numbered_name.h"
#include "toolkit/merge_tool/merge_record.h"

using namespace qz::merge_tool;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> file(data, size);
    (void)qz::parse_numbered_name(std::string_view(reinterpret_cast<const char*>(data), size < 16 ? size : 16));
    if (size < INFO_STRUCT_SIZE) return 0;

    std::optional<InfoEntry> entry;
    try {
        entry = usable_entry(decode_info_struct(file.last<INFO_STRUCT_SIZE>()), size);
    } catch (const InfoStructError&) {
        return 0;
    }
    std::uint64_t content = entry && entry->start != 0 ? static_cast<std::uint64_t>(entry->start) : size;
    if (content > size) __builtin_trap();
    (void)prun_table_record(file.first(static_cast<std::size_t>(content)));

    Candidate candidates[2] = {{}, entry ? Candidate{entry->start, entry->size} : Candidate{}};
    if (auto picked = pick_candidate(candidates)) {
        // The block may run past the end; what is read of it lies inside the file.
        const Candidate& c = candidates[*picked];
        if (c.start < 0 || static_cast<std::uint64_t>(c.start) > size) __builtin_trap();
        std::uint64_t length = block_length({c.start, c.size}, size);
        if (static_cast<std::uint64_t>(c.start) + length > size) __builtin_trap();
        if (c.size >= 0 && length > static_cast<std::uint64_t>(c.size)) __builtin_trap();
    }
    std::vector<MergeRecord> records = {{"m", content + PRUN_RECORD_SIZE, 1}};
    IndexedLayout layout = layout_indexed_file(records);
    if (layout.offsets.front() != 16) __builtin_trap();
    return 0;
}
