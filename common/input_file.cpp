#include "common/input_file.h"

#include "common/atomic_output.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qz {
namespace {

[[noreturn]] void fail(const std::string& message, const std::string& reason) { throw InputError(message, reason); }

class DiskFile final : public InputFile {
public:
    DiskFile(std::string path, int fd, std::uint64_t size) : InputFile(std::move(path)), fd_(fd), size_(size) {}
    ~DiskFile() override {
        if (map_) ::munmap(map_, static_cast<std::size_t>(size_));
        ::close(fd_);
    }

    std::uint64_t size() const override { return size_; }

    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        std::size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail("cannot read " + path() + ": " + std::strerror(errno), std::strerror(errno));
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

    std::span<const std::uint8_t> contents() override {
        if (size_ == 0) return {};
        if (map_) return {static_cast<const std::uint8_t*>(map_), static_cast<std::size_t>(size_)};
        if (copy_.empty()) {
            void* map = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_PRIVATE, fd_, 0);
            if (map != MAP_FAILED) {
                map_ = map;
                return contents();
            }
            // Not mappable (a pipe, some special files): read it instead.
            copy_.resize(static_cast<std::size_t>(size_));
            copy_.resize(read_at(0, copy_));
        }
        return copy_;
    }

    std::uint64_t copy_to(AtomicOutput& out, std::uint64_t offset, std::uint64_t count) const override {
        return out.copy_from(fd_, offset, count, path());
    }

private:
    int fd_;
    std::uint64_t size_;
    void* map_ = nullptr;
    std::vector<std::uint8_t> copy_;
};

class MemoryFile final : public InputFile {
public:
    MemoryFile(std::string path, std::vector<std::uint8_t> bytes) : InputFile(std::move(path)), bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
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
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min(count, kChunk)));
    std::uint64_t done = 0;
    while (done < count) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, chunk.size()));
        const std::size_t got = read_at(offset + done, std::span(chunk.data(), want));
        out.write(chunk.data(), got);
        done += got;
        if (got < want) break;  // the end of the file
    }
    return done;
}

std::unique_ptr<InputFile> open_input_file(const std::filesystem::path& path) {
    const std::string name = path.string();
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open " + name + ": " + std::strerror(errno), std::strerror(errno));
    struct stat st {};
    int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (err) {
        ::close(fd);
        fail("cannot open " + name + ": " + std::strerror(err), std::strerror(err));
    }
    return std::make_unique<DiskFile>(name, fd, static_cast<std::uint64_t>(st.st_size));
}

std::unique_ptr<InputFile> memory_input_file(std::string path, std::vector<std::uint8_t> bytes) {
    return std::make_unique<MemoryFile>(std::move(path), std::move(bytes));
}

std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path) {
    auto file = open_input_file(path);
    auto bytes = file->contents();
    return {bytes.begin(), bytes.end()};
}

}  // namespace qz
