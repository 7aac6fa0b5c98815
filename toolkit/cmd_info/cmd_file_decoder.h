#pragma once
// Reading a command-information file (format versions 1, 2 and 3) back: the
// head, the model directory, every model with its commands (ids, flags,
// score, voices, words, protocol bytes), the voice list, and the checks of
// the layout and the checksum.
#include "toolkit/inspect/decoder.h"

namespace qz::cmd_info {

// Version 1..3 at the start, and the directory where the head says it is.
bool probe_cmd_file(std::span<const std::uint8_t> bytes) noexcept;
inspect::Description describe_cmd_file(std::span<const std::uint8_t> bytes);

inline constexpr inspect::Decoder CMD_FILE_DECODER{"command-information file", probe_cmd_file, describe_cmd_file};

}  // namespace qz::cmd_info
