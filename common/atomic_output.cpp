/*
 * Collects appended bytes in one 256 KiB buffer and hands them to write_through when it is full,
 * while large blocks bypass it. written_ counts bytes as they are accepted, so between calls it is
 * ahead of the file by used_, and code that goes to the file directly must flush first. Once
 * commit() has made fd_ negative, write, fill and rewrite throw.
 */
#include "common/atomic_output.h"

#include <cstring>
#include <stdexcept>

namespace qz {
namespace {

constexpr std::size_t kBufferSize = 1 << 18;

}  // namespace

AtomicOutput::~AtomicOutput() {
    if (!committed_) discard();
}

void AtomicOutput::flush_buffer() {
    write_through(buffer_.get(), used_);
    used_ = 0;
}

void AtomicOutput::write(const void* data, std::size_t size) {
    if (fd_ < 0) throw std::logic_error("write after commit");
    const auto* p = static_cast<const std::uint8_t*>(data);
    written_ += size;
    // A block as large as half the buffer gains nothing from a copy into it.
    if (size >= kBufferSize / 2) {
        // Bytes still in the buffer came earlier, so they must reach the file before this block
        // does.
        flush_buffer();
        write_through(p, size);
        return;
    }
    if (!buffer_) buffer_.reset(new std::uint8_t[kBufferSize]);  // not zeroed: only written parts are used
    while (size > 0) {
        std::size_t room = kBufferSize - used_;
        std::size_t take = size < room ? size : room;
        std::memcpy(buffer_.get() + used_, p, take);
        used_ += take;
        p += take;
        size -= take;
        if (used_ == kBufferSize) flush_buffer();
    }
}

void AtomicOutput::rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) throw std::logic_error("write after commit");
    // Subtracting avoids the overflow that offset + size could have: with 100 bytes written,
    // offset 90 leaves room for 10.
    if (offset > written_ || bytes.size() > written_ - offset) throw std::logic_error("rewrite past the end");
    // The range may still sit in the buffer; it has to be in the file first for the new bytes to
    // land on top.
    flush_buffer();
    write_through_at(offset, bytes.data(), bytes.size());
}

void AtomicOutput::fill(std::uint8_t byte, std::uint64_t count) {
    if (fd_ < 0) throw std::logic_error("write after commit");
    written_ += count;
    if (!buffer_) buffer_.reset(new std::uint8_t[kBufferSize]);
    while (count > 0) {
        std::size_t room = kBufferSize - used_;
        std::size_t take = count < room ? static_cast<std::size_t>(count) : room;
        std::memset(buffer_.get() + used_, byte, take);
        used_ += take;
        count -= take;
        if (used_ == kBufferSize) flush_buffer();
    }
}

void write_file_atomically(const PathArg& target, std::span<const std::uint8_t> bytes) {
    AtomicOutput out(target);
    out.write(bytes);
    out.commit();
}

}  // namespace qz
