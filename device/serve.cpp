#include "device/serve.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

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
    speed_t speed = baud == 921600 ? B921600 : B115200;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    ::tcdrain(fd);  // the reply goes out at the old speed
    ::tcsetattr(fd, TCSANOW, &tio);
}

std::chrono::nanoseconds byte_time(std::uint32_t baud) {
    return std::chrono::nanoseconds(10'000'000'000LL / baud);
}

class Server {
public:
    Server(int fd, Device& device, const ServeOptions& options) : fd_(fd), device_(device), options_(options) {}

    std::string run() {
        const auto started = Clock::now();
        for (;;) {
            if (stop_requested) return "signal";
            if (options_.time_limit_s > 0 &&
                std::chrono::duration<double>(Clock::now() - started).count() > options_.time_limit_s)
                return "time limit";
            pollfd p{fd_, POLLIN, 0};
            int ready = ::poll(&p, 1, 50);
            if (ready > 0 && (p.revents & POLLIN)) {
                if (!read_available()) return "hang-up";
            } else if (ready > 0 && (p.revents & (POLLHUP | POLLERR))) {
                // Nobody holds the other side; wait for the host to open it.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            while (std::optional<Frame> f = stream_.next()) {
                handle(*f);
                if (vanished_) return "vanished";
                if (reset_seen_ && options_.exit_after_reset) {
                    // Let the host read the confirmation before the line goes away.
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    return "reset";
                }
            }
        }
    }

    bool read_available() {
        std::uint8_t buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0) return errno == EAGAIN || errno == EINTR || errno == EIO;
        if (n == 0) return true;
        if (options_.simulate_line) {
            rx_ready_ = std::max(Clock::now(), rx_ready_) + byte_time(device_.baud()) * n;
        }
        stream_.feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
        return true;
    }

    std::uint64_t frames() const { return frames_; }

private:
    void handle(const Frame& f) {
        ++frames_;
        if (options_.record)
            std::fprintf(options_.record, "cmd=0x%02X type=0x%02X flag=%u len=%zu\n", f.cmd, f.type, f.flag,
                         f.payload.size());
        const std::size_t errors_before = device_.errors().size();
        const std::size_t transfers_before = device_.transfers().size();
        const bool verified_before = transfers_before > 0 && device_.transfers().back().verified;
        const std::uint32_t baud = device_.baud();
        Output out = device_.handle(f);
        if (out.vanish) {
            vanished_ = true;
            return;
        }
        for (std::size_t i = errors_before; i < device_.errors().size(); ++i)
            std::fprintf(options_.log, "qzdevice: protocol error: %s\n", device_.errors()[i].c_str());
        if (device_.transfers().size() > transfers_before) transfer_started_ = Clock::now();
        if (!out.bytes.empty()) {
            // On a real line the reply starts once the frame has arrived and is
            // whole one byte time per byte later: one wait for both.
            if (options_.simulate_line)
                std::this_thread::sleep_until(std::max(rx_ready_, Clock::now()) + byte_time(baud) * out.bytes.size());
            write_all(out.bytes);
        } else if (options_.simulate_line) {
            std::this_thread::sleep_until(rx_ready_);
        }
        if (!device_.transfers().empty() && device_.transfers().back().verified && !verified_before &&
            device_.transfers().size() >= transfers_before) {
            report(device_.transfers().back());
        }
        if (out.baud_after && options_.follow_speed) set_speed(fd_, *out.baud_after);
        if (out.reset) reset_seen_ = true;
        std::fflush(options_.log);
    }

    void report(const TransferRecord& t) {
        double seconds = std::chrono::duration<double>(Clock::now() - transfer_started_).count();
        std::fprintf(options_.log, "qzdevice: %s transfer at 0x%X, %u bytes, verified after %.3f s (%.0f B/s)\n",
                     t.flash ? "flash" : "SRAM", t.address, t.size, seconds, seconds > 0 ? t.size / seconds : 0.0);
    }

    void write_all(const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size() && !stop_requested) {
            ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return;
            // The line is full: keep taking what the host sends meanwhile, so
            // that neither side blocks the other.
            pollfd p{fd_, POLLOUT | POLLIN, 0};
            if (::poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) read_available();
        }
    }

    int fd_;
    Device& device_;
    const ServeOptions& options_;
    FrameStream stream_;
    Clock::time_point rx_ready_{};
    Clock::time_point transfer_started_{};
    bool reset_seen_ = false;
    std::uint64_t frames_ = 0;
    bool vanished_ = false;
};

}  // namespace

ServeResult serve(int fd, Device& device, const ServeOptions& options) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    Server server(fd, device, options);
    std::string how = server.run();
    return ServeResult{how, server.frames()};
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
