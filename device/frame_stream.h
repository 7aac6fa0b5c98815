#pragma once
// The device's receiver: takes the bytes arriving from the host in any
// pieces and yields whole, checked frames. Unlike the flasher's receiver it
// keeps bytes between frames and accepts the host's longest payload (1028).
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "device/protocol.h"

namespace qz::device {

struct Frame {
    std::uint8_t type = 0;
    std::uint8_t cmd = 0;
    std::uint8_t flag = 0;
    std::vector<std::uint8_t> payload;
};

class FrameStream {
public:
    explicit FrameStream(std::size_t max_payload = MAX_HOST_PAYLOAD) : max_payload_(max_payload) {}
    void feed(std::span<const std::uint8_t> bytes);
    // The next complete frame, if one is held.
    std::optional<Frame> next();
    // Bytes skipped so far because they did not start a valid frame.
    std::uint64_t rejected_bytes() const { return rejected_; }
    // Frames dropped for a bad CRC or end byte.
    std::uint64_t bad_frames() const { return bad_frames_; }
    // The bytes held begin a frame that is not whole yet.
    bool partial() const { return held_.size() >= 2 && held_[0] == 0xA5 && held_[1] == 0x0F; }
    // Forgets the bytes held: a frame cut short will never be completed.
    void discard() {
        rejected_ += held_.size();
        held_.clear();
    }

private:
    std::size_t max_payload_;
    std::vector<std::uint8_t> held_;
    std::uint64_t rejected_ = 0;
    std::uint64_t bad_frames_ = 0;
};

// The bytes of a frame as the device sends it.
std::vector<std::uint8_t> encode_frame(std::uint8_t type, std::uint8_t cmd, std::uint8_t flag,
                                       const std::vector<std::uint8_t>& payload);

}  // namespace qz::device
