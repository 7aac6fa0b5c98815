#pragma once
// Building, sending and receiving frames:
//   A5 0F | u16 length L | type | cmd | flag | L payload bytes | u16 crc | FF
// The CRC (CRC-16/XMODEM) covers type, cmd, flag and payload.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "flasher/byte_channel.h"
#include "flasher/console.h"

namespace qz::flash {

struct frame_t {
    std::uint16_t length = 0;
    std::uint8_t type = 0;
    std::uint8_t cmd = 0;
    std::uint8_t flag = 0;
    // Outgoing: the caller's bytes. Received: bytes inside `buffer`.
    std::span<const std::uint8_t> payload;
    std::uint16_t crc = 0;
    std::uint8_t end = 0;
    // A received frame owns the whole frame's bytes; empty for outgoing frames.
    std::unique_ptr<std::uint8_t[]> buffer;

    // The payload up to its first zero byte or its end, as shown for progress texts.
    std::string payload_text() const;
};

// How a receive ended.
enum class ReceiveStatus {
    frame,        // a good frame arrived
    timeout,      // the budget ran out (or only noise came for too long)
    damaged,      // bytes came that made no good frame, then the line fell quiet
    port_lost,    // the port reported the device gone
    interrupted,  // Ctrl-C or termination was asked for
};

// A receive's outcome; reads like an optional frame.
struct Received {
    ReceiveStatus status = ReceiveStatus::timeout;
    std::optional<frame_t> frame;

    bool has_value() const { return frame.has_value(); }
    explicit operator bool() const { return frame.has_value(); }
    frame_t* operator->() { return &*frame; }
    const frame_t* operator->() const { return &*frame; }
    frame_t& operator*() { return *frame; }
    // Whether the exchange may go on (a frame, a plain time-out or a damaged frame).
    bool line_up() const {
        return status == ReceiveStatus::frame || status == ReceiveStatus::timeout || status == ReceiveStatus::damaged;
    }
};

// The payload is referred to, not copied: keep it alive until the frame is sent.
frame_t frame_build(std::uint8_t type, std::uint8_t cmd, std::uint8_t flag, const std::uint8_t* payload,
                    std::uint16_t length);

// The frame's bytes on the wire.
std::vector<std::uint8_t> frame_encode(const frame_t& frame);

// Writes the frame in three writes (header, payload, CRC and end byte). Each
// write is skipped when the port is closed or lost; a write that fails for a
// passing reason prints its "error:%d" line and the next write goes ahead. A
// lost port is not reported here: the next receive ends with it.
void frame_send(ByteChannel& channel, Console& console, const frame_t& frame);

// Builds and sends `cmd` with the type and flag the protocol fixes for it.
void send_command(ByteChannel& channel, Console& console, std::uint8_t cmd,
                  std::span<const std::uint8_t> payload = {});

// Wall-clock bound of a receive while bytes keep arriving without forming a
// frame: four times the budget, at least one second.
std::uint64_t frame_receive_wall_limit_ms(unsigned budget_ms);

// Receives one frame, resynchronising on noise by the rule of frame_scan.h.
// Ends as a time-out once more than `budget_ms` of empty 10 ms reads have
// been counted, or when the wall-clock bound above passes while only noise
// arrives, or once the channel's clock reaches `deadline_ms` (the bound of
// the exchange the receive belongs to) whatever arrives; at once when the
// port is lost or an interruption is asked for.
// With `damaged_after_ms`, a receive in which bytes came that made no good
// frame ends as `damaged` once the line has been quiet that long after them.
// Bytes read past a returned frame are put back on the channel (`unread`), so
// the next receive starts with them.
Received frame_receive(ByteChannel& channel, unsigned budget_ms, unsigned damaged_after_ms = 0,
                       std::optional<std::uint64_t> deadline_ms = std::nullopt);

}  // namespace qz::flash
