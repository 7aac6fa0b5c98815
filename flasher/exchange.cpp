#include "flasher/exchange.h"

namespace qz::flash {

std::uint64_t exchange_time_limit_ms(unsigned budget_ms, int retries) {
    return (static_cast<std::uint64_t>(retries) + 1) * budget_ms + 1000;
}

Received request_reply(ByteChannel& channel, Console& console, std::uint8_t cmd, std::span<const std::uint8_t> payload,
                       unsigned budget_ms, int retries, const std::function<FrameVerdict(const frame_t&)>& verdict) {
    const std::uint64_t limit = exchange_time_limit_ms(budget_ms, retries);
    std::uint64_t deadline = channel.now_ms() + limit;
    send_command(channel, console, cmd, payload);
    for (int sent_again = 0;;) {
        Received f = frame_receive(channel, budget_ms, DAMAGED_QUIET_MS, deadline);
        if (f) {
            const FrameVerdict v = verdict(*f);
            if (v == FrameVerdict::reply) {
                channel.line_health().record(ExchangeEnd::good);
                return f;
            }
            if (v == FrameVerdict::progress) deadline = channel.now_ms() + limit;
            if (channel.now_ms() < deadline) continue;
        }
        // A silent wait is no sign of the line: a device may leave a command
        // unanswered. Bytes that made no frame are.
        if (f.status == ReceiveStatus::damaged) channel.line_health().record(ExchangeEnd::damaged);
        // A line found too bad to go on with ends the exchange at once.
        const bool time_up = channel.now_ms() >= deadline || channel.line_health().too_bad();
        if (!f.line_up() || sent_again == retries || time_up)
            return Received{f.line_up() ? ReceiveStatus::timeout : f.status, {}};
        ++sent_again;
        send_command(channel, console, cmd, payload);
    }
}

std::function<FrameVerdict(const frame_t&)> reply_with(std::uint8_t cmd) {
    return [cmd](const frame_t& f) { return f.cmd == cmd ? FrameVerdict::reply : FrameVerdict::discard; };
}

}  // namespace qz::flash
