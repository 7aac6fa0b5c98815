/*
 * Implements output to memory and to a file created on demand. The general copy passes blocks
 * through the virtual write, while FileOutput leaves its copy to the input file. FileOutput's
 * writing methods all reach the output through file(), which creates it if needed.
 */
#include "common/output_sink.h"

#include <algorithm>
#include <memory>

#include "common/error.h"

namespace qz {

std::uint64_t OutputSink::copy(const InputFile& file, std::uint64_t offset, std::uint64_t count) {
    constexpr std::size_t kBlock = 65536;
    // The buffer is no larger than the copy needs. With a count of 100000 the loop asks for 65536
    // bytes, then for 34464.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min<std::uint64_t>(count, kBlock)));
    std::uint64_t copied = 0;
    while (copied < count) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - copied, block.size()));
        const std::size_t got = file.read_at(offset + copied, std::span<std::uint8_t>(block.data(), want));
        write(std::span<const std::uint8_t>(block.data(), got));
        copied += got;
        // A short read means the file has ended; the bytes it did give are already written and
        // counted.
        if (got < want) break;
    }
    return copied;
}

void MemoryOutput::write(std::span<const std::uint8_t> more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

void MemoryOutput::fill(std::uint8_t byte, std::uint64_t count) {
    bytes.insert(bytes.end(), static_cast<std::size_t>(count), byte);
}

void MemoryOutput::rewrite(std::uint64_t offset, std::span<const std::uint8_t> over) {
    // Comparing with the space left, instead of adding offset and size, keeps a huge offset from
    // wrapping past the check.
    if (offset > bytes.size() || over.size() > bytes.size() - offset)
        throw Error("rewrite beyond the end of the output in memory");
    std::copy(over.begin(), over.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

void FileOutput::open() {
    // An output that is already open is kept, so calling open() again loses nothing.
    if (!out_) out_.emplace(target_);
}

AtomicOutput& FileOutput::file() {
    open();
    return *out_;
}

void FileOutput::commit() {
    if (out_) out_->commit();
}

void FileOutput::write(std::span<const std::uint8_t> bytes) { file().write(bytes); }
void FileOutput::fill(std::uint8_t byte, std::uint64_t count) { file().fill(byte, count); }
void FileOutput::rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) { file().rewrite(offset, bytes); }
std::uint64_t FileOutput::copy(const InputFile& source, std::uint64_t offset, std::uint64_t count) {
    return source.copy_to(file(), offset, count);
}

}  // namespace qz
