#pragma once
// A device for the upgrade fuzz target that answers with the input's bytes.
// The input is a script of steps, each taken when the flasher reads and no
// bytes of the step before are left; a step is one byte h (kind h & 3,
// argument a = h >> 2) and what follows it:
//   0  raw bytes: a + 1 bytes as they are
//   1  a reply frame to the last command the flasher sent: a length byte l,
//      then a * 256 + l payload bytes (the frame's CRC is made here)
//   2  any frame: type, cmd, flag, a length byte l, a * 256 + l payload bytes
//   3  a + 1 silent reads
// Framing the device's bytes here lets mutations reach past the CRC check
// into the protocol. Time is simulated: a silent read takes 10 ms, a read
// that brings bytes 1 ms, a pause its length. After the script the device
// is unplugged (the port is lost), or, with OPTION_SILENT_END, every read is
// silent, so that each receive runs out its budget.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "common/crc16.h"
#include "flasher/byte_channel.h"
#include "flasher/protocol.h"

namespace qz::fuzz {

// The first byte of the input chooses the run's options (bits below); the
// script starts after it.
inline constexpr std::uint8_t OPTION_TABLE_FROM = 1;   // an image's table stands by (--table-from)
inline constexpr std::uint8_t OPTION_READ_TABLE = 2;   // only read the table (--read-table)
inline constexpr std::uint8_t OPTION_QUIET_FIRST = 4;  // a station's slot: wait for a quiet line first
inline constexpr std::uint8_t OPTION_SILENT_END = 8;   // silence after the script instead of a lost port

// The user code and the agent are kept small so that a whole upgrade is quick;
// the protocol does not depend on their sizes.
inline constexpr std::size_t FUZZ_CODE_SIZE = 5000;
inline constexpr std::size_t FUZZ_AGENT_SIZE = 1500;

inline std::vector<std::uint8_t> frame_bytes(std::uint8_t type, std::uint8_t cmd, std::uint8_t flag,
                                             std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out = {flash::FRAME_MAGIC0, flash::FRAME_MAGIC1, static_cast<std::uint8_t>(payload.size()),
                                     static_cast<std::uint8_t>(payload.size() >> 8), type, cmd, flag};
    out.insert(out.end(), payload.begin(), payload.end());
    const std::uint16_t crc = crc16_xmodem(payload, crc16_xmodem(out.data() + 4, 3));
    out.push_back(static_cast<std::uint8_t>(crc));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(flash::FRAME_END);
    return out;
}

class ScriptedDevice : public flash::SerialLink {
public:
    ScriptedDevice(std::span<const std::uint8_t> script, bool silent_end)
        : script_(script), silent_end_(silent_end) {}

    int open(std::uint32_t) override {
        open_ = true;
        return 0;
    }
    void close() override { open_ = false; }
    void pause(unsigned ms) override { clock_ += ms; }
    bool is_open() const override { return open_; }
    std::uint64_t now_ms() override { return clock_; }
    unsigned long reads() const { return reads_; }

protected:
    flash::IoResult write_bytes(const std::uint8_t* data, std::size_t size) override {
        // A frame's header goes in a write of its own: note its command.
        if (size >= flash::FRAME_HEADER_SIZE && data[0] == flash::FRAME_MAGIC0 && data[1] == flash::FRAME_MAGIC1)
            last_cmd_ = data[5];
        return flash::IoResult::written();
    }
    flash::IoResult read_bytes(std::uint8_t* buffer, std::size_t size) override {
        ++reads_;
        if (pos_ >= pending_.size() && silent_ == 0) {
            if (script_.empty() && !silent_end_) return flash::IoResult::lost(5);
            next_step();
        }
        if (silent_ > 0 || pos_ >= pending_.size()) {
            if (silent_ > 0) --silent_;
            clock_ += 10;
            return flash::IoResult::data(0);
        }
        const std::size_t n = std::min(size, pending_.size() - pos_);
        std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buffer);
        pos_ += n;
        clock_ += 1;
        return flash::IoResult::data(n);
    }

private:
    std::span<const std::uint8_t> take(std::size_t n) {
        n = std::min(n, script_.size());
        std::span<const std::uint8_t> out = script_.first(n);
        script_ = script_.subspan(n);
        return out;
    }
    std::uint8_t take_byte() { return script_.empty() ? 0 : take(1)[0]; }

    void next_step() {
        pending_.clear();
        pos_ = 0;
        if (script_.empty()) return;
        const std::uint8_t h = take_byte();
        const unsigned arg = h >> 2;
        switch (h & 3) {
        case 0: {
            std::span<const std::uint8_t> raw = take(arg + 1);
            pending_.assign(raw.begin(), raw.end());
            break;
        }
        case 1: {
            const std::size_t length = arg * 256u + take_byte();
            pending_ = frame_bytes(flash::FRAME_TYPE_REPLY, last_cmd_, 0, take(length));
            break;
        }
        case 2: {
            const std::uint8_t type = take_byte(), cmd = take_byte(), flag = take_byte();
            const std::size_t length = arg * 256u + take_byte();
            pending_ = frame_bytes(type, cmd, flag, take(length));
            break;
        }
        default:
            silent_ = arg + 1;
        }
    }

    std::span<const std::uint8_t> script_;
    bool silent_end_;
    std::vector<std::uint8_t> pending_;
    std::size_t pos_ = 0;
    unsigned silent_ = 0;
    std::uint8_t last_cmd_ = 0;
    bool open_ = false;
    std::uint64_t clock_ = 0;
    unsigned long reads_ = 0;
};

}  // namespace qz::fuzz
