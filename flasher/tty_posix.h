#pragma once
// The terminal calls the POSIX serial port makes, behind one interface: the
// real system in serial_posix.cpp, a stand-in terminal in the tests (which
// calls were made, and what the modem lines did).
#include <termios.h>

#include <cerrno>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qz::flash {

class TtySystem {
public:
    virtual ~TtySystem() = default;
    // A descriptor, or -errno.
    virtual int open(const std::string& path) = 0;
    virtual void close(int fd) = 0;
    virtual bool is_terminal(int fd) = 0;
    // 0 or an errno.
    virtual int set_exclusive(int fd, bool on) = 0;
    virtual int set_blocking(int fd) = 0;
    virtual int get_attr(int fd, termios& tio) = 0;
    virtual int set_attr(int fd, int when, const termios& tio) = 0;
    // Waits until what was written has left.
    virtual void drain(int fd) = 0;
    // The driver's low-latency flag; nothing when the driver has none (a pty).
    virtual std::optional<bool> low_latency(int fd) = 0;
    virtual bool set_low_latency(int fd, bool on) = 0;
    // A speed outside the termios table: 0 or an errno (ENOTSUP where the
    // system has no way); and the speed set, when the system tells it.
    virtual int set_any_speed(int fd, std::uint32_t baud) { (void)fd, (void)baud; return ENOTSUP; }
    virtual std::optional<std::uint32_t> any_speed(int fd) { (void)fd; return std::nullopt; }
};

// The operating system's terminal calls.
TtySystem& system_tty();

}  // namespace qz::flash
