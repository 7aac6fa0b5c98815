#include "common/memory.h"

namespace qz {

// The Windows heap keeps freed blocks for reuse of its own accord.
void keep_freed_memory() {}

}  // namespace qz
