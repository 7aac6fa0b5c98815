#include "toolkit/merge_tool/info_struct.h"

#include <utf8.h>

#include <algorithm>
#include <string>

#include "common/le.h"

namespace qz::merge_tool {

std::optional<InfoEntry> decode_info_struct(std::span<const std::uint8_t, INFO_STRUCT_SIZE> tail) {
    if (!std::equal(INFO_KEY.begin(), INFO_KEY.end(), tail.begin())) return std::nullopt;
    auto max_count = static_cast<std::int8_t>(tail[INFO_MAX_COUNT_OFFSET]);
    if (max_count <= 0 || static_cast<std::size_t>(max_count) > INFO_SLOT_COUNT) return std::nullopt;

    for (std::size_t i = 0; i < static_cast<std::size_t>(max_count); ++i) {
        const std::uint8_t* slot = tail.data() + INFO_NAMES_OFFSET + INFO_SLOT_SIZE * i;
        if (std::equal(DNN_OUTP_NAME.begin(), DNN_OUTP_NAME.end(), slot)) {
            InfoEntry entry;
            entry.start = static_cast<std::int32_t>(le::get_u32(tail.data() + INFO_START_OFFSET + 4 * i));
            entry.size = static_cast<std::int32_t>(le::get_u32(tail.data() + INFO_SIZE_OFFSET + 4 * i));
            return entry;
        }
        if (!utf8::is_valid(slot, slot + INFO_SLOT_SIZE))
            throw InfoStructError("name slot " + std::to_string(i) + " of the info structure is not UTF-8 text");
    }
    return std::nullopt;
}

std::optional<InfoEntry> usable_entry(std::optional<InfoEntry> entry, std::uint64_t file_size) {
    if (!entry || entry->start < 0 || entry->size == NO_ENTRY_SIZE) return std::nullopt;
    if (static_cast<std::uint64_t>(entry->start) > file_size) return std::nullopt;
    return entry;
}

std::uint64_t block_length(const InfoEntry& entry, std::uint64_t file_size) {
    if (entry.size <= 0 || entry.start < 0 || static_cast<std::uint64_t>(entry.start) >= file_size) return 0;
    return std::min(static_cast<std::uint64_t>(entry.size), file_size - static_cast<std::uint64_t>(entry.start));
}

std::optional<std::array<std::uint8_t, PRUN_RECORD_SIZE>> prun_table_record(std::span<const std::uint8_t> content) {
    auto found = std::search(content.begin(), content.end(), PRUN_MARKER.begin(), PRUN_MARKER.end());
    if (found == content.end()) return std::nullopt;
    std::array<std::uint8_t, PRUN_RECORD_SIZE> record;
    record.fill(0xFF);
    auto available = static_cast<std::size_t>(content.end() - found);
    std::copy_n(found, std::min(available, PRUN_RECORD_SIZE), record.begin());
    return record;
}

std::optional<std::size_t> pick_candidate(std::span<const Candidate> candidates) {
    if (candidates.empty()) return std::nullopt;
    std::size_t best = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i)
        if (candidates[i].size < candidates[best].size) best = i;
    if (candidates[best].size == NO_ENTRY_SIZE) return std::nullopt;
    return best;
}

}  // namespace qz::merge_tool
