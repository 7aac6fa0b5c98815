#pragma once
// One command and its reply, sent again while no reply comes: the commands
// that the device may receive twice without harm (ready checks, the speed
// request, the firmware version, the partition-info request, the
// announcement, the erase, the verification). The reset is sent once.
#include <cstdint>
#include <functional>
#include <span>

#include "flasher/byte_channel.h"
#include "flasher/console.h"
#include "flasher/frame.h"

namespace qz::flash {

// How many times a command is sent again after its first send, and how long
// the line must stay quiet after damaged bytes before that counts as a lost
// reply (well above the 16 ms that USB adapters may hold bytes back).
inline constexpr int COMMAND_RETRIES = 3;
// How long a USB adapter may hold bytes back (its latency timer, up to 16 ms,
// and the host's scheduling), with a wide margin.
inline constexpr unsigned LINE_LATENCY_ALLOWANCE_MS = 100;
inline constexpr unsigned DAMAGED_QUIET_MS = LINE_LATENCY_ALLOWANCE_MS;

// What a received frame means to the exchange.
enum class FrameVerdict {
    reply,     // the reply: the exchange ends with it
    discard,   // not for this exchange: wait on with a full budget
    progress,  // the device is at work (a progress text): wait on, the exchange's time starts afresh
};

// The longest an exchange with `retries` resends may take, whatever arrives:
// as long as it takes on a silent line, `retries` + 1 waits of `budget_ms`,
// and a second for the line's and the system's delays. Bytes that never make
// a frame, or frames for nobody, cannot keep it longer.
std::uint64_t exchange_time_limit_ms(unsigned budget_ms, int retries);

// Sends `cmd` with `payload` and receives with `budget_ms` until `verdict`
// calls a frame the reply. A wait that ends without one (silence for the
// budget, or damaged bytes and then a quiet line) sends the command again, up
// to `retries` times; the last such wait ends the exchange with nothing, and
// so does the exchange's time limit. A lost port or an interruption ends it
// at once. A reply and a damaged frame are recorded in the channel's line
// health; a line found too bad ends the exchange at once.
Received request_reply(ByteChannel& channel, Console& console, std::uint8_t cmd, std::span<const std::uint8_t> payload,
                       unsigned budget_ms, int retries, const std::function<FrameVerdict(const frame_t&)>& verdict);

// The usual verdict: a frame with command `cmd` is the reply, others are discarded.
std::function<FrameVerdict(const frame_t&)> reply_with(std::uint8_t cmd);

}  // namespace qz::flash
