#pragma once
// Timings on standard error: one line after each transfer (what, bytes,
// seconds, throughput) and, at the end, the run's time split into waiting for
// the reset, the agent, the partition table and the user code. Worked out
// from the frames on the line alone.
#include <cstdint>
#include <optional>
#include <string>

#include "flasher/console.h"
#include "flasher/line_monitor.h"

namespace qz::flash {

// Seconds of each phase of a run, as the closing timing line gives them.
struct PhaseSeconds {
    double reset_wait = 0;
    double agent = 0;
    double table = 0;
    double user_code = 0;
    double total = 0;
};

class TimingReport final : public LineObserver {
public:
    // `prefix` starts every line ("qzflash: "); `agent_length` and `code_length`
    // are the content lengths reported for those transfers. A report that is
    // not `shown` still keeps its figures.
    TimingReport(Console& out, std::string prefix, std::uint32_t agent_length, std::uint32_t code_length,
                 bool shown = true);
    void frame(double ms, Direction dir, const DecodedFrame& frame) override;
    // Prints the closing line; `ms` is the time since the link was made.
    void finish(double ms);

    // Seconds the user-code transfer took (announce to verified), when it ended well.
    std::optional<double> code_seconds() const { return code_seconds_; }
    std::uint32_t code_length() const { return code_length_; }
    // Each phase's seconds, once finished; a phase not reached has 0.
    PhaseSeconds phases() const;
    // Whether the device answered the handshake.
    bool device_answered() const { return phase_ != reset_wait; }

private:
    enum Phase { reset_wait, agent, table, user_code, phase_count };
    struct Transfer {
        std::uint32_t address = 0;
        double started = 0;
        int index = 0;  // 0 the agent, then the table or the user code
        bool verifying = false;
        std::uint8_t verify_cmd = 0;
    };

    Console& out_;
    std::string prefix_;
    std::uint32_t agent_length_;
    std::uint32_t code_length_;
    std::uint32_t announced_size_ = 0;  // of the transfer under way
    bool shown_;
    std::optional<Transfer> transfer_;
    int transfers_ = 0;
    double marks_[phase_count] = {};  // when each phase ended
    Phase phase_ = reset_wait;
    double last_handshake_reply_ = 0;
    std::optional<double> code_seconds_;
    double finished_ms_ = 0;
};

}  // namespace qz::flash
