#pragma once
// Reading what merge-file writes back: the indexed merge file (asr-file,
// nn-file, user-file), the group merge file, and an ASR model file with the
// info structure at its end.
#include "toolkit/inspect/decoder.h"

namespace qz::merge_tool {

// N entries, the first block at up16(2 + 10N) with 0xFF fill before it.
bool probe_indexed(std::span<const std::uint8_t> bytes) noexcept;
// Entry table, the offset rule, each block's size and fill; ASR blocks with
// their prun_table record, DNN blocks with the optimize data they share.
inspect::Description describe_indexed(std::span<const std::uint8_t> bytes);

// G groups, the first file table at 2 + 6G, the data right after the last table.
bool probe_group(std::span<const std::uint8_t> bytes) noexcept;
inspect::Description describe_group(std::span<const std::uint8_t> bytes);

// "ADDEDFILE" 180 bytes before the end.
bool probe_asr_model(std::span<const std::uint8_t> bytes) noexcept;
inspect::Description describe_asr_model(std::span<const std::uint8_t> bytes);

inline constexpr inspect::Decoder INDEXED_DECODER{"indexed merge file", probe_indexed, describe_indexed};
inline constexpr inspect::Decoder GROUP_DECODER{"group merge file", probe_group, describe_group};
inline constexpr inspect::Decoder ASR_MODEL_DECODER{"ASR model", probe_asr_model, describe_asr_model};

}  // namespace qz::merge_tool
