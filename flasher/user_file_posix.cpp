// POSIX side of the user-code file: stat, then open and read a regular file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "flasher/user_file.h"

namespace qz::flash {

namespace {

// stat() follows symbolic links, so a link is judged by what it points to.
FileContent::Kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileContent::Kind::regular;
    if (S_ISDIR(mode)) return FileContent::Kind::folder;
    return FileContent::Kind::other;
}

// Drops what was read before the error, so that part of a file can't pass for the whole. The kind
// stays as the caller set it.
FileContent failed(FileContent r, int error) {
    r.read_failed = true;
    r.error_words = std::strerror(error);
    r.bytes.clear();
    return r;
}

}  // namespace

FileContent read_file_content(const std::string& utf8_path, std::uint64_t limit) {
    FileContent r;
    struct stat st {};
    // Looking first means a folder or a pipe is told by its kind without being opened.
    if (::stat(utf8_path.c_str(), &st) != 0) {
        r.error_words = std::strerror(errno);
        return r;
    }
    r.kind = kind_of(st.st_mode);
    if (r.kind != FileContent::Kind::regular) return r;

    // Non-blocking, so that a pipe put in the file's place since stat() can't hold the open.
    const int fd = ::open(utf8_path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failed(std::move(r), errno);
    // Closes the descriptor on every return below. The returned value is built first, so close()
    // can't change the errno that failed() is given.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The path may name something else by now, so kind and size are taken again from the open
    // descriptor, the one that is read.
    if (::fstat(fd, &st) != 0) return failed(std::move(r), errno);
    r.kind = kind_of(st.st_mode);
    if (r.kind != FileContent::Kind::regular) return r;
    // A file of exactly `limit` bytes passes; one byte more is refused before anything is read.
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        r.over_limit = true;
        return r;
    }
    int error = 0;
    const bool read = read_to_end(r, static_cast<std::uint64_t>(st.st_size), limit,
                                  [fd, &error](std::uint8_t* to, std::size_t n) -> long long {
                                      // A signal can interrupt read() before any data came; that
                                      // is no failure, so the same read is tried again.
                                      for (;;) {
                                          const ssize_t got = ::read(fd, to, n);
                                          if (got >= 0) return got;
                                          if (errno != EINTR) {
                                              error = errno;
                                              return -1;
                                          }
                                      }
                                  });
    if (!read) return failed(std::move(r), error);
    return r;
}

}  // namespace qz::flash
