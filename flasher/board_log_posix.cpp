// The station's log on POSIX systems: O_APPEND, one write() per line, fsync().
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "flasher/board_log.h"

namespace qz::flash {

std::unique_ptr<BoardLog> BoardLog::open(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    // A pipe or a device would take lines it cannot keep (O_NONBLOCK: a pipe
    // with no reader is refused at once rather than waited on).
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return nullptr;
    }
    bool mid_line = false;
    if (st.st_size > 0) {
        const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char last = '\n';
        if (reader >= 0) {
            if (::pread(reader, &last, 1, st.st_size - 1) != 1) last = '\n';
            ::close(reader);
        }
        mid_line = last != '\n';
    }
    return std::unique_ptr<BoardLog>(new BoardLog(path, fd, mid_line));
}

BoardLog::~BoardLog() { ::close(static_cast<int>(handle_)); }

std::string BoardLog::write_and_sync(std::string_view text) {
    const int fd = static_cast<int>(handle_);
    ssize_t n;
    do n = ::write(fd, text.data(), text.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) return std::strerror(errno);
    // A short write (the disk filled up mid-line) leaves a cut line; the next
    // run starts on a line of its own.
    if (static_cast<std::size_t>(n) != text.size()) {
        ends_mid_line_ = true;
        return "No space left on device (the line was cut)";
    }
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::strerror(errno);
    return {};
}

std::string host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace qz::flash
