#pragma once
// The byte channel the protocol code talks to, and the serial link that adds
// opening, closing and speed changes. The serial port, the unit tests' scripted
// device and anything else that carries bytes implement these.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace qz::flash {

class ByteChannel {
public:
    virtual ~ByteChannel() = default;
    virtual bool is_open() const = 0;
    // Writes all bytes; 0 on success, else the operating system's error number.
    virtual int write(const std::uint8_t* data, std::size_t size) = 0;
    // Returns once `size` bytes have arrived or the 10 ms read time-out has
    // passed, with the number of bytes stored (0 when nothing came or the read failed).
    virtual std::size_t read(std::uint8_t* buffer, std::size_t size) = 0;
    // A monotonic clock in milliseconds; simulated channels return simulated time.
    virtual std::uint64_t now_ms() {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    // Notes from the protocol code for whoever watches the line (a trace):
    // a receive gave up after its budget; an answer is served again.
    virtual void note_receive_empty(unsigned budget_ms) { (void)budget_ms; }
    virtual void note_resend(std::uint32_t offset, std::uint32_t count) { (void)offset, (void)count; }
};

class SerialLink : public ByteChannel {
public:
    // Opens the port at `baud`: 0 on success, 1 when the port does not open
    // (after printing "error:%d\n").
    virtual int open(std::uint32_t baud) = 0;
    // Closes the port when it is open.
    virtual void close() = 0;
    virtual void pause(unsigned milliseconds) = 0;

    // Closes, opens again at the new speed (result not examined) and pauses.
    void reopen(std::uint32_t baud, unsigned pause_ms) {
        if (is_open()) close();
        (void)open(baud);
        pause(pause_ms);
    }
};

}  // namespace qz::flash
