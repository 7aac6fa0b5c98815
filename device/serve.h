#pragma once
// Serving the device state machine on a file descriptor (a pseudo-terminal's
// master side or a serial device), through a model of the line between it
// and the host: a simulated line speed, the adapter's latency and the line's
// faults (device/line.h), and the device's own busy times.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "device/device.h"
#include "device/line.h"

namespace qz::device {

// Noise ending in a false frame header just before the device's reply to the
// nth frame (1-based) with host command `cmd`.
struct FalseHeaderAt {
    std::uint8_t cmd = 0;
    unsigned nth = 1;
};

struct ServeOptions {
    bool simulate_line = false;     // 10 bit times per byte at the current speed
    bool exit_after_reset = false;  // stop once the device confirmed a reset
    bool follow_speed = false;      // set the line speed of a real serial device
    double time_limit_s = 0;        // stop after this long (0: no limit)
    LineOptions line;               // the adapter and the line's faults
    bool noise_false_header = false;  // every noise burst (reset, speed change) ends in a false frame header
    std::vector<FalseHeaderAt> false_headers;
    bool babble = false;            // send bytes that never form a frame, about as fast as 115200 baud
    bool babble_after_ready = false;  // answer the handshake and the ready check, then babble
    // A board on a station: taken off when the host has not checked it ready
    // this long after it was put in, or when the host starts over with a
    // handshake after checking it (it gave the board up). 0: never.
    double take_off_s = 0;
    // A board still on the line this long after it was put in is pulled: it
    // goes quiet, and is taken off once the host gives it up (a handshake),
    // at once if the host never checked it ready. 0: never.
    double longest_s = 0;
    std::FILE* log = stderr;        // protocol errors and transfer reports
    std::FILE* record = nullptr;    // one line per frame received, when set
};

enum class ServeEnd {
    signal,      // SIGINT, SIGTERM or SIGHUP
    reset,       // the device confirmed a reset (with exit_after_reset)
    time_limit,
    hang_up,     // the line went away (the far end of a serial device closed)
    vanished,    // the device was made to go away; the caller closes the line at once
    taken_off,   // see ServeOptions::take_off_s; the line stays up for the next board
};
const char* describe(ServeEnd end);

struct ServeResult {
    ServeEnd how = ServeEnd::signal;
    std::uint64_t frames = 0;     // frames received from the host
    bool engaged = false;         // the host got past the handshake: it checked the board ready
};

// Set by a signal handler to end serve() cleanly.
extern volatile std::sig_atomic_t stop_requested;

// Runs until one of the ends above.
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
