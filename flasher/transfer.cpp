/*
 * Puts one block of content into the device and has it verified. partition_update announces the
 * range, erases it for flash, runs the data phase and asks for verification, stopping at the first
 * stage that fails. In the data phase the device leads: partition_transfer answers each request
 * with a piece of the source, filled with 0xFF past its end. A CRC over the pieces served comes
 * back through `crc`. Flash sends that value with its verify request, while SRAM has its CRC
 * computed beforehand and sent in the announcement.
 */
#include "flasher/transfer.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "common/crc16.h"
#include "common/le.h"
#include "flasher/exchange.h"
#include "flasher/frame.h"
#include "flasher/messages.h"
#include "flasher/protocol.h"

namespace qz::flash {

std::size_t MemorySource::read_at(std::uint64_t offset, std::uint8_t* out, std::size_t size) {
    // Also keeps the subtraction below from wrapping when the offset lies past the end.
    if (offset >= bytes_.size()) return 0;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes_.size() - offset));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, out);
    return n;
}

const char* transfer_stage_name(UpdateResult result) {
    switch (result) {
        case UpdateResult::done: return "";
        case UpdateResult::not_announced: return "announcement";
        case UpdateResult::not_erased: return "erase";
        case UpdateResult::data_failed: return "data phase";
        case UpdateResult::not_verified: return "verification";
    }
    return "";
}

std::uint32_t rounded_size(std::uint32_t length) {
    // With a unit of 4096, 5000 becomes (5000 + 4095) / 4096 = 2 units, which is 8192.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(length) + ERASE_UNIT - 1) / ERASE_UNIT * ERASE_UNIT);
}

double transfer_progress(std::uint32_t offset, std::uint32_t length) {
    // Measured at the start of the piece against the rounded size: offset 4096 of 5000 bytes gives
    // 4096 / 8192, or 50. The closing 100 is printed when the device reports the data phase done.
    float quotient = static_cast<float>(offset) / static_cast<float>(rounded_size(length));
    return static_cast<double>(quotient) * 100;
}

std::uint16_t content_crc(ContentSource& source, std::uint32_t length, std::uint32_t padded_to) {
    std::vector<std::uint8_t> piece(ERASE_UNIT);
    std::uint16_t crc = 0;
    const std::uint64_t total = std::max(length, padded_to);
    for (std::uint64_t offset = 0; offset < total; offset += piece.size()) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), total - offset));
        // The part of this piece that lies inside the content. For length 5000 padded to 8192, the
        // second piece wants 4096 bytes, of which 904 are content and 3192 are fill.
        const std::size_t in_content =
            offset < length ? static_cast<std::size_t>(std::min<std::uint64_t>(want, length - offset)) : 0;
        const std::size_t got = in_content ? std::min(source.read_at(offset, piece.data(), in_content), in_content) : 0;
        // The buffer is reused, so the fill must start at `got`; otherwise bytes of the previous
        // piece would enter the CRC.
        std::fill(piece.begin() + static_cast<std::ptrdiff_t>(got), piece.begin() + static_cast<std::ptrdiff_t>(want),
                  0xFF);
        // Feeding the last result back in makes the pieces count as one continuous run of bytes.
        crc = crc16_xmodem(piece.data(), want, crc);
    }
    return crc;
}

namespace {

// The address and size that open the announcement, erase and flash verify payloads; callers append
// their own last field.
std::vector<std::uint8_t> range_payload(std::uint32_t address, std::uint32_t size) {
    std::vector<std::uint8_t> p;
    le::append_u32(p, address);
    le::append_u32(p, size);
    return p;
}

// The announcement is sent again on each empty wait, at most four times.
constexpr int REFRESH_RESENDS = 4;
// The last data answer is served again at most three times in a row.
constexpr int DATA_RESENDS = 3;

struct DataRequest {
    std::uint32_t offset;
    std::uint32_t count;
};

}  // namespace

DataResult partition_transfer(ByteChannel& channel, Console& console, ContentSource& source, std::uint32_t length,
                              std::uint16_t& crc, Received first) {
    int resends = 0;
    std::optional<DataRequest> last;
    // From each frame the device sends, its next one is due within the time
    // of a silent wait and its three resends, whatever else arrives.
    const std::uint64_t limit = exchange_time_limit_ms(BUDGET_LONG, DATA_RESENDS);
    std::uint64_t deadline = channel.now_ms() + limit;
    Received f = std::move(first);
    // `have` is true only for a first pass that starts with the caller's frame. Later passes,
    // including those after `continue`, receive a new one.
    for (bool have = f.has_value();; have = false) {
        std::optional<DataRequest> serve;
        bool repeat = false;
        // Once a request was served, damaged bytes and then a quiet line mean
        // the next request was lost: serve the last one again at once.
        if (!have) f = frame_receive(channel, BUDGET_LONG, last ? DAMAGED_QUIET_MS : 0, deadline);
        if (!f.line_up()) return DataResult::silent;
        LineHealth& health = channel.line_health();
        if (!f) {
            health.record(f.status == ReceiveStatus::damaged ? ExchangeEnd::damaged : ExchangeEnd::missing);
            if (health.too_bad()) return DataResult::silent;
            // Without an earlier request there is nothing to serve again, so a failed first
            // receive ends the phase at once.
            if (!last || resends == DATA_RESENDS || channel.now_ms() >= deadline) return DataResult::silent;
            ++resends;
            repeat = true;
            console.print("%s", MSG_RESEND);
            channel.note_resend(last->offset, last->count);
            serve = last;
        } else {
            // Any frame that arrives restarts both limits, so the resend count covers only
            // failures in a row.
            resends = 0;
            deadline = channel.now_ms() + limit;
            if (f->cmd == CMD_PROGRESS_TEXT) {
                console.print(MSG_ERASE_PROGRESS, f->payload_text().c_str());
                // A progress text needs no answer and leaves `last` as it was.
                continue;
            }
            if (f->cmd == CMD_DATA_DONE) {
                health.record(ExchangeEnd::good);
                console.print(MSG_WRITE_DONE_PROGRESS, 100.0);
                console.print("%s", MSG_WRITE_DONE);
                return DataResult::done;
            }
            // A data request carries offset and count; anything shorter is not one.
            if (f->cmd != CMD_DATA || f->payload.size() < 8) return DataResult::unexpected;
            serve = DataRequest{le::get_u32(f->payload.data()), le::get_u32(f->payload.data() + 4)};
            // A device that asks again for a piece whose answer it lost gets
            // the same piece, counted once.
            repeat = last && last->offset == serve->offset && last->count == serve->count;
            last = serve;
            // A piece asked for again: the answer to it was lost or damaged.
            health.record(repeat ? ExchangeEnd::damaged : ExchangeEnd::good);
            if (health.too_bad()) return DataResult::silent;
        }

        const std::uint32_t offset = serve->offset;
        // A request for offset 0 starts the CRC over, which also drops the announced value that
        // SRAM passes in.
        if (offset == 0) {
            console.print(MSG_WRITE_START, 0);
            crc = 0;
        }
        // The count comes from the device; the cap bounds both the allocation and the answer.
        const std::size_t count = std::min<std::size_t>(serve->count, FRAME_MAX_PAYLOAD);
        std::vector<std::uint8_t> answer;
        try {
            answer.resize(4 + count);
        } catch (const std::bad_alloc&) {
            return DataResult::no_memory;
        }
        // The answer carries its offset ahead of the data, hence the 4 extra bytes.
        le::put_u32(answer.data(), offset);
        std::uint8_t* data = answer.data() + 4;
        std::size_t supplied = 0;
        // Past the content nothing is read, the subtraction cannot wrap, and the piece is all
        // 0xFF. With length 5000, a request for 1024 bytes at 4096 gets 904 bytes of content and
        // 120 of fill.
        if (offset < length) {
            std::size_t in_content = static_cast<std::size_t>(std::min<std::uint64_t>(count, length - offset));
            supplied = std::min(source.read_at(offset, data, in_content), in_content);
        }
        std::fill(data + supplied, data + count, 0xFF);
        // A repeated piece is already in the CRC and must not be added twice. Offset 0 is the
        // exception: the CRC was just reset above, so a repeat of that piece has to be added
        // again. The CRC follows the order in which pieces are asked for.
        if (!(repeat && offset != 0)) crc = crc16_xmodem(data, count, crc);
        send_command(channel, console, CMD_DATA, answer);
        console.print(MSG_WRITE_PROGRESS, transfer_progress(offset, length));
    }
}

UpdateResult partition_update(ByteChannel& channel, Console& console, Target target, std::uint32_t address,
                              ContentSource& source, std::uint32_t length) {
    const std::uint32_t size = rounded_size(length);
    // Stays 0 for flash, whose CRC is known only after the data phase and goes out with the verify
    // request.
    std::uint16_t announced = 0;
    if (target == Target::flash) {
        console.print(MSG_REFRESH_FLASH, address, size);
    } else {
        console.print(MSG_REFRESH_SRAM, address);
        announced = content_crc(source, length, size);
    }

    std::vector<std::uint8_t> refresh = range_payload(address, size);
    le::append_u16(refresh, announced);
    if (!request_reply(channel, console, CMD_REFRESH, refresh, BUDGET_SHORT, REFRESH_RESENDS, reply_with(CMD_REFRESH)))
        return UpdateResult::not_announced;

    // A request or a progress text instead of the erase answer: the device
    // took the erase and its answer was lost.
    Received first;
    if (target == Target::flash) {
        std::vector<std::uint8_t> erase = range_payload(address, size);
        le::append_u32(erase, ERASE_UNIT);
        Received f = request_reply(channel, console, CMD_ERASE, erase, BUDGET_NORMAL, COMMAND_RETRIES,
                                   [](const frame_t& f) {
                                       return f.cmd == CMD_ERASE || f.cmd == CMD_DATA || f.cmd == CMD_PROGRESS_TEXT
                                                  ? FrameVerdict::reply
                                                  : FrameVerdict::discard;
                                   });
        if (!f) return UpdateResult::not_erased;
        // The frame that stood in for the erase answer may already be the first data request, so
        // it is handed on to the data phase instead of being dropped.
        if (f->cmd != CMD_ERASE) first = std::move(f);
    }

    // Passed by reference: the data phase leaves in it the CRC of what was served, 0xFF fill
    // included.
    std::uint16_t crc = announced;
    if (partition_transfer(channel, console, source, length, crc, std::move(first)) != DataResult::done)
        return UpdateResult::data_failed;

    if (address == 0x4000) console.print(MSG_VERIFY_CRC, crc);
    console.print(MSG_START_VERIFY, address, size);
    std::uint8_t verify_cmd = CMD_VERIFY_SRAM;
    // Stays empty for SRAM, where the device already has the range and the CRC from the
    // announcement.
    std::vector<std::uint8_t> verify;
    if (target == Target::flash) {
        verify_cmd = CMD_VERIFY_FLASH;
        verify = range_payload(address, size);
        le::append_u16(verify, crc);
    }
    Received f = request_reply(channel, console, verify_cmd, verify, BUDGET_LONG, COMMAND_RETRIES, reply_with(verify_cmd));
    // An answer alone is not success: its first payload byte must be 1. The empty check has to
    // come before that byte is read.
    if (!f || f->payload.empty() || f->payload[0] != 1) return UpdateResult::not_verified;
    console.print(MSG_VERIFY_OK, address);
    console.print(MSG_UPDATE_OK, address);
    return UpdateResult::done;
}

}  // namespace qz::flash
