#pragma once
// qzflash's command line: check the file and the port, probe the port, run
// the upgrade, print the verdict.
#include <cstdint>
#include <span>

#include "flasher/console.h"

namespace qz::flash {

// Longest accepted user-code path, in characters.
inline constexpr std::size_t MAX_PATH_CHARS = 259;

// Exit statuses besides the upgrade's own result codes.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_REFUSED = 1;
inline constexpr int EXIT_USAGE = 2;

int qzflash_main(int argc, char** argv, Console& out, Console& err, std::span<const std::uint8_t> agent);

}  // namespace qz::flash
