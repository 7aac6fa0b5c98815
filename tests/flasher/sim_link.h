#pragma once
// In-memory stand-ins for the serial port, with simulated time: every read
// that finds nothing advances the clock by 10 ms, so receive budgets run
// without real waiting.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "device/device.h"
#include "device/frame_stream.h"
#include "flasher/byte_channel.h"

namespace qz::test {

// Plays a fixed script: each entry is what one read returns (an empty entry
// is a silent read); after the script, every read is silent.
class ScriptedChannel : public flash::ByteChannel {
public:
    std::deque<std::vector<std::uint8_t>> script;
    std::vector<std::vector<std::uint8_t>> writes;
    std::vector<int> write_errors;  // error to report for each write, in order (0 or missing: success)
    std::optional<int> lost_after_script;  // once the script is used up, reads report the port lost
    bool open = true;
    unsigned reads = 0;
    unsigned empty_reads = 0;
    std::uint64_t clock_ms = 0;
    unsigned ms_per_byte_read = 0;  // simulated time taken by reads that bring bytes

    bool is_open() const override { return open; }
    std::uint64_t now_ms() override { return clock_ms; }

protected:
    flash::IoResult write_bytes(const std::uint8_t* data, std::size_t size) override {
        writes.emplace_back(data, data + size);
        std::size_t i = writes.size() - 1;
        int err = i < write_errors.size() ? write_errors[i] : 0;
        return err ? flash::IoResult::write_failed(err) : flash::IoResult::written();
    }
    flash::IoResult read_bytes(std::uint8_t* buffer, std::size_t size) override {
        ++reads;
        if (script.empty() && lost_after_script) return flash::IoResult::lost(*lost_after_script);
        if (script.empty() || script.front().empty()) {
            if (!script.empty()) script.pop_front();
            ++empty_reads;
            clock_ms += 10;
            return flash::IoResult::data(0);
        }
        std::vector<std::uint8_t>& next = script.front();
        std::size_t n = std::min(size, next.size());
        std::copy_n(next.begin(), n, buffer);
        next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(n));
        if (next.empty()) script.pop_front();
        clock_ms += ms_per_byte_read;
        return flash::IoResult::data(n);
    }
};

// A serial link wired to the simulated device. `filter` may rewrite what the
// device sends in answer to a frame (drop it, change it) to stage faults the
// device itself does not offer.
class DeviceLink : public flash::SerialLink {
public:
    using Filter = std::function<std::vector<std::uint8_t>(const device::Frame&, std::vector<std::uint8_t>)>;

    explicit DeviceLink(device::Device& dev) : device_(dev) {}

    Filter filter;
    bool fail_open = false;
    // Called before each frame reaches the device; may unplug it (unplug()).
    std::function<void(DeviceLink&, const device::Frame&)> before_frame;
    std::vector<std::uint32_t> opened_at;  // baud of each open
    std::vector<unsigned> pauses;
    std::vector<device::Frame> received;   // every frame the device got
    std::uint64_t clock_ms = 0;

    int open(std::uint32_t baud) override {
        if (fail_open) return 1;
        open_ = true;
        opened_at.push_back(baud);
        return 0;
    }
    void close() override { open_ = false; }
    void pause(unsigned ms) override {
        pauses.push_back(ms);
        clock_ms += ms;
    }
    bool is_open() const override { return open_; }
    std::uint64_t now_ms() override { return clock_ms; }

    // The device goes away: every later read and write reports the port lost.
    void unplug(int error = 5) { unplugged_ = error; }

    unsigned count_received(std::uint8_t cmd) const {
        unsigned n = 0;
        for (const auto& f : received) n += f.cmd == cmd;
        return n;
    }

protected:
    flash::IoResult write_bytes(const std::uint8_t* data, std::size_t size) override {
        if (unplugged_) return flash::IoResult::lost(*unplugged_);
        stream_.feed(std::span<const std::uint8_t>(data, size));
        while (std::optional<device::Frame> f = stream_.next()) {
            if (before_frame) before_frame(*this, *f);
            if (unplugged_) return flash::IoResult::lost(*unplugged_);
            received.push_back(*f);
            std::vector<std::uint8_t> out = device_.handle(*f).bytes;
            if (filter) out = filter(*f, std::move(out));
            pending_.insert(pending_.end(), out.begin(), out.end());
        }
        return flash::IoResult::written();
    }
    flash::IoResult read_bytes(std::uint8_t* buffer, std::size_t size) override {
        if (unplugged_) return flash::IoResult::lost(*unplugged_);
        if (pending_.empty()) {
            clock_ms += 10;
            return flash::IoResult::data(0);
        }
        std::size_t n = std::min(size, pending_.size());
        std::copy_n(pending_.begin(), n, buffer);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        return flash::IoResult::data(n);
    }

private:
    std::optional<int> unplugged_;
    device::Device& device_;
    device::FrameStream stream_;
    std::deque<std::uint8_t> pending_;
    bool open_ = false;
};

}  // namespace qz::test
