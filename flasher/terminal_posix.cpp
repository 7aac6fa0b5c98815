// Terminals on POSIX systems: isatty, the same device for both streams,
// colour unless TERM is dumb or NO_COLOR is set (to anything but empty).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "flasher/terminal.h"

namespace qz::flash {

TerminalInfo terminal_info() {
    TerminalInfo t;
    const char* term = std::getenv("TERM");
    const bool dumb = !term || !*term || std::strcmp(term, "dumb") == 0;
    t.stderr_terminal = ::isatty(STDERR_FILENO) && !dumb;
    if (!t.stderr_terminal) return t;
    struct stat out {}, err {};
    t.stdout_same_terminal = ::isatty(STDOUT_FILENO) && ::fstat(STDOUT_FILENO, &out) == 0 &&
                             ::fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
    const char* no_colour = std::getenv("NO_COLOR");
    t.colour = !(no_colour && *no_colour);
    return t;
}

}  // namespace qz::flash
