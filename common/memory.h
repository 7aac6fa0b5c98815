#pragma once

namespace qz {

// For a run that allocates and frees many mid-sized blocks: freed memory is
// kept in the process for reuse, not handed back to the system and faulted
// in again (where the allocator can be told so).
void keep_freed_memory();

}  // namespace qz
