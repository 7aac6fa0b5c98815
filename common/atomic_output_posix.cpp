// Whole-or-nothing output on POSIX systems: a temporary file beside the
// target, renamed over it.
#include "common/atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/replaced_files.h"

namespace qz {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int err) {
    throw OutputError(what + " " + path.string() + ": " + std::strerror(err));
}

mode_t default_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

AtomicOutput::AtomicOutput(const PathArg& target) : target_(target.path()) {
    std::filesystem::path dir = target_.parent_path();
    std::string name = target_.filename().string();
    std::string pattern = (dir.empty() ? std::string() : dir.string() + "/") + "." + name + ".tmpXXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    fd_ = ::mkstemp(buf.data());
    if (fd_ < 0) fail("cannot create", target_, errno);
    temp_ = buf.data();
    // Keep the permissions of the file being replaced; a new file gets the usual ones.
    struct stat st{};
    mode_t mode = (::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ? (st.st_mode & 07777) : default_mode();
    ::fchmod(fd_, mode);
}

void AtomicOutput::discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

void AtomicOutput::write_through(const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd_, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", target_, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

void AtomicOutput::write_through_at(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", target_, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

std::uint64_t AtomicOutput::copy_from(int fd, std::uint64_t offset, std::uint64_t count,
                                      const std::filesystem::path& source) {
    if (fd_ < 0) throw std::logic_error("write after commit");
    flush_buffer();
    // In the kernel first. A refusal (another file system, a file type it
    // can't copy from) or an error falls back to reading and writing, which
    // then reports an error with the file it concerns.
    std::uint64_t done = 0;
    bool at_end = false;
    while (done < count) {
        auto in = static_cast<off64_t>(offset + done);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, 1u << 30));
        const ssize_t n = ::copy_file_range(fd, &in, fd_, nullptr, want, 0);
        if (n < 0 && errno == EINTR) continue;
        // Bytes copied, then none: the end of the file. None at all may also
        // be a file the kernel can't copy from that says it is empty: it is read.
        at_end = n == 0 && done > 0;
        if (n <= 0) break;  // the end of the file, or fall back
        done += static_cast<std::uint64_t>(n);
    }
    written_ += done;
    if (done == count || at_end) return done;

    constexpr std::uint64_t kChunk = 1 << 20;
    const auto chunk_size = static_cast<std::size_t>(std::min(count - done, kChunk));
    std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[chunk_size]);
    while (done < count) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, chunk_size));
        const ssize_t n = ::pread(fd, chunk.get(), want, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot read", source, errno);
        if (n == 0) break;
        write(chunk.get(), static_cast<std::size_t>(n));
        done += static_cast<std::uint64_t>(n);
    }
    return done;
}

void AtomicOutput::commit() {
    if (fd_ < 0) throw std::logic_error("commit twice");
    flush_buffer();
    if (::close(fd_) != 0) {
        fd_ = -1;
        int err = errno;
        discard();
        fail("cannot write", target_, err);
    }
    fd_ = -1;
    // The file being replaced, held so that freeing it happens in the
    // background (nothing there yet: -1).
    const int replaced = ::open(target_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        int err = errno;
        if (replaced >= 0) ::close(replaced);
        discard();
        fail("cannot replace", target_, err);
    }
    release_replaced(replaced);
    temp_.clear();
    committed_ = true;
}

}  // namespace qz
