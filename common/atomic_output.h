#pragma once
// Whole-or-nothing output files.
//
// An AtomicOutput writes into a temporary file in the target's directory and
// renames it over the target on commit(). If the object is destroyed without
// a commit (an error, an exception), the temporary file is removed and
// whatever was at the target before stays untouched. A failure to create,
// write or rename throws OutputError naming the path.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/input_file.h"  // read_whole_file, which lived here before
#include "common/path_text.h"

namespace qz {

// An output file could not be created, written or put in place.
struct OutputError : Error {
    using Error::Error;
};

class AtomicOutput {
public:
    explicit AtomicOutput(const PathArg& target);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    void write(const void* data, std::size_t size);
    void write(std::span<const std::uint8_t> bytes) { write(bytes.data(), bytes.size()); }
    void write(std::string_view text) { write(text.data(), text.size()); }
    // Writes `count` copies of `byte`.
    void fill(std::uint8_t byte, std::uint64_t count);
    // Appends up to `count` bytes of the open file `fd` from `offset` on,
    // fewer only where that file ends; returns the bytes appended. The kernel
    // copies them file to file where it can. A failure to read throws
    // OutputError naming `source`.
    std::uint64_t copy_from(int fd, std::uint64_t offset, std::uint64_t count, const std::filesystem::path& source);
    // Writes `bytes` over bytes already written, from `offset` on (a head
    // whose values are known only at the end, say). Later writes append.
    void rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes);

    // Bytes written so far.
    std::uint64_t size() const { return written_; }
    const std::filesystem::path& target() const { return target_; }

    // Flushes, closes and renames the file into place. Afterwards the object is inert.
    void commit();

private:
    void flush_buffer();
    // Writes straight to the temporary file.
    void write_through(const std::uint8_t* data, std::size_t size);
    // Writes at `offset` of the temporary file; the next write_through appends.
    void write_through_at(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
    void discard() noexcept;

    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    bool committed_ = false;
    std::uint64_t written_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_;  // allocated at the first buffered write
    std::size_t used_ = 0;
};

// Writes `bytes` to `target` whole or not at all.
void write_file_atomically(const PathArg& target, std::span<const std::uint8_t> bytes);

}  // namespace qz
