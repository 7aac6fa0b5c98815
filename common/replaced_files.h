#pragma once
// Letting go of files that a rename replaced.
//
// When a rename puts a new file over an old one, the old file's blocks are
// freed as its last reference goes, and a file system mounted to discard
// freed blocks at once waits for the disk right there. A tool that replaces
// many files in turn would wait once per file. So the old file is held open
// across the rename and handed to release_replaced(), which closes it on one
// of a few background threads: the waits overlap each other and the work on
// the next files. Every file handed over is closed before the program exits.
namespace qz {

// Takes ownership of `fd` (an open descriptor of the replaced file) and
// closes it in the background. Never throws; if no thread can be started,
// closes it at once.
void release_replaced(int fd) noexcept;

// Waits until every descriptor handed over so far is closed.
void wait_for_released() noexcept;

}  // namespace qz
