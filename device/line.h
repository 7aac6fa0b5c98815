#pragma once
// The line between host and device as a USB-serial adapter and a real cable
// make it: bytes to the host held by the adapter's latency timer and let go
// in bursts (one latency after each burst's first byte), bytes to the device carried in 1 ms USB frames, a random extra
// delay, bytes garbled or lost, and noise from the board when it comes out of
// reset or changes speed. Pure: it works on bytes and on times the caller
// gives (microseconds on any clock), and every random choice comes from
// generators seeded by one number, so a run can be replayed from its seed.
//
// Each kind of choice has its own generator, and the faults of a direction
// depend only on the position of a byte in that direction's stream: however
// the bytes are cut into pieces, the same bytes are garbled or lost.
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace qz::device {

struct LineOptions {
    std::int64_t latency_us = 0;  // a burst to the host leaves this long after its first byte (0: at once)
    std::int64_t jitter_us = 0;   // each burst late by a random 0..jitter
    double corrupt = 0;           // chance of each byte being garbled, each direction
    double drop = 0;              // chance of each byte being lost, each direction
    unsigned noise_at_reset = 0;  // noise bytes when the board comes out of reset (0: none, and no
                                  // noise at speed changes either)
    std::uint64_t seed = 1;
};

enum class Direction { to_host, to_device };

struct LineCounts {
    std::uint64_t garbled = 0;
    std::uint64_t lost = 0;
};

// The USB frame period of bytes to the device.
inline constexpr std::int64_t USB_FRAME_US = 1000;
// A false frame header claims a length in this range, so a receiver that
// believes it swallows the real frame behind it.
inline constexpr unsigned FALSE_HEADER_MIN_LENGTH = 64;
inline constexpr unsigned FALSE_HEADER_MAX_LENGTH = 1024;

class Line {
public:
    explicit Line(const LineOptions& options);

    const LineOptions& options() const { return options_; }
    bool faulty() const { return options_.corrupt > 0 || options_.drop > 0; }

    // The bytes as they come out at the far end: some garbled (changed to
    // another value), some lost.
    std::vector<std::uint8_t> carry(std::span<const std::uint8_t> bytes, Direction direction);

    // When bytes that reached the adapter at `at_us` are handed to the host.
    // The adapter holds them until its latency timer, started by the first
    // byte of a burst, runs out (the worst case of a real adapter's timer,
    // and so a full latency for every reply); bytes that come meanwhile join
    // the burst. A burst is late by its jitter, and never leaves before an
    // earlier one.
    std::int64_t to_host_release(std::int64_t at_us);
    // When bytes that the host wrote at `at_us` reach the device's side of the
    // adapter: at the start of the next USB frame.
    static std::int64_t to_device_arrival(std::int64_t at_us);

    // The board comes out of reset: noise_at_reset random bytes.
    std::vector<std::uint8_t> reset_noise();
    // A few garbled bytes as the line changes speed (none without
    // noise_at_reset).
    std::vector<std::uint8_t> speed_change_noise();
    // Random bytes ending in a false frame header: the two start bytes and a
    // length of FALSE_HEADER_MIN_LENGTH to FALSE_HEADER_MAX_LENGTH (16 bytes).
    std::vector<std::uint8_t> false_header();
    // `n` random bytes of a board that babbles: none of them is a frame's
    // first start byte, so they never form a frame.
    std::vector<std::uint8_t> babble(std::size_t n);

    const LineCounts& counts(Direction direction) const {
        return direction == Direction::to_host ? to_host_counts_ : to_device_counts_;
    }

private:
    double unit(std::mt19937_64& g);
    std::uint8_t noise_byte();

    LineOptions options_;
    std::mt19937_64 to_host_faults_, to_device_faults_, timing_, noise_;
    LineCounts to_host_counts_, to_device_counts_;
    bool burst_held_ = false;
    std::int64_t last_release_ = 0;  // when the last burst leaves
};

}  // namespace qz::device
