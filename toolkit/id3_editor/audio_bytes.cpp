// Sample rate and count of an MP3 stream in memory: the decoder reads the
// bytes through its replaceable reader, so nothing is copied or written.
#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "toolkit/error.h"
#include "toolkit/id3_editor/audio_info.h"

namespace qz::id3_editor {
namespace {

// The reader's state: a view of the caller's bytes and the next position to read, which a seek may
// put past the end.
struct Memory {
    std::span<const std::uint8_t> bytes;
    off_t pos = 0;
};

ssize_t memory_read(void* handle, void* buf, size_t count) {
    auto* m = static_cast<Memory*>(handle);
    const auto size = static_cast<off_t>(m->bytes.size());
    // At or past the end nothing is taken, and the returned 0 signals end of file. Without that
    // test the difference could be negative and become a huge size. With 1000 bytes and the
    // position at 900, a request for 4096 gives 100.
    const std::size_t take = m->pos >= size ? 0 : std::min<std::size_t>(count, static_cast<std::size_t>(size - m->pos));
    if (take) std::memcpy(buf, m->bytes.data() + m->pos, take);
    m->pos += static_cast<off_t>(take);
    return static_cast<ssize_t>(take);
}

off_t memory_seek(void* handle, off_t offset, int whence) {
    auto* m = static_cast<Memory*>(handle);
    off_t target;
    switch (whence) {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = m->pos + offset; break;
        case SEEK_END: target = static_cast<off_t>(m->bytes.size()) + offset; break;
        default: errno = EINVAL; return -1;
    }
    // A failed seek leaves the position unchanged.
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    m->pos = target;
    return target;
}

struct HandleDeleter {
    void operator()(mpg123_handle* h) const {
        mpg123_close(h);
        mpg123_delete(h);
    }
};

}  // namespace

// The static makes the library's initialisation run once, even with several threads.
AudioInfo read_audio_info(std::span<const std::uint8_t> audio) {
    static const bool initialised = (mpg123_init(), true);
    (void)initialised;
    const Error not_mp3("no MP3 audio the reader recognises");
    if (audio.empty()) throw not_mp3;

    // Declared before the handle so that it is destroyed after it: the handle keeps a pointer to
    // it until closed.
    Memory memory{audio};
    int err = MPG123_OK;
    std::unique_ptr<mpg123_handle, HandleDeleter> h(mpg123_new(nullptr, &err));
    if (!h) throw Error(std::string("audio reader unavailable: ") + mpg123_plain_strerror(err));
    // With gapless decoding, the length leaves out the encoder's padding when the stream records
    // it.
    mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
    if (mpg123_replace_reader_handle(h.get(), memory_read, memory_seek, nullptr) != MPG123_OK ||
        mpg123_open_handle(h.get(), &memory) != MPG123_OK)
        throw not_mp3;
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(h.get(), &rate, &channels, &encoding) != MPG123_OK || rate <= 0) throw not_mp3;
    // Scanning goes through all the frames, so the length below is exact and not an estimate from
    // the first ones.
    if (mpg123_scan(h.get()) != MPG123_OK) throw not_mp3;
    const off_t length = mpg123_length(h.get());
    if (length <= 0) throw not_mp3;
    return {rate, static_cast<std::uint64_t>(length)};
}

}  // namespace qz::id3_editor
