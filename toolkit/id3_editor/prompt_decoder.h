#pragma once
// Reading a voice prompt back: its tag (ours, another program's, or none),
// the total and sample count the tag states, against the file's real length
// and the samples libmpg123 counts in the audio after the tag, exactly where
// ID3-editor counts them. A prompt edited after tagging shows as stale.
#include "toolkit/inspect/decoder.h"

namespace qz::id3_editor {

// "ID3" at the start, or an MPEG audio frame sync.
bool probe_prompt(std::span<const std::uint8_t> bytes) noexcept;
inspect::Description describe_prompt(std::span<const std::uint8_t> bytes);

inline constexpr inspect::Decoder PROMPT_DECODER{"MP3 voice prompt", probe_prompt, describe_prompt};

}  // namespace qz::id3_editor
