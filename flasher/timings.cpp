/*
 * Follows the flasher's frames and measures each transfer and phase from their times in
 * milliseconds. An announcement opens a transfer, a verify command marks it as verifying, and the
 * reply to that command closes it. phase_ only moves forward, and marks_ keeps the time at which
 * each phase ended. finish() ends the current phase, so it has to come before phases().
 */
#include "flasher/timings.h"

#include "common/le.h"
#include "common/partition_table.h"
#include "flasher/protocol.h"

namespace qz::flash {

TimingReport::TimingReport(Console& out, std::string prefix, std::uint32_t agent_length, std::uint32_t code_length,
                           bool shown)
    : out_(out), prefix_(std::move(prefix)), agent_length_(agent_length), code_length_(code_length), shown_(shown) {}

void TimingReport::frame(double ms, Direction dir, const DecodedFrame& f) {
    if (!f.good) return;
    if (dir == Direction::received) {
        // Each reply replaces the one before, so the last one ahead of CMD_DEVICE_READY ends the
        // wait.
        if (phase_ == reset_wait && f.cmd == CMD_HANDSHAKE && f.type == FRAME_TYPE_REPLY) last_handshake_reply_ = ms;
        if (!transfer_ || !transfer_->verifying || f.cmd != transfer_->verify_cmd) return;
        const Transfer t = *transfer_;
        transfer_.reset();
        // The transfer is closed by now whatever the answer; unless its first byte is 1, no line
        // is printed and the phase stays.
        if (f.payload.empty() || f.payload[0] != 1) return;
        const double seconds = (ms - t.started) / 1000;
        std::uint32_t bytes = code_length_;
        std::string what;
        char address[16];
        std::snprintf(address, sizeof address, "0x%X", t.address);
        // The first transfer announced is taken as the agent's, whatever its address.
        if (t.index == 0) {
            what = "agent ";
            bytes = agent_length_;
            marks_[agent] = ms;
            phase_ = table;
        } else if (t.address == PARTITION_TABLE_FLASH_ADDRESS) {
            what = "partition table ";
            bytes = static_cast<std::uint32_t>(PARTITIONS_INFO_SIZE);
        } else if (code_length_ == 0) {
            // A whole image's or a partition file's: the size erased and written.
            what = "partition ";
            bytes = announced_size_;
        } else {
            what = "user code ";
            code_seconds_ = seconds;
        }
        // 102400 bytes in 0.8 s print as 128.0 kB/s; a time of zero prints 0.0 instead of dividing
        // by it.
        if (shown_)
            out_.print("%s%s%s: %u bytes in %.2f s (%.1f kB/s)\n", prefix_.c_str(), what.c_str(), address, bytes, seconds,
                   seconds > 0 ? bytes / seconds / 1000 : 0.0);
        return;
    }
    // The wait for the reset is over once the flasher goes on with the device
    // (an answer it does not take, from a board still on the line, does not count).
    if (phase_ == reset_wait && f.cmd == CMD_DEVICE_READY) {
        // With replies at 1200 and 1700 ms and this command at 1710, the wait is 1.70 s and the
        // last 10 ms belong to the agent.
        marks_[reset_wait] = last_handshake_reply_;
        phase_ = agent;
    }
    // Two 32-bit values are read, the address and then the size, hence at least 8 bytes.
    if (f.cmd == CMD_REFRESH && f.payload.size() >= 8) {
        const std::uint32_t address = le::get_u32(f.payload.data());
        // A repeated announcement (its answer was lost) continues the same transfer.
        if (transfer_ && !transfer_->verifying && transfer_->address == address) return;
        transfer_ = Transfer{address, ms, transfers_++, false, 0};
        announced_size_ = le::get_u32(f.payload.data() + 4);
        // The first announcement after the agent's that is not for the table ends the table phase;
        // the test of phase_ keeps later ones from moving the mark.
        if (transfer_->index > 0 && address != PARTITION_TABLE_FLASH_ADDRESS && phase_ == table) {
            marks_[table] = ms;
            phase_ = user_code;
        }
    } else if ((f.cmd == CMD_VERIFY_FLASH || f.cmd == CMD_VERIFY_SRAM) && transfer_) {
        transfer_->verifying = true;
        transfer_->verify_cmd = f.cmd;
    }
}

// Each phase lasts from the mark before it to its own, and phases not reached are left out. Marks
// of 1700, 2100, 2200 and 3000 ms give 1.70, 0.40, 0.10 and 0.80 s, in total 3.00 s.
void TimingReport::finish(double ms) {
    // In the order of the Phase enumerators, which index it.
    static constexpr const char* kNames[phase_count] = {"waiting for the reset", "agent", "table", "user code"};
    marks_[phase_] = ms;
    finished_ms_ = ms;
    std::string parts;
    double from = 0;
    for (int p = 0; p <= phase_; ++p) {
        char part[64];
        std::snprintf(part, sizeof part, "%s%s %.2f s", p ? ", " : "", kNames[p], (marks_[p] - from) / 1000);
        parts += part;
        from = marks_[p];
    }
    if (shown_) out_.print("%stotal %.2f s: %s\n", prefix_.c_str(), ms / 1000, parts.c_str());
}

}  // namespace qz::flash

namespace qz::flash {

PhaseSeconds TimingReport::phases() const {
    double seconds[phase_count] = {};
    double from = 0;
    for (int p = 0; p <= phase_; ++p) {
        seconds[p] = (marks_[p] - from) / 1000;
        from = marks_[p];
    }
    // The values are matched by position, so their order must follow the fields of PhaseSeconds.
    return {seconds[reset_wait], seconds[agent], seconds[table], seconds[user_code], finished_ms_ / 1000};
}

}  // namespace qz::flash
