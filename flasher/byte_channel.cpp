/*
 * Reads drain the put-back bytes before asking the backend, whose loss of the port is latched for
 * later calls.
 */
#include "flasher/byte_channel.h"

#include <algorithm>
#include <cstring>

namespace qz::flash {

IoResult ByteChannel::read(std::uint8_t* buffer, std::size_t size) {
    if (lost_) return IoResult::lost(*lost_);
    if (!unread_.empty() && size > 0) {
        // A short store is not topped up from the line: with 3 bytes put back, a read of 10
        // returns 3.
        const std::size_t n = std::min(size, unread_.size());
        std::copy_n(unread_.begin(), n, buffer);
        unread_.erase(unread_.begin(), unread_.begin() + static_cast<std::ptrdiff_t>(n));
        return IoResult::data(n);
    }
    return latch(read_bytes(buffer, size));
}

void ByteChannel::unread(std::span<const std::uint8_t> bytes) {
    // Pieces put back separately must go in last piece first.
    unread_.insert(unread_.begin(), bytes.begin(), bytes.end());
}

std::string ByteChannel::error_words(int error) const { return std::strerror(error); }

std::string ByteChannel::error_line(int error) const {
    return "error:" + std::to_string(error) + " (" + error_words(error) + ")\n";
}

}  // namespace qz::flash
