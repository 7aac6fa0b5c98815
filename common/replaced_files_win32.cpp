// On Windows a replaced file is let go of by the move that replaces it;
// nothing is handed over (see atomic_output_win32.cpp).
#include "common/replaced_files.h"

#include <io.h>

namespace qz {

void release_replaced(int fd) noexcept {
    if (fd >= 0) ::_close(fd);
}

void wait_for_released() noexcept {}

}  // namespace qz
