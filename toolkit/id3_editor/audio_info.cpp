#include "toolkit/id3_editor/audio_info.h"

#include <fcntl.h>
#include <mpg123.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "toolkit/error.h"

namespace qz::id3_editor {
namespace {

// The bytes from where the new tag will end to the end of the file, as the
// decoder's stream.
struct Window {
    const std::uint8_t* data = nullptr;
    off_t size = 0;
    off_t pos = 0;
};

ssize_t window_read(void* handle, void* buf, size_t count) {
    auto* w = static_cast<Window*>(handle);
    if (w->pos >= w->size) return 0;
    const std::size_t take = std::min(count, static_cast<std::size_t>(w->size - w->pos));
    if (take > 0) std::memcpy(buf, w->data + w->pos, take);
    w->pos += static_cast<off_t>(take);
    return static_cast<ssize_t>(take);
}

off_t window_seek(void* handle, off_t offset, int whence) {
    auto* w = static_cast<Window*>(handle);
    off_t target;
    switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = w->pos + offset; break;
    case SEEK_END: target = w->size + offset; break;
    default: errno = EINVAL; return -1;
    }
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    w->pos = target;
    return target;
}

struct HandleDeleter {
    void operator()(mpg123_handle* h) const {
        mpg123_close(h);
        mpg123_delete(h);
    }
};

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

[[noreturn]] void not_recognised(const std::filesystem::path& path) {
    throw Error("not an MP3 file the audio reader recognises: " + path.string());
}

}  // namespace

AudioInfo read_audio_info(const std::filesystem::path& path, std::uint64_t offset) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Error("cannot open " + path.string() + ": " + std::strerror(errno));
    FdCloser closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) throw Error("cannot read " + path.string() + ": " + std::strerror(errno));
    if (static_cast<std::uint64_t>(st.st_size) < offset) not_recognised(path);
    std::vector<std::uint8_t> stream(static_cast<std::size_t>(st.st_size - static_cast<off_t>(offset)));
    std::size_t done = 0;
    while (done < stream.size()) {
        const ssize_t got = ::pread(fd, stream.data() + done, stream.size() - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw Error("cannot read " + path.string() + ": " + std::strerror(errno));
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    stream.resize(done);
    return read_audio_info(stream, path);
}

AudioInfo read_audio_info(std::span<const std::uint8_t> stream, const std::filesystem::path& path) {
    static const bool initialised = (mpg123_init(), true);
    (void)initialised;

    Window window{stream.data(), static_cast<off_t>(stream.size()), 0};
    int err = MPG123_OK;
    std::unique_ptr<mpg123_handle, HandleDeleter> h(mpg123_new(nullptr, &err));
    if (!h) throw Error(std::string("audio reader unavailable: ") + mpg123_plain_strerror(err));
    mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
    if (mpg123_replace_reader_handle(h.get(), window_read, window_seek, nullptr) != MPG123_OK ||
        mpg123_open_handle(h.get(), &window) != MPG123_OK)
        not_recognised(path);

    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(h.get(), &rate, &channels, &encoding) != MPG123_OK || rate <= 0) not_recognised(path);
    // A full scan makes the count exact (frame count, encoder delay and padding).
    if (mpg123_scan(h.get()) != MPG123_OK) not_recognised(path);
    off_t length = mpg123_length(h.get());
    if (length <= 0) not_recognised(path);
    return {rate, static_cast<std::uint64_t>(length)};
}

}  // namespace qz::id3_editor
