/*
 * Turns commands into wire bytes and picks good frames out of a noisy byte stream. Sending runs
 * from send_command through frame_build, which computes the CRC, to frame_send. Receiving fills
 * one buffer from the channel, lets frame_scan_step judge the bytes held, and sizes the next read
 * from its answer. The buffer moves into the returned frame, so the payload lives as long as that
 * frame does.
 */
#include "flasher/frame.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/crc16.h"
#include "common/le.h"
#include "flasher/frame_scan.h"
#include "flasher/interrupt.h"
#include "flasher/messages.h"
#include "flasher/protocol.h"

namespace qz::flash {

namespace {

constexpr unsigned kEmptyReadMs = 10;

// Chains the CRC: the result over the three head bytes seeds the pass over the payload. That
// equals the single pass over length + 3 bytes in frame_is_good.
std::uint16_t frame_crc(std::uint8_t type, std::uint8_t cmd, std::uint8_t flag, std::span<const std::uint8_t> payload) {
    const std::uint8_t head[3] = {type, cmd, flag};
    return crc16_xmodem(payload, crc16_xmodem(head, sizeof head));
}

void encode_header(const frame_t& f, std::uint8_t* out) {
    out[0] = FRAME_MAGIC0;
    out[1] = FRAME_MAGIC1;
    le::put_u16(out + 2, f.length);
    out[4] = f.type;
    out[5] = f.cmd;
    out[6] = f.flag;
}

void encode_trailer(const frame_t& f, std::uint8_t* out) {
    le::put_u16(out, f.crc);
    out[2] = f.end;
}

}  // namespace

std::string frame_t::payload_text() const {
    auto zero = std::find(payload.begin(), payload.end(), std::uint8_t{0});
    return std::string(payload.begin(), zero);
}

frame_t frame_build(std::uint8_t type, std::uint8_t cmd, std::uint8_t flag, const std::uint8_t* payload,
                    std::uint16_t length) {
    frame_t f;
    f.length = length;
    f.type = type;
    f.cmd = cmd;
    f.flag = flag;
    // With length 0 the pointer is not used, so it may be null.
    if (length > 0) f.payload = std::span<const std::uint8_t>(payload, length);
    f.crc = frame_crc(type, cmd, flag, f.payload);
    f.end = FRAME_END;
    return f;
}

std::vector<std::uint8_t> frame_encode(const frame_t& frame) {
    std::vector<std::uint8_t> out(FRAME_OVERHEAD + frame.payload.size());
    encode_header(frame, out.data());
    std::copy(frame.payload.begin(), frame.payload.end(), out.begin() + FRAME_HEADER_SIZE);
    encode_trailer(frame, out.data() + FRAME_HEADER_SIZE + frame.payload.size());
    return out;
}

void frame_send(ByteChannel& channel, Console& console, const frame_t& frame) {
    std::uint8_t header[FRAME_HEADER_SIZE];
    std::uint8_t trailer[FRAME_TRAILER_SIZE];
    encode_header(frame, header);
    encode_trailer(frame, trailer);
    const struct {
        const std::uint8_t* data;
        std::size_t size;
    } parts[3] = {{header, sizeof header}, {frame.payload.data(), frame.payload.size()}, {trailer, sizeof trailer}};
    for (const auto& part : parts) {
        if (!channel.is_open() || channel.lost()) return;
        IoResult r = channel.write(part.data, part.size);
        if (r.status == IoStatus::failed) console.print("%s", channel.error_line(r.error).c_str());
    }
}

void send_command(ByteChannel& channel, Console& console, std::uint8_t cmd, std::span<const std::uint8_t> payload) {
    const CommandInfo info = command(cmd);
    frame_send(channel, console,
               frame_build(info.type, cmd, info.flag, payload.data(), static_cast<std::uint16_t>(payload.size())));
}

std::uint64_t frame_receive_wall_limit_ms(unsigned budget_ms) {
    // A budget of 100 gives 1000, because 400 is below the floor; a budget of 500 gives 2000.
    return std::max<std::uint64_t>(4ull * budget_ms, 1000);
}

Received frame_receive(ByteChannel& channel, unsigned budget_ms, unsigned damaged_after_ms,
                       std::optional<std::uint64_t> deadline_ms) {
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[FRAME_RECEIVE_BUFFER]);
    // Received{} has the default status, timeout, so a failed allocation reaches the caller as a
    // plain time-out.
    if (!buffer) return Received{};
    std::uint8_t* buf = buffer.get();

    const std::uint64_t started = channel.now_ms();
    std::uint64_t wall_end = started + frame_receive_wall_limit_ms(budget_ms);
    if (deadline_ms) wall_end = std::min(wall_end, *deadline_ms);
    // Ends the receive at its wall-clock bound, telling whoever watches the line.
    auto cut = [&]() {
        channel.note_receive_cut(channel.now_ms() - started);
        return Received{};
    };
    std::size_t held = 0;
    // Four bytes, the two magic bytes and the length, are the least from which a frame start can
    // be recognised.
    std::size_t read_size = 4;
    unsigned waited = 0;
    // Bytes came in this receive (none of them a good frame yet), and when.
    bool bytes_came = false;
    unsigned waited_at_last_bytes = 0;

    for (;;) {
        // The read size never exceeds the room left: while searching at most
        // three bytes are held, while collecting at most L + 10 <= 1034.
        if (interrupt_requested()) return Received{ReceiveStatus::interrupted, std::nullopt};
        IoResult r = IoResult::data(0);
        // A lost port is still read, so that the read can report the loss. A port that is closed
        // but not lost counts as an empty read and runs down the budget.
        if (channel.is_open() || channel.lost()) r = channel.read(buf + held, read_size);
        if (r.status == IoStatus::port_lost) return Received{ReceiveStatus::port_lost, std::nullopt};
        // Capping the count keeps held within the room that read_size was computed for.
        const std::size_t got = std::min(r.count, read_size);
        const bool quiet = got == 0;
        if (quiet) {
            waited += kEmptyReadMs;
            // Time is counted in empty reads: with a budget of 100, the tenth brings waited to 100
            // and the eleventh ends the receive. Arriving bytes do not reset waited, so separate
            // gaps add up.
            if (waited > budget_ms) {
                channel.note_receive_empty(budget_ms);
                return Received{};
            }
            // If the last bytes came at waited 30 and damaged_after_ms is 100, this ends the
            // receive at 130. The budget is tested first, so a budget of 120 gives a time-out
            // there instead.
            if (damaged_after_ms > 0 && bytes_came && waited - waited_at_last_bytes >= damaged_after_ms) {
                channel.note_receive_damaged(waited - waited_at_last_bytes);
                return Received{ReceiveStatus::damaged, std::nullopt};
            }
            // Silence is already bounded by the budget, so only the caller's deadline is tested
            // here; wall_end is tested when bytes arrive.
            if (deadline_ms && channel.now_ms() >= *deadline_ms) return cut();
            // A quiet line only matters to a candidate still waiting for its rest.
            if (held < FRAME_OVERHEAD) continue;
        } else {
            held += got;
            bytes_came = true;
            waited_at_last_bytes = waited;
            if (channel.now_ms() >= wall_end) return cut();
        }

        const std::span<const std::uint8_t> bytes(buf, held);
        std::size_t from = 0;
        // Ends because from grows with each bad candidate, and a scan with fewer than four bytes
        // left finds none.
        for (;;) {
            const ScanStep step = frame_scan_step(bytes, from, FRAME_MAX_PAYLOAD, quiet);
            if (step.kind == ScanStep::Kind::bad) {
                from = step.start + 1;  // the false start's claimed length is not believed
                continue;
            }
            if (step.kind == ScanStep::Kind::frame) {
                const std::uint8_t* p = buf + step.start;
                frame_t f;
                f.length = static_cast<std::uint16_t>(step.length);
                f.type = p[4];
                f.cmd = p[5];
                f.flag = p[6];
                f.payload = std::span<const std::uint8_t>(p + FRAME_HEADER_SIZE, step.length);
                f.crc = le::get_u16(p + FRAME_HEADER_SIZE + step.length);
                f.end = p[FRAME_HEADER_SIZE + step.length + 2];
                // Bytes read past the frame (behind a false start that claimed
                // more) belong to what the device sent next.
                const std::size_t end = step.start + step.length + FRAME_OVERHEAD;
                if (end < held) channel.unread(bytes.subspan(end));
                // Moving the pointer leaves the bytes where they are, so the payload span into
                // them stays valid.
                f.buffer = std::move(buffer);
                return Received{ReceiveStatus::frame, std::move(f)};
            }
            // An incomplete candidate is kept after a quiet read too, since its remaining bytes
            // may still come.
            std::optional<std::size_t> candidate = step.pending_start;
            if (step.kind == ScanStep::Kind::pending) candidate = step.start;
            if (candidate) {
                // Collect the rest of the earliest candidate.
                std::memmove(buf, buf + *candidate, held - *candidate);
                held -= *candidate;
                // Asks for exactly the missing bytes: with A5 0F 05 00 held, the length is 5 and
                // the next read is 5 + 10 - 4 = 11 bytes.
                read_size = le::get_u16(buf + 2) + FRAME_OVERHEAD - held;
            } else {
                // No frame starts before the last three bytes; search on one byte at a time.
                const std::size_t keep = std::min<std::size_t>(held, 3);
                std::memmove(buf, buf + held - keep, keep);
                held = keep;
                read_size = 1;
            }
            break;
        }
    }
}

}  // namespace qz::flash
