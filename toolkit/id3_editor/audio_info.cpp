#include "toolkit/id3_editor/audio_info.h"

#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "common/input_file.h"
#include "toolkit/error.h"

namespace qz::id3_editor {
namespace {

constexpr std::size_t kReadBuffer = 1 << 16;

// The part of a file from `base` to its end, as the decoder's stream. The
// decoder asks for a few bytes at a time (a frame header, then its body), so
// reads are served from a buffer.
struct Window {
    const InputFile* file = nullptr;
    off_t base = 0;
    off_t size = 0;  // of the window
    off_t pos = 0;
    std::unique_ptr<std::uint8_t[]> buffer{new std::uint8_t[kReadBuffer]};
    off_t buffer_start = 0;  // window position of buffer[0]
    std::size_t buffered = 0;
};

ssize_t window_read(void* handle, void* buf, size_t count) {
    auto* w = static_cast<Window*>(handle);
    auto* out = static_cast<std::uint8_t*>(buf);
    std::size_t done = 0;
    while (done < count && w->pos < w->size) {
        if (w->pos < w->buffer_start || w->pos >= w->buffer_start + static_cast<off_t>(w->buffered)) {
            std::size_t got = 0;
            try {  // nothing may be thrown through the decoder
                got = w->file->read_at(static_cast<std::uint64_t>(w->base + w->pos), {w->buffer.get(), kReadBuffer});
            } catch (const InputError&) {
                return done > 0 ? static_cast<ssize_t>(done) : -1;
            }
            if (got == 0) break;
            w->buffer_start = w->pos;
            w->buffered = static_cast<std::size_t>(got);
        }
        std::size_t at = static_cast<std::size_t>(w->pos - w->buffer_start);
        std::size_t take = std::min(count - done, w->buffered - at);
        std::memcpy(out + done, w->buffer.get() + at, take);
        done += take;
        w->pos += static_cast<off_t>(take);
    }
    return static_cast<ssize_t>(done);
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
    void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};

// A decoder handle is large and cleared on creation; one per thread serves
// every file in turn (a directory of prompts is read one after another).
mpg123_handle* decoder() {
    thread_local std::unique_ptr<mpg123_handle, HandleDeleter> handle;
    if (!handle) {
        int err = MPG123_OK;
        handle.reset(mpg123_new(nullptr, &err));
        if (!handle) throw Error(std::string("audio reader unavailable: ") + mpg123_plain_strerror(err));
        mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
        if (mpg123_replace_reader_handle(handle.get(), window_read, window_seek, nullptr) != MPG123_OK)
            throw Error("audio reader unavailable: cannot set its reader");
    }
    return handle.get();
}

// Closes the stream on the shared handle, however the reading ends.
struct StreamCloser {
    void operator()(mpg123_handle* h) const { mpg123_close(h); }
};

// Bytes already read, as the file they came from (nothing copied).
class BytesOfFile : public InputFile {
public:
    BytesOfFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
        : InputFile(path.string()), bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        if (offset >= bytes_.size()) return 0;
        const std::size_t n = std::min<std::size_t>(out.size(), bytes_.size() - static_cast<std::size_t>(offset));
        std::memcpy(out.data(), bytes_.data() + offset, n);
        return n;
    }
    std::span<const std::uint8_t> contents() override { return bytes_; }

private:
    std::span<const std::uint8_t> bytes_;
};

[[noreturn]] void not_recognised(const std::filesystem::path& path) {
    throw Error("not an MP3 file the audio reader recognises: " + path.string());
}

}  // namespace

AudioInfo read_audio_info(const std::filesystem::path& path, std::uint64_t offset) {
    std::unique_ptr<InputFile> file;
    try {
        file = open_input_file(path);
    } catch (const InputError& e) {
        throw Error(e.what());
    }
    return read_audio_info(*file, offset);
}

AudioInfo read_audio_info(std::span<const std::uint8_t> stream, const std::filesystem::path& path) {
    return read_audio_info(BytesOfFile(path, stream), 0);
}

AudioInfo read_audio_info(const InputFile& file, std::uint64_t offset) {
    static const bool initialised = (mpg123_init(), true);
    (void)initialised;
    const std::filesystem::path path = utf8_path(file.path());

    Window window;
    window.file = &file;
    if (file.size() < offset) not_recognised(path);
    window.base = static_cast<off_t>(offset);
    window.size = static_cast<off_t>(file.size()) - window.base;

    std::unique_ptr<mpg123_handle, StreamCloser> h(decoder());
    if (mpg123_open_handle(h.get(), &window) != MPG123_OK) not_recognised(path);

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
