// Input files on POSIX systems: read by offset, mapped where they can be;
// and the files of common/file_content.h.
#include "common/input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/atomic_output.h"
#include "common/file_content.h"

namespace qz {
namespace {

[[noreturn]] void fail(const std::string& message, const std::string& reason) { throw InputError(message, reason); }

// Owns the descriptor and, once contents() has made one, the mapping; both last until the
// destructor. read_at goes through the descriptor and doesn't need the mapping.
class DiskFile final : public InputFile {
public:
    DiskFile(std::string path, int fd, const struct stat& st)
        : InputFile(std::move(path)),
          fd_(fd),
          size_(static_cast<std::uint64_t>(st.st_size)),
          regular_(S_ISREG(st.st_mode)),
          identity_{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} {}
    ~DiskFile() override {
        // munmap needs the length given to mmap, which is why size_ stays as it was at opening.
        if (map_) ::munmap(map_, static_cast<std::size_t>(size_));
        ::close(fd_);
    }

    std::uint64_t size() const override { return size_; }
    bool sized() const override { return regular_; }

    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        std::size_t done = 0;
        // One read may bring fewer bytes than asked for, so this goes on until `out` is full or a
        // read returns 0. That keeps the promise that a short result means the end of the file.
        while (done < out.size()) {
            ssize_t n = read_some(offset + done, out.data() + done, out.size() - done);
            // A signal interrupted the call before it moved any bytes, so the same offset is tried
            // again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail("cannot read " + path() + ": " + std::strerror(errno), std::strerror(errno));
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

    std::span<const std::uint8_t> contents() override {
        // mmap refuses a length of 0.
        if (size_ == 0) return {};
        if (map_) return {static_cast<const std::uint8_t*>(map_), static_cast<std::size_t>(size_)};
        if (copy_.empty()) {
            void* map = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_PRIVATE, fd_, 0);
            if (map != MAP_FAILED) {
                map_ = map;
                // Recurses once at most: map_ is set now, so the second call returns from the test
                // above.
                return contents();
            }
            // Not mappable (a pipe, some special files): read it instead.
            copy_.resize(static_cast<std::size_t>(size_));
            // read_at may stop early, and the outer resize then trims the copy: with a size of 100
            // and 60 bytes read, 60 remain.
            copy_.resize(read_at(0, copy_));
        }
        return copy_;
    }

    void release_contents_pages() override {
        // The mapping stays valid, so spans handed out by contents() can still be used. Bytes held
        // in copy_ are left alone, as they could not be fetched again by touching them.
        if (map_) ::madvise(map_, static_cast<std::size_t>(size_), MADV_DONTNEED);
    }

    std::uint64_t copy_to(AtomicOutput& out, std::uint64_t offset, std::uint64_t count) const override {
        return out.copy_from(fd_, offset, count, path());
    }

    std::optional<FileIdentity> identity() const override { return identity_; }

private:
    // Reads at `at` by offset; a pipe has no offsets, so from the first one
    // on it is read in order, each byte once (an offset already passed fails).
    ssize_t read_some(std::uint64_t at, std::uint8_t* to, std::size_t n) const {
        if (!in_order_) {
            // pread leaves the descriptor's own position alone, so reads at different offsets
            // don't disturb one another. ESPIPE means the descriptor can't seek; in_order_
            // remembers that and later calls go straight to read().
            ssize_t got = ::pread(fd_, to, n, static_cast<off_t>(at));
            if (got >= 0 || errno != ESPIPE) return got;
            in_order_ = true;
        }
        // After 100 bytes have been consumed, a read at 100 goes on, while one at 0 or 200 fails
        // here. read_at turns the errno set here into an InputError.
        if (at != consumed_) {
            errno = ESPIPE;
            return -1;
        }
        ssize_t got = ::read(fd_, to, n);
        if (got > 0) consumed_ += static_cast<std::uint64_t>(got);
        return got;
    }

    int fd_;
    std::uint64_t size_;
    bool regular_;
    FileIdentity identity_;
    void* map_ = nullptr;
    std::vector<std::uint8_t> copy_;
    // Mutable because read_at is const, yet reading a pipe uses its bytes up.
    mutable bool in_order_ = false;
    mutable std::uint64_t consumed_ = 0;
};

}  // namespace

namespace {

std::unique_ptr<InputFile> open_disk_file(const std::filesystem::path& path, bool regular_only) {
    const std::string name = path.string();
    // Where only a regular file will do, a named pipe must not hold the open
    // until a writer comes, nor a terminal become this process's own.
    const int only_regular_flags = regular_only ? O_NONBLOCK | O_NOCTTY : 0;
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | only_regular_flags);
    if (fd < 0) fail("cannot open " + name + ": " + std::strerror(errno), std::strerror(errno));
    struct stat st {};
    // The error is kept in `err` because close() below may change errno.
    int err = ::fstat(fd, &st) != 0 ? errno : 0;
    // Stands before the directory test, so that a directory gives "not a regular file" when a
    // regular file is required and "Is a directory" otherwise.
    if (!err && regular_only && !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail("not a regular file: " + name, "not a regular file");
    }
    // Opening a directory read-only succeeds on POSIX systems, so it has to be turned away here.
    if (!err && S_ISDIR(st.st_mode)) err = EISDIR;
    // O_NONBLOCK was wanted for the open alone. It is cleared from the flags read back, which
    // leaves the others as they were.
    if (!err && regular_only && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) err = errno;
    if (err) {
        ::close(fd);
        fail("cannot open " + name + ": " + std::strerror(err), std::strerror(err));
    }
    return std::make_unique<DiskFile>(name, fd, st);
}

}  // namespace

std::unique_ptr<InputFile> open_input_file(const PathArg& path) { return open_disk_file(path, false); }

std::unique_ptr<InputFile> open_regular_input_file(const PathArg& path) {
    return open_disk_file(path, true);
}

// Uses stat(), which follows links, and the same device and inode pair that DiskFile records, so
// the result can be compared with identity() of an open file.
std::optional<FileIdentity> file_identity(const PathArg& path) {
    struct stat st {};
    if (::stat(path.path().c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

namespace {

FileContent::Kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileContent::Kind::regular;
    if (S_ISDIR(mode)) return FileContent::Kind::folder;
    return FileContent::Kind::other;
}

// Leaves `kind` as it is. The callers have set it to regular by then, and file_content_problem
// looks at read_failed for that kind alone.
FileContent read_failed(FileContent r, int error) {
    r.read_failed = true;
    r.error_words = std::strerror(error);
    r.bytes.clear();
    return r;
}

}  // namespace

// Looks at the path with stat() before opening it, then at the opened descriptor with fstat(),
// since the path may name something else by then. Results come back in the FileContent: `kind`
// first, then read_failed or over_limit, else the bytes.
FileContent read_file_content(const std::string& utf8_path, std::uint64_t limit) {
    FileContent r;
    struct stat st {};
    if (::stat(utf8_path.c_str(), &st) != 0) {
        r.error_words = std::strerror(errno);
        return r;
    }
    r.kind = kind_of(st.st_mode);
    if (r.kind != FileContent::Kind::regular) return r;

    // Non-blocking, so that a pipe put in the file's place since stat() can't hold the open.
    const int fd = ::open(utf8_path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return read_failed(std::move(r), errno);
    // Closes the descriptor on whichever return below is taken.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0) return read_failed(std::move(r), errno);
    r.kind = kind_of(st.st_mode);
    if (r.kind != FileContent::Kind::regular) return r;
    // Refuses a file already too big without reading it; one that grows past the limit later is
    // caught in read_to_end.
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        r.over_limit = true;
        return r;
    }
    // read_to_end reports just that a read failed, so the lambda leaves the reason here.
    int error = 0;
    const bool read = read_to_end(r, static_cast<std::uint64_t>(st.st_size), limit,
                                  [fd, &error](std::uint8_t* to, std::size_t n) -> long long {
                                      for (;;) {
                                          const ssize_t got = ::read(fd, to, n);
                                          // A return of 0 passes through as well and tells
                                          // read_to_end that the file has ended.
                                          if (got >= 0) return got;
                                          if (errno != EINTR) {
                                              error = errno;
                                              return -1;
                                          }
                                      }
                                  });
    if (!read) return read_failed(std::move(r), error);
    return r;
}

std::FILE* open_stdio_file(const std::string& utf8_path, const char* mode) { return std::fopen(utf8_path.c_str(), mode); }

}  // namespace qz
