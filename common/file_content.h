#pragma once
// Files by UTF-8 path without exceptions, for the flasher and the simulator,
// whose steps return named results: a file read whole, and a stdio stream
// for the files they write (a trace, a device's record). The system calls
// live in the platform files of common's file input (input_file_posix.cpp,
// input_file_win32.cpp); on Windows every path goes to the wide calls.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace qz {

// What the system says about a path and, for a regular file, its content.
struct FileContent {
    enum class Kind { missing, regular, folder, other } kind = Kind::missing;
    bool read_failed = false;  // a regular file that could not be opened or read
    bool over_limit = false;   // more bytes than the limit; `bytes` is left empty
    std::string error_words;   // the system's words for what failed
    std::vector<std::uint8_t> bytes;
};

// Opens only a regular file (a device or a pipe is never opened: that could
// wait, or reset what is on the line) and reads it to its end.
FileContent read_file_content(const std::string& utf8_path, std::uint64_t limit);

// What went wrong with `content`, in the system's words or ours; empty when
// it holds a regular file's bytes. `limit` is the one it was read with.
std::string file_content_problem(const FileContent& content, std::uint64_t limit);

// For the platform files: reads into `r.bytes` to the end of the file, with
// `read_some` (bytes read, 0 at the end, -1 when the read failed), expecting
// `expected` bytes but taking what is there. More than `limit` sets
// `over_limit` and leaves no bytes. False when a read failed.
bool read_to_end(FileContent& r, std::uint64_t expected, std::uint64_t limit,
                 const std::function<long long(std::uint8_t*, std::size_t)>& read_some);

// std::fopen with a UTF-8 path; null with errno set when it fails.
std::FILE* open_stdio_file(const std::string& utf8_path, const char* mode);

}  // namespace qz
