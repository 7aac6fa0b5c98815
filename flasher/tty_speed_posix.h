#pragma once
// Any line speed on a terminal, where the system allows (Linux: termios2).
#include <cstdint>
#include <optional>

namespace qz::flash {

// Sets the input and output speed of `fd` to `baud`: 0, or an errno
// (ENOTSUP where the system offers only the termios table's speeds).
int set_any_speed(int fd, std::uint32_t baud);
// The speed `fd` is set to, when the system tells it and both directions agree.
std::optional<std::uint32_t> any_speed(int fd);

}  // namespace qz::flash
