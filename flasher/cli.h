#pragma once
// qzflash's command line: options, the file and port checks, the probe of the
// port, the upgrade and the verdict.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "flasher/console.h"

namespace qz::flash {

// Longest accepted user-code path, in characters.
inline constexpr std::size_t MAX_PATH_CHARS = 259;

// `args`: the arguments after the program's name, as UTF-8 text. Returns the
// exit status (flasher/exit_status.h).
int qzflash_main(const std::vector<std::string>& args, Console& out, Console& err,
                 std::span<const std::uint8_t> agent);

}  // namespace qz::flash
