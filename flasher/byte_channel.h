#pragma once
// The byte channel the protocol code talks to, and the serial link that adds
// opening, closing and speed changes. The serial port, the unit tests' scripted
// device and anything else that carries bytes implement these.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "flasher/line_health.h"

namespace qz::flash {

// What one read or write of a channel came to.
enum class IoStatus {
    done,       // read: bytes arrived (count > 0); write: every byte written
    timeout,    // read: nothing arrived within the 10 ms read time-out
    failed,     // write: failed for a passing reason (error holds the system's number)
    port_lost,  // the device is gone (error holds the system's number)
};

struct IoResult {
    IoStatus status = IoStatus::timeout;
    std::size_t count = 0;  // bytes read
    int error = 0;

    static IoResult data(std::size_t n) { return {n > 0 ? IoStatus::done : IoStatus::timeout, n, 0}; }
    static IoResult written() { return {IoStatus::done, 0, 0}; }
    static IoResult write_failed(int error) { return {IoStatus::failed, 0, error}; }
    static IoResult lost(int error) { return {IoStatus::port_lost, 0, error}; }
};

class ByteChannel {
public:
    virtual ~ByteChannel() = default;
    virtual bool is_open() const = 0;

    // Writes all bytes. Once the port is lost nothing more is written.
    IoResult write(const std::uint8_t* data, std::size_t size) {
        if (lost_) return IoResult::lost(*lost_);
        return latch(write_bytes(data, size));
    }
    // Returns once `size` bytes have arrived or the 10 ms read time-out has
    // passed. Once the port is lost every read reports it at once. Bytes put
    // back with `unread` are served first, without a wait, up to `size` a read.
    IoResult read(std::uint8_t* buffer, std::size_t size);
    // Puts bytes taken from the line but not used back in front of the bytes
    // still to be read: a receive that read past the frame it returns keeps
    // what came behind that frame for the next receive.
    void unread(std::span<const std::uint8_t> bytes);
    // Forgets the bytes put back (after a speed change they are garbage).
    void drop_unread() { unread_.clear(); }
    // The system's error number that lost the port, if it is lost.
    std::optional<int> lost() const { return lost_; }

    // The system's words for an error number, and the "error:%d" line that
    // reports it.
    virtual std::string error_words(int error) const;
    virtual std::string error_line(int error) const;

    // A monotonic clock in milliseconds; simulated channels return simulated time.
    virtual std::uint64_t now_ms() {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    // Notes from the protocol code for whoever watches the line (a trace):
    // a receive gave up after its budget or on damaged bytes; an answer is
    // served again.
    virtual void note_receive_empty(unsigned budget_ms) { (void)budget_ms; }
    // A receive gave up on damaged bytes after the line was quiet for `quiet_ms`.
    virtual void note_receive_damaged(unsigned quiet_ms) { (void)quiet_ms; }
    virtual void note_resend(std::uint32_t offset, std::uint32_t count) { (void)offset, (void)count; }
    // How the exchanges on this channel fared; the protocol code records them.
    LineHealth& line_health() { return health_; }
    const LineHealth& line_health() const { return health_; }

    // A receive ended at its wall-clock bound after `ms` while bytes kept
    // coming (or its exchange's time was up).
    virtual void note_receive_cut(std::uint64_t ms) { (void)ms; }

protected:
    virtual IoResult write_bytes(const std::uint8_t* data, std::size_t size) = 0;
    virtual IoResult read_bytes(std::uint8_t* buffer, std::size_t size) = 0;
    // For a backend that finds the device gone outside a read or write.
    void mark_lost(int error) {
        if (!lost_) lost_ = error;
    }

private:
    IoResult latch(IoResult r) {
        if (r.status == IoStatus::port_lost) mark_lost(r.error);
        return r;
    }
    std::optional<int> lost_;
    // Bytes put back, in line order: the next read starts at the front.
    std::vector<std::uint8_t> unread_;
    LineHealth health_;
};

class SerialLink : public ByteChannel {
public:
    // Opens the port at `baud`: 0 on success, 1 when the port does not open
    // (after printing its "error:%d" line).
    virtual int open(std::uint32_t baud) = 0;
    // Closes the port when it is open.
    virtual void close() = 0;
    virtual void pause(unsigned milliseconds) = 0;

    // Puts the line at the new speed (the result is not examined). By
    // default the port is closed and opened again; a port that can change
    // speed while open (and so keeps its modem lines) does that instead.
    virtual void change_speed(std::uint32_t baud) {
        if (is_open()) close();
        if (lost()) return;
        (void)open(baud);
    }

    // Changes the speed and pauses. A lost port stays lost: it is not opened
    // again. Bytes put back were received at the old speed and are dropped.
    void reopen(std::uint32_t baud, unsigned pause_ms) {
        drop_unread();
        if (lost()) {
            if (is_open()) close();
            return;
        }
        change_speed(baud);
        if (lost()) return;
        pause(pause_ms);
    }
};

}  // namespace qz::flash
