/*
 * Walks the received bytes offset by offset and reports the first candidate that settles the
 * search. Nothing is remembered between calls: the caller passes the offset to go on from, and
 * line_quiet decides whether an incomplete candidate stops the walk or is stepped over.
 */
#include "flasher/frame_scan.h"

#include "common/crc16.h"
#include "common/le.h"
#include "flasher/protocol.h"

namespace qz::flash {

bool is_frame_start(std::span<const std::uint8_t> bytes, std::size_t max_payload) {
    return bytes.size() >= 4 && bytes[0] == FRAME_MAGIC0 && bytes[1] == FRAME_MAGIC1 &&
           le::get_u16(bytes.data() + 2) <= max_payload;
}

bool frame_is_good(std::span<const std::uint8_t> bytes, std::size_t length) {
    // Nothing is bounds-checked here: the caller must hold length + FRAME_OVERHEAD bytes, as
    // frame_scan_step makes sure before calling.
    const std::uint8_t* p = bytes.data();
    return p[FRAME_HEADER_SIZE + length + 2] == FRAME_END &&
           crc16_xmodem(p + 4, length + 3) == le::get_u16(p + FRAME_HEADER_SIZE + length);
}

ScanStep frame_scan_step(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t max_payload,
                         bool line_quiet) {
    ScanStep step;
    for (std::size_t p = from; p + 4 <= bytes.size(); ++p) {
        const std::span<const std::uint8_t> rest = bytes.subspan(p);
        if (!is_frame_start(rest, max_payload)) continue;
        const std::size_t length = le::get_u16(rest.data() + 2);
        if (rest.size() < length + FRAME_OVERHEAD) {
            if (!line_quiet) return ScanStep{ScanStep::Kind::pending, p, length, std::nullopt};
            if (!step.pending_start) step.pending_start = p;
            continue;
        }
        step.kind = frame_is_good(rest, length) ? ScanStep::Kind::frame : ScanStep::Kind::bad;
        step.start = p;
        step.length = length;
        return step;
    }
    // The kind is none here even when pending_start is set, so a caller has to look at both.
    return step;
}

}  // namespace qz::flash
