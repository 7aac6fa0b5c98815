/*
 * Models what a cable and a USB-serial adapter do to bytes and to their timing, without any input
 * or output of its own. Four generators derived from one seed feed the faults of each direction,
 * the jitter and the noise. The noise makers share one generator, so their order of calls is part
 * of what a seed replays. The same holds for to_host_release(), which also remembers the last
 * burst.
 */
#include "device/line.h"

#include <algorithm>

namespace qz::device {

namespace {
// Separate streams for each kind of choice, all from the one seed.
constexpr std::uint64_t kToHostStream = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kToDeviceStream = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kTimingStream = 0x165667B19E3779F9ull;
constexpr std::uint64_t kNoiseStream = 0x27D4EB2F165667C5ull;
constexpr std::uint8_t kMagic0 = 0xA5, kMagic1 = 0x0F;
constexpr std::size_t kFalseHeaderLead = 12;  // random bytes before the false header
}  // namespace

Line::Line(const LineOptions& options)
    : options_(options),
      to_host_faults_(options.seed ^ kToHostStream),
      to_device_faults_(options.seed ^ kToDeviceStream),
      timing_(options.seed ^ kTimingStream),
      noise_(options.seed ^ kNoiseStream) {}

// Keeps the top 53 bits and scales them by 2^-53, giving 0 up to but not including 1. A chance of
// 0 therefore never strikes and a chance of 1 always does.
double Line::unit(std::mt19937_64& g) { return static_cast<double>(g() >> 11) * (1.0 / 9007199254740992.0); }

std::vector<std::uint8_t> Line::carry(std::span<const std::uint8_t> bytes, Direction direction) {
    if (!faulty()) return {bytes.begin(), bytes.end()};
    std::mt19937_64& g = direction == Direction::to_host ? to_host_faults_ : to_device_faults_;
    LineCounts& counts = direction == Direction::to_host ? to_host_counts_ : to_device_counts_;
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) {
        // The same draws for every byte whatever happens, so that one fault
        // does not shift the choices made for the bytes after it.
        const double lose = unit(g);
        const double spoil = unit(g);
        const std::uint64_t garble = g();
        if (lose < options_.drop) {
            ++counts.lost;
            continue;
        }
        if (spoil < options_.corrupt) {
            ++counts.garbled;
            b ^= static_cast<std::uint8_t>(1 + garble % 255);  // never 0: the byte does change
        }
        out.push_back(b);
    }
    return out;
}

// With a latency of 16000 and no jitter, a byte at 1000 leaves at 17000, and one at 5000 joins it.
// A byte at exactly 17000 starts a new burst, which leaves at 33000.
std::int64_t Line::to_host_release(std::int64_t at_us) {
    if (options_.latency_us == 0 && options_.jitter_us == 0) return at_us;
    // Bytes that come while a burst is held go with it.
    if (burst_held_ && at_us < last_release_) return last_release_;
    std::int64_t release = at_us + options_.latency_us;
    if (options_.jitter_us > 0) release += static_cast<std::int64_t>(timing_() % (options_.jitter_us + 1));
    release = std::max(release, last_release_);
    burst_held_ = true;
    last_release_ = release;
    return release;
}

std::int64_t Line::to_device_arrival(std::int64_t at_us) {
    // Rounds up to the next whole frame, even from a boundary: 999 gives 1000, but 1000 gives
    // 2000.
    return (at_us / USB_FRAME_US + 1) * USB_FRAME_US;
}

std::uint8_t Line::noise_byte() { return static_cast<std::uint8_t>(noise_()); }

std::vector<std::uint8_t> Line::reset_noise() {
    std::vector<std::uint8_t> out(options_.noise_at_reset);
    for (std::uint8_t& b : out) b = noise_byte();
    return out;
}

std::vector<std::uint8_t> Line::speed_change_noise() {
    if (options_.noise_at_reset == 0) return {};
    // One to four bytes.
    std::vector<std::uint8_t> out(1 + noise_() % 4);
    for (std::uint8_t& b : out) b = noise_byte();
    return out;
}

std::vector<std::uint8_t> Line::false_header() {
    std::vector<std::uint8_t> out;
    while (out.size() < kFalseHeaderLead) {
        const std::uint8_t b = noise_byte();
        if (b != kMagic0) out.push_back(b);  // only the one false start at the end
    }
    const unsigned length =
        FALSE_HEADER_MIN_LENGTH + static_cast<unsigned>(noise_() % (FALSE_HEADER_MAX_LENGTH - FALSE_HEADER_MIN_LENGTH + 1));
    out.push_back(kMagic0);
    out.push_back(kMagic1);
    // Low byte first, as FrameStream reads it: a length of 300 goes out as 0x2C, 0x01.
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    return out;
}

std::vector<std::uint8_t> Line::babble(std::size_t n) {
    std::vector<std::uint8_t> out;
    out.reserve(n);
    while (out.size() < n) {
        const std::uint8_t b = noise_byte();
        if (b != kMagic0) out.push_back(b);
    }
    return out;
}

}  // namespace qz::device
