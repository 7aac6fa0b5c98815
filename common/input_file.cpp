/*
 * Gives input files what needs no system calls: a file held in memory, the chunked copy that
 * serves when a file has no faster way, and a whole read into a vector.
 */
#include "common/input_file.h"

#include "common/atomic_output.h"

#include <algorithm>

namespace qz {
namespace {

class MemoryFile final : public InputFile {
public:
    MemoryFile(std::string path, std::vector<std::uint8_t> bytes) : InputFile(std::move(path)), bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool sized() const override { return true; }
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        // Also keeps the subtraction below from wrapping round when the offset lies past the end.
        if (offset >= bytes_.size()) return 0;
        std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
        return n;
    }
    std::span<const std::uint8_t> contents() override { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::uint64_t InputFile::copy_to(AtomicOutput& out, std::uint64_t offset, std::uint64_t count) const {
    constexpr std::uint64_t kChunk = 1 << 20;
    // A count of 2.5 MiB goes out as 1, 1 and 0.5 MiB; a count of 0 leaves the buffer empty and
    // the loop unentered.
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min(count, kChunk)));
    std::uint64_t done = 0;
    while (done < count) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, chunk.size()));
        const std::size_t got = read_at(offset + done, std::span(chunk.data(), want));
        out.write(chunk.data(), got);
        done += got;
        // read_at returns less than asked for at the end of the file, so a short read needs no
        // further call to confirm it.
        if (got < want) break;  // the end of the file
    }
    return done;
}

std::unique_ptr<InputFile> memory_input_file(std::string path, std::vector<std::uint8_t> bytes) {
    return std::make_unique<MemoryFile>(std::move(path), std::move(bytes));
}

std::vector<std::uint8_t> read_whole_file(const PathArg& path) {
    auto file = open_input_file(path);
    auto bytes = file->contents();
    // The span belongs to `file`, which is destroyed on return, so the bytes are copied out.
    return {bytes.begin(), bytes.end()};
}

}  // namespace qz
