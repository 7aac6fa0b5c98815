#include "device/serve.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>

namespace qz::device {

volatile std::sig_atomic_t stop_requested = 0;

namespace {

using Clock = std::chrono::steady_clock;

void make_raw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &tio);
}

void set_speed(int fd, std::uint32_t baud) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return;
    // A real serial device follows the standard speeds the agent may agree to.
    speed_t speed = B115200;
    switch (baud) {
        case 230400: speed = B230400; break;
        case 460800: speed = B460800; break;
        case 921600: speed = B921600; break;
        case 1000000: speed = B1000000; break;
        case 1500000: speed = B1500000; break;
        case 2000000: speed = B2000000; break;
        case 3000000: speed = B3000000; break;
        default: break;
    }
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    ::tcdrain(fd);  // the reply goes out at the old speed
    ::tcsetattr(fd, TCSANOW, &tio);
}

// Microseconds since `origin`: the line model's time.
std::int64_t micros_since(Clock::time_point origin) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin).count();
}

// One byte's time on the wire (10 bits) in microseconds, as a fraction.
double byte_time_us(std::uint32_t baud) { return 10e6 / baud; }

// A frame cut short (a byte lost on the way) is given up after this long
// without a byte, as a UART driver's idle-line detection would.
constexpr std::int64_t kStallUs = 100'000;
// How long the host has to read the reset confirmation before the line goes.
constexpr std::int64_t kAfterResetUs = 300'000;
// The longest sleep of the loop when nothing is due.
constexpr std::int64_t kIdleUs = 50'000;
// A babbling board sends this many bytes at a time, this often: about the
// pace of 115200 baud.
constexpr std::size_t kBabbleBytes = 32;
constexpr std::int64_t kBabbleEveryUs = 3'000;

// Bytes on their way, and when they are due at the far end.
struct Chunk {
    std::int64_t due = 0;
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint32_t> baud_after;  // to the host: the line's speed once they are out
    bool reset = false;                       // to the host: the device's reset confirmation
};

class Server {
public:
    Server(int fd, Device& device, const ServeOptions& options)
        : fd_(fd), device_(device), options_(options), line_(options.line), origin_(Clock::now()) {
        timed_ = options.simulate_line || options.line.latency_us > 0 || options.line.jitter_us > 0;
    }

    ServeEnd run() {
        for (;;) {
            if (stop_requested) return reset_sent_ ? ServeEnd::reset : ServeEnd::signal;
            std::int64_t now = micros_since(origin_);
            if (options_.time_limit_s > 0 && now > static_cast<std::int64_t>(options_.time_limit_s * 1e6))
                return ServeEnd::time_limit;
            if (!engaged_ && options_.take_off_s > 0 && now >= take_off_us()) return ServeEnd::taken_off;
            if (options_.longest_s > 0 && !pulled_ && now >= longest_us()) {
                if (!engaged_) return ServeEnd::taken_off;
                pulled_ = true;  // the host still holds it: it goes quiet until the host gives it up
                babbling_ = false;
            }
            babble(now);

            const bool leaving = reset_sent_ && options_.exit_after_reset;
            while (!leaving && !to_device_.empty() && to_device_.front().due <= now) {
                Chunk c = std::move(to_device_.front());
                to_device_.pop_front();
                last_rx_ = c.due;
                stream_.feed(c.bytes);
                if (!take_frames(std::max(c.due, device_free_))) return end_;
            }
            watch_agent(now);
            if (!send_due(now)) return gone();
            if (reset_sent_ && options_.exit_after_reset && now >= *reset_sent_ + kAfterResetUs)
                return ServeEnd::reset;

            // Sleep until something is due, or bytes come, or the line can take more.
            std::int64_t next = now + kIdleUs;
            if (!to_device_.empty()) next = std::min(next, to_device_.front().due);
            if (!to_host_.empty() && !write_blocked_) next = std::min(next, to_host_.front().due);
            if (stream_.partial()) next = std::min(next, last_rx_ + kStallUs);
            if (device_.awaiting_answer()) next = std::min(next, last_activity_ + re_ask_us());
            if (reset_sent_ && options_.exit_after_reset) next = std::min(next, *reset_sent_ + kAfterResetUs);
            if (babbling_) next = std::min(next, next_babble_);
            if (!engaged_ && options_.take_off_s > 0) next = std::min(next, take_off_us());
            if (!pulled_ && options_.longest_s > 0) next = std::min(next, longest_us());
            const std::int64_t wait = std::max<std::int64_t>(next - now, 0);
            // Once it has confirmed its reset, the device leaves what comes next to the
            // next one on the line.
            pollfd p{fd_, static_cast<short>((leaving ? 0 : POLLIN) | (write_blocked_ ? POLLOUT : 0)), 0};
            timespec ts{static_cast<time_t>(wait / 1'000'000), static_cast<long>(wait % 1'000'000) * 1000};
            const int ready = ::ppoll(&p, 1, &ts, nullptr);
            if (ready <= 0) continue;
            if (p.revents & POLLOUT) write_blocked_ = false;
            if (p.revents & POLLIN) {
                if (!read_available()) return gone();
            } else if (p.revents & (POLLHUP | POLLERR)) {
                return gone();  // the far end is gone: waiting would only spin
            }
        }
    }

    std::uint64_t frames() const { return frames_; }
    bool engaged() const { return engaged_; }

private:
    std::int64_t take_off_us() const { return static_cast<std::int64_t>(options_.take_off_s * 1e6); }
    std::int64_t longest_us() const { return static_cast<std::int64_t>(options_.longest_s * 1e6); }

    // A babbling board's next bytes, once the last ones are out.
    void babble(std::int64_t now) {
        if (!babbling_ || now < next_babble_ || !to_host_.empty()) return;
        Chunk c;
        c.due = now;
        c.bytes = line_.babble(kBabbleBytes);
        to_host_.push_back(std::move(c));
        next_babble_ = now + kBabbleEveryUs;
    }

    // The host went away. A device that has already confirmed its reset has
    // reset, whether or not the host (or qzdevice) stayed to see the line go quiet.
    ServeEnd gone() const { return reset_sent_ ? ServeEnd::reset : ServeEnd::hang_up; }

    static std::int64_t re_ask_us() {
        return std::chrono::duration_cast<std::chrono::microseconds>(RE_ASK_AFTER).count();
    }

    // Takes what the host sent; false when the line has gone away.
    bool read_available() {
        std::uint8_t buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        if (n == 0) return false;
        const std::int64_t now = micros_since(origin_);
        Chunk c;
        c.bytes = line_.carry(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)), Direction::to_device);
        c.due = now;
        if (timed_) {
            // The adapter sends them in the next USB frame; then they take the wire.
            const std::int64_t at_adapter = Line::to_device_arrival(now);
            if (options_.simulate_line) {
                rx_free_ = std::max(rx_free_, static_cast<double>(at_adapter)) + byte_time_us(device_.baud()) * n;
                c.due = static_cast<std::int64_t>(rx_free_);
            } else {
                c.due = at_adapter;
            }
        }
        if (!to_device_.empty()) c.due = std::max(c.due, to_device_.back().due);
        to_device_.push_back(std::move(c));
        return true;
    }

    // Hands every whole frame to the device at `at`; false when the device
    // left the line (end_ tells how).
    bool take_frames(std::int64_t at) {
        const std::uint64_t bad_before = stream_.bad_frames();
        while (std::optional<Frame> f = stream_.next()) {
            if (!handle(*f, at)) return false;
            at = std::max(at, device_free_);
        }
        if (stream_.bad_frames() > bad_before) schedule(device_.damaged(), at);
        return true;
    }

    // The agent's own watch: a frame cut short, or silence while it waits.
    void watch_agent(std::int64_t now) {
        if (stream_.partial() && now >= last_rx_ + kStallUs) {
            stream_.discard();
            schedule(device_.damaged(), std::max(now, device_free_));
        }
        if (device_.awaiting_answer() && now >= last_activity_ + re_ask_us()) {
            last_activity_ = now;
            schedule(device_.silence(), std::max(now, device_free_));
        }
    }

    bool handle(const Frame& f, std::int64_t at) {
        ++frames_;
        if (f.cmd == DEVICE_READY) {
            engaged_ = true;
        } else if (f.cmd == HANDSHAKE && engaged_ && (options_.take_off_s > 0 || pulled_)) {
            end_ = ServeEnd::taken_off;  // the host gave this board up and looks for the next one
            return false;
        }
        if (babbling_ || pulled_) return true;  // it answers nothing
        last_activity_ = std::max(last_activity_, at);
        if (options_.record)
            std::fprintf(options_.record, "cmd=0x%02X type=0x%02X flag=%u len=%zu\n", f.cmd, f.type, f.flag,
                         f.payload.size());
        const std::size_t errors_before = device_.errors().size();
        const std::size_t transfers_before = device_.transfers().size();
        const bool verified_before = transfers_before > 0 && device_.transfers().back().verified;
        Output out = device_.handle(f);
        if (out.vanish) {
            end_ = ServeEnd::vanished;
            return false;
        }
        if (out.babble) babbling_ = true;  // the device babbles from now on (--babble-after)
        for (std::size_t i = errors_before; i < device_.errors().size(); ++i)
            std::fprintf(options_.log, "qzdevice: protocol error: %s\n", device_.errors()[i].c_str());
        if (device_.transfers().size() > transfers_before) transfer_started_ = Clock::now();
        if (!out.bytes.empty()) add_noise(f, out);
        schedule(out, at);
        if (options_.babble_after_ready && f.cmd == DEVICE_READY) babbling_ = true;
        if (!device_.transfers().empty() && device_.transfers().back().verified && !verified_before)
            report(device_.transfers().back());
        std::fflush(options_.log);
        return true;
    }

    static void prepend(Output& out, const std::vector<std::uint8_t>& bytes) {
        out.bytes.insert(out.bytes.begin(), bytes.begin(), bytes.end());
        for (Pause& p : out.pauses) p.at += bytes.size();
    }

    std::vector<std::uint8_t> burst(std::vector<std::uint8_t> noise) {
        if (options_.noise_false_header && !noise.empty()) {
            std::vector<std::uint8_t> header = line_.false_header();
            noise.insert(noise.end(), header.end() - 4, header.end());
        }
        return noise;
    }

    // The board's noise: at reset before its first reply, around speed
    // changes, and false headers where asked for.
    void add_noise(const Frame& f, Output& out) {
        const unsigned seen = ++seen_[f.cmd];
        for (const FalseHeaderAt& at : options_.false_headers)
            if (at.cmd == f.cmd && at.nth == seen) prepend(out, line_.false_header());
        if (speed_noise_pending_) {
            prepend(out, burst(line_.speed_change_noise()));
            speed_noise_pending_ = false;
        }
        if (fresh_boot_) {
            prepend(out, burst(line_.reset_noise()));
            fresh_boot_ = false;
        }
        if (out.baud_after) {
            std::vector<std::uint8_t> glitch = line_.speed_change_noise();
            out.bytes.insert(out.bytes.end(), glitch.begin(), glitch.end());
            speed_noise_pending_ = true;
        }
        if (out.reset) fresh_boot_ = true;
    }

    // Puts the device's output on its way to the host: the device's busy
    // times, the wire, the adapter's latency timer, the line's faults.
    void schedule(const Output& out, std::int64_t at) {
        if (out.bytes.empty() && !out.baud_after && !out.reset) return;
        const std::uint32_t baud = device_baud_;
        std::int64_t cursor = at;
        std::size_t from = 0;
        auto emit = [&](std::size_t to, bool last) {
            Chunk c;
            c.bytes.assign(out.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                           out.bytes.begin() + static_cast<std::ptrdiff_t>(to));
            from = to;
            if (last) {
                c.baud_after = out.baud_after;
                c.reset = out.reset;
            }
            if (c.bytes.empty() && !last) return;
            double at_adapter = static_cast<double>(cursor);
            if (options_.simulate_line) {
                tx_free_ = std::max(tx_free_, at_adapter) + byte_time_us(baud) * c.bytes.size();
                at_adapter = tx_free_;
            }
            c.due = static_cast<std::int64_t>(at_adapter);
            if (options_.line.latency_us > 0 || options_.line.jitter_us > 0) c.due = line_.to_host_release(c.due);
            if (!to_host_.empty()) c.due = std::max(c.due, to_host_.back().due);
            c.bytes = line_.carry(c.bytes, Direction::to_host);
            if (!c.bytes.empty()) last_activity_ = std::max(last_activity_, c.due);
            to_host_.push_back(std::move(c));
        };
        for (const Pause& p : out.pauses) {
            emit(p.at, false);
            cursor += p.length.count();
        }
        emit(out.bytes.size(), true);
        device_free_ = std::max(device_free_, cursor);
        if (out.baud_after) device_baud_ = *out.baud_after;
    }

    // Writes what is due to the host; false when the line has gone away.
    bool send_due(std::int64_t now) {
        while (!to_host_.empty() && to_host_.front().due <= now && !write_blocked_) {
            Chunk& c = to_host_.front();
            while (written_ < c.bytes.size()) {
                const ssize_t n = ::write(fd_, c.bytes.data() + written_, c.bytes.size() - written_);
                if (n > 0) {
                    written_ += static_cast<std::size_t>(n);
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    write_blocked_ = true;  // the line is full: wait for room, taking what comes meanwhile
                    return true;
                }
                return false;
            }
            written_ = 0;
            if (c.baud_after && options_.follow_speed) set_speed(fd_, *c.baud_after);
            if (c.reset) reset_sent_ = now;
            to_host_.pop_front();
        }
        return true;
    }

    void report(const TransferRecord& t) {
        double seconds = std::chrono::duration<double>(Clock::now() - transfer_started_).count();
        std::fprintf(options_.log, "qzdevice: %s transfer at 0x%X, %u bytes, verified after %.3f s (%.0f B/s)\n",
                     t.flash ? "flash" : "SRAM", t.address, t.size, seconds, seconds > 0 ? t.size / seconds : 0.0);
    }

    int fd_;
    Device& device_;
    const ServeOptions& options_;
    Line line_;
    bool timed_ = false;
    Clock::time_point origin_;
    FrameStream stream_;
    std::deque<Chunk> to_device_, to_host_;
    std::size_t written_ = 0;          // of the first chunk to the host
    bool write_blocked_ = false;
    double rx_free_ = 0, tx_free_ = 0;  // when each direction's wire is free again
    std::int64_t device_free_ = 0;      // when the device is done with its last work
    std::int64_t last_rx_ = 0;          // when the last bytes reached the device
    std::int64_t last_activity_ = 0;    // the last frame taken or bytes sent
    std::uint32_t device_baud_ = 115200;
    bool fresh_boot_ = true;
    bool speed_noise_pending_ = false;
    std::map<std::uint8_t, unsigned> seen_;
    std::optional<std::int64_t> reset_sent_;
    Clock::time_point transfer_started_{};
    std::uint64_t frames_ = 0;
    bool engaged_ = false;
    bool babbling_ = options_.babble;
    bool pulled_ = false;
    std::int64_t next_babble_ = 0;
    ServeEnd end_ = ServeEnd::vanished;
};

}  // namespace

const char* describe(ServeEnd end) {
    switch (end) {
        case ServeEnd::signal: return "signal";
        case ServeEnd::reset: return "reset";
        case ServeEnd::time_limit: return "time limit";
        case ServeEnd::hang_up: return "hang-up";
        case ServeEnd::vanished: return "vanished";
        case ServeEnd::taken_off: return "taken off";
    }
    return "?";
}

ServeResult serve(int fd, Device& device, const ServeOptions& options) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    Server server(fd, device, options);
    const ServeEnd how = server.run();
    return ServeResult{how, server.frames(), server.engaged()};
}

Pty open_pty() {
    Pty pty;
    pty.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master < 0) throw std::runtime_error(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
    if (::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0)
        throw std::runtime_error(std::string("cannot unlock the pseudo-terminal: ") + std::strerror(errno));
    const char* name = ::ptsname(pty.master);
    if (!name) throw std::runtime_error("cannot name the pseudo-terminal");
    pty.slave_path = name;
    pty.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.slave < 0) throw std::runtime_error("cannot open " + pty.slave_path + ": " + std::strerror(errno));
    make_raw(pty.slave);
    return pty;
}

int open_serial_device(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    if (!::isatty(fd)) {
        ::close(fd);
        throw std::runtime_error(path + " is not a serial device");
    }
    make_raw(fd);
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfsetispeed(&tio, B115200);
        ::cfsetospeed(&tio, B115200);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

}  // namespace qz::device
