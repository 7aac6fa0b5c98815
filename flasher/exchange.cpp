#include "flasher/exchange.h"

namespace qz::flash {

Received request_reply(ByteChannel& channel, Console& console, std::uint8_t cmd, std::span<const std::uint8_t> payload,
                       unsigned budget_ms, int retries, const std::function<FrameVerdict(const frame_t&)>& verdict) {
    send_command(channel, console, cmd, payload);
    for (int sent_again = 0;;) {
        Received f = frame_receive(channel, budget_ms, DAMAGED_QUIET_MS);
        if (f) {
            if (verdict(*f) == FrameVerdict::reply) return f;
            continue;
        }
        if (!f.line_up() || sent_again == retries) return Received{f.line_up() ? ReceiveStatus::timeout : f.status, {}};
        ++sent_again;
        send_command(channel, console, cmd, payload);
    }
}

std::function<FrameVerdict(const frame_t&)> reply_with(std::uint8_t cmd) {
    return [cmd](const frame_t& f) { return f.cmd == cmd ? FrameVerdict::reply : FrameVerdict::discard; };
}

}  // namespace qz::flash
