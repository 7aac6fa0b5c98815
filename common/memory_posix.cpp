/*
 * Asks malloc for larger process-wide thresholds, given in bytes (16 << 20 is 16 MiB).
 */
#include "common/memory.h"

#include <malloc.h>

namespace qz {

void keep_freed_memory() {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
}

}  // namespace qz
