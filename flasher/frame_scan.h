#pragma once
// Finding frames in bytes received so far. One rule for the flasher's
// receiver and for the line monitor:
//   - a frame start is A5 0F followed by a length of at most the limit;
//   - a complete candidate whose CRC or end byte is wrong is passed over, and
//     the search goes on at the byte after its start, within the bytes held;
//   - an incomplete candidate is waited for while bytes keep coming; once the
//     line is quiet it no longer hides a good frame that lies after it (its
//     length was noise: the real frame behind it is not swallowed).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qz::flash {

struct ScanStep {
    enum class Kind {
        none,     // no candidate from `from` on
        frame,    // a good frame at `start`
        bad,      // a complete candidate at `start` that fails its CRC or end byte
        pending,  // an incomplete candidate at `start` (only when the line is not quiet)
    };
    Kind kind = Kind::none;
    std::size_t start = 0;
    std::size_t length = 0;  // the candidate's payload length
    // Quiet line, no good frame found: the earliest incomplete candidate passed over.
    std::optional<std::size_t> pending_start;
};

// Whether `bytes` begin with a frame start (A5 0F and a length of at most `max_payload`).
bool is_frame_start(std::span<const std::uint8_t> bytes, std::size_t max_payload);

// Whether the complete frame at the front of `bytes` (payload length `length`)
// has the right CRC and end byte.
bool frame_is_good(std::span<const std::uint8_t> bytes, std::size_t length);

// The next event in `bytes` from offset `from` on: the first candidate that is
// complete (good or bad) or, unless `line_quiet`, incomplete.
ScanStep frame_scan_step(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t max_payload,
                         bool line_quiet);

}  // namespace qz::flash
