// Line speeds that the termios table has no constant for. Linux takes any
// speed through termios2 and BOTHER; its headers clash with <termios.h>, so
// this file stands alone. Elsewhere only the table's speeds are offered.
#include "flasher/tty_speed_posix.h"

#include <cerrno>

#if defined(__linux__)
#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);
#endif

namespace qz::flash {

#if defined(__linux__)

int set_any_speed(int fd, std::uint32_t baud) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return errno;
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    if (ioctl(fd, TCSETS2, &t) != 0) return errno;
    return 0;
}

std::optional<std::uint32_t> any_speed(int fd) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return std::nullopt;
    if (t.c_ispeed != t.c_ospeed) return std::nullopt;
    return t.c_ospeed;
}

#else

int set_any_speed(int, std::uint32_t) { return ENOTSUP; }
std::optional<std::uint32_t> any_speed(int) { return std::nullopt; }

#endif

}  // namespace qz::flash
