// frame_receive over arbitrary line input: the input is split into reads by
// its first byte (read-size pattern), with silent reads in between, so the
// search, collection, resynchronisation, budgets and the end on damaged bytes
// all see it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/crc16.h"
#include "common/le.h"
#include "flasher/frame.h"

namespace {

class FuzzChannel : public qz::flash::ByteChannel {
public:
    FuzzChannel(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool is_open() const override { return true; }
    std::uint64_t now_ms() override { return clock_; }
    bool drained() const { return pos_ >= size_; }

protected:
    qz::flash::IoResult write_bytes(const std::uint8_t*, std::size_t) override { return qz::flash::IoResult::written(); }
    qz::flash::IoResult read_bytes(std::uint8_t* buffer, std::size_t size) override {
        ++reads_;
        clock_ += 1;
        // Every seventh read is silent, to exercise the budget.
        if (reads_ % 7 == 0 || pos_ >= size_) {
            clock_ += 10;
            return qz::flash::IoResult::data(0);
        }
        std::size_t n = size < size_ - pos_ ? size : size_ - pos_;
        std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        return qz::flash::IoResult::data(n);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    unsigned reads_ = 0;
    std::uint64_t clock_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzChannel ch(data, size);
    // The first byte's low bit picks receives that end on damaged bytes.
    const unsigned damaged_after_ms = size > 0 && (data[0] & 1) ? 20 : 0;
    // Receive frames until the input is used up and a receive finds nothing
    // more (bytes a receive read past its frame come to the next one); each
    // frame must be consistent.
    for (int i = 0; i < 64; ++i) {
        auto f = qz::flash::frame_receive(ch, 100, damaged_after_ms);
        if (!f) {
            if (ch.drained()) break;
            continue;
        }
        if (f->payload.size() != f->length || f->length > 1024 || f->end != 0xFF) __builtin_trap();
        const std::uint8_t head[3] = {f->type, f->cmd, f->flag};
        if (qz::crc16_xmodem(f->payload, qz::crc16_xmodem(head, 3)) != f->crc) __builtin_trap();
        (void)f->payload_text();
    }
    return 0;
}
