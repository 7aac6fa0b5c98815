#pragma once
// Serving the device state machine on a file descriptor (a pseudo-terminal's
// master side or a serial device), with an optional simulated line speed.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include "device/device.h"

namespace qz::device {

struct ServeOptions {
    bool simulate_line = false;     // 10 bit times per byte at the current speed
    bool exit_after_reset = false;  // stop once the device confirmed a reset
    bool follow_speed = false;      // set the line speed of a real serial device
    double time_limit_s = 0;        // stop after this long (0: no limit)
    std::FILE* log = stderr;        // protocol errors and transfer reports
    std::FILE* record = nullptr;    // one line per frame received, when set
};

struct ServeResult {
    std::string how;              // "signal", "reset", "time limit", "hang-up"
    std::uint64_t frames = 0;     // frames received from the host
};

// Set by a signal handler to end serve() cleanly.
extern volatile std::sig_atomic_t stop_requested;

// Runs until stopped; returns how it ended ("signal", "reset", "time limit", "hang-up",
// "vanished": the device was made to go away, and the caller closes the line at once)
// and how many frames came.
ServeResult serve(int fd, Device& device, const ServeOptions& options);

// A pseudo-terminal: the master side for serve(), and the slave's path for the
// host. The slave is held open so the line stays up between the host's opens.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string slave_path;
};
// Throws std::runtime_error on failure.
Pty open_pty();
// Opens and configures (raw 8N1) a serial device; throws on failure.
int open_serial_device(const std::string& path);

}  // namespace qz::device
