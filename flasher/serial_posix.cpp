// POSIX backend of the serial port: raw 8N1 through termios, exclusive open,
// reads that return when the bytes asked for arrived or 10 ms passed. A
// hang-up or an error that means the device is gone is "port lost", never an
// empty read. Speed changes happen on the open descriptor and HUPCL is
// cleared, so the modem lines (DTR, RTS: a board's reset on many adapters)
// stay as they are for the whole run. Where the driver has a low-latency
// mode, it is on while the port is open.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <chrono>
#include <cstring>
#include <thread>

#if defined(__linux__)
#include <linux/serial.h>
#endif

#include "flasher/messages.h"
#include "flasher/serial_port.h"
#include "flasher/tty_posix.h"
#include "flasher/tty_speed_posix.h"

namespace qz::flash {

struct SerialPort::Saved {
    std::optional<termios> settings;
    std::optional<bool> low_latency;  // the driver's flag as found
};

namespace {

class RealTty final : public TtySystem {
public:
    int open(const std::string& path) override {
        int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    }
    void close(int fd) override { ::close(fd); }
    bool is_terminal(int fd) override { return ::isatty(fd) == 1; }
    int set_exclusive(int fd, bool on) override { return ::ioctl(fd, on ? TIOCEXCL : TIOCNXCL) == 0 ? 0 : errno; }
    int set_blocking(int fd) override {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
        return 0;
    }
    int get_attr(int fd, termios& tio) override { return ::tcgetattr(fd, &tio) == 0 ? 0 : errno; }
    int set_attr(int fd, int when, const termios& tio) override { return ::tcsetattr(fd, when, &tio) == 0 ? 0 : errno; }
    void drain(int fd) override { ::tcdrain(fd); }
    int set_any_speed(int fd, std::uint32_t baud) override { return qz::flash::set_any_speed(fd, baud); }
    std::optional<std::uint32_t> any_speed(int fd) override { return qz::flash::any_speed(fd); }
#if defined(__linux__)
    std::optional<bool> low_latency(int fd) override {
        serial_struct ss{};
        if (::ioctl(fd, TIOCGSERIAL, &ss) != 0) return std::nullopt;
        return (ss.flags & ASYNC_LOW_LATENCY) != 0;
    }
    bool set_low_latency(int fd, bool on) override {
        serial_struct ss{};
        if (::ioctl(fd, TIOCGSERIAL, &ss) != 0) return false;
        if (on) ss.flags |= ASYNC_LOW_LATENCY;
        else ss.flags &= ~ASYNC_LOW_LATENCY;
        return ::ioctl(fd, TIOCSSERIAL, &ss) == 0;
    }
#else
    std::optional<bool> low_latency(int) override { return std::nullopt; }
    bool set_low_latency(int, bool) override { return false; }
#endif
};

}  // namespace

TtySystem& system_tty() {
    static RealTty tty;
    return tty;
}

namespace {

constexpr int kReadTimeoutMs = 10;

// The termios table's constant for `baud`, where it has one.
bool speed_for(std::uint32_t baud, speed_t& speed) {
    switch (baud) {
        case 9600: speed = B9600; return true;
        case 19200: speed = B19200; return true;
        case 38400: speed = B38400; return true;
        case 57600: speed = B57600; return true;
        case 115200: speed = B115200; return true;
        case 230400: speed = B230400; return true;
#if defined(B460800)
        case 460800: speed = B460800; return true;
        case 921600: speed = B921600; return true;
        case 1000000: speed = B1000000; return true;
        case 1500000: speed = B1500000; return true;
        case 2000000: speed = B2000000; return true;
        case 3000000: speed = B3000000; return true;
        case 4000000: speed = B4000000; return true;
#endif
        default: return false;
    }
}

// Errors that say the device has gone away (unplugged, hung up).
bool device_gone(int error) { return error == EIO || error == ENXIO || error == ENODEV || error == ENOENT; }

// Raw 8N1 at `baud` whatever state the port was left in, HUPCL cleared, then
// read back: false when the driver did not take the speed or the raw settings.
// A speed the termios table lacks is set afterwards by the system's own way.
bool configure(TtySystem& tty, int fd, std::uint32_t baud) {
    speed_t speed = B38400;
    const bool in_table = speed_for(baud, speed);
    termios tio{};
    if (tty.get_attr(fd, tio) != 0) return false;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR | OCRNL);
    tio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) return false;
    if (tty.set_attr(fd, TCSANOW, tio) != 0) return false;
    if (!in_table && tty.set_any_speed(fd, baud) != 0) return false;
    // tcsetattr succeeds when any one setting was taken: check them all.
    termios got{};
    if (tty.get_attr(fd, got) != 0) return false;
    if (!in_table) {
        if (tty.any_speed(fd) != baud) return false;
        speed = ::cfgetospeed(&got);  // the system's mark for "another speed"
    }
    const tcflag_t cflags = CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL;
    const tcflag_t lflags = ICANON | ECHO | ISIG | IEXTEN;
    const tcflag_t iflags = IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP;
    return ::cfgetospeed(&got) == speed && ::cfgetispeed(&got) == speed && (got.c_cflag & cflags) == CS8 &&
           (got.c_lflag & lflags) == 0 && (got.c_iflag & iflags) == 0 && (got.c_oflag & OPOST) == 0 &&
           got.c_cc[VMIN] == 0 && got.c_cc[VTIME] == 0;
}

}  // namespace

SerialPort::SerialPort(std::string name, Console& console) : SerialPort(std::move(name), console, system_tty()) {}

SerialPort::SerialPort(std::string name, Console& console, TtySystem& tty)
    : name_(std::move(name)), console_(console), tty_(&tty) {}

SerialPort::~SerialPort() { close(); }

std::string SerialPort::error_words(int error) const { return std::strerror(error); }

std::string SerialPort::error_line(int error) const { return ByteChannel::error_line(error); }

int SerialPort::open(std::uint32_t baud) {
    const bool reopening = opened_before_;
    opened_before_ = true;
    TtySystem& tty = *tty_;
    int fd = tty.open(name_);
    int err = fd < 0 ? -fd : 0;
    if (fd >= 0 && !tty.is_terminal(fd)) err = ENOTTY;
    // Not shared: a second opener is refused while we hold the port.
    if (err == 0) err = tty.set_exclusive(fd, true);
    if (err != 0) {
        if (fd >= 0) tty.close(fd);
        console_.print("%s", error_line(err).c_str());
        // The device went away between a close and the next open.
        if (reopening && device_gone(err)) mark_lost(err);
        return 1;
    }
    saved_ = std::make_unique<Saved>();
    if (termios found{}; tty.get_attr(fd, found) == 0) saved_->settings = found;
    // Writes block until done; reads wait in poll().
    tty.set_blocking(fd);
    if (!configure(tty, fd, baud)) {
        if (saved_->settings) tty.set_attr(fd, TCSANOW, *saved_->settings);
        tty.set_exclusive(fd, false);
        tty.close(fd);
        saved_.reset();
        console_.print(MSG_PORT_SETTINGS_REFUSED, baud, name_.c_str());
        return 1;
    }
    // Bytes leave the adapter at once instead of after its latency timer,
    // where the driver has the mode (a pty has not: nothing to do).
    saved_->low_latency = tty.low_latency(fd);
    if (saved_->low_latency && !*saved_->low_latency) tty.set_low_latency(fd, true);
    handle_ = fd;
    return 0;
}

void SerialPort::change_speed(std::uint32_t baud) {
    if (handle_ < 0) {
        SerialLink::change_speed(baud);
        return;
    }
    const int fd = static_cast<int>(handle_);
    tty_->drain(fd);
    if (!configure(*tty_, fd, baud)) console_.print(MSG_PORT_SETTINGS_REFUSED, baud, name_.c_str());
}

// Puts the port back as it was found, so that no other program finds it at
// 921600 baud in raw mode; HUPCL stays clear until the descriptor is closed,
// so closing does not drop the modem lines.
void SerialPort::close() {
    if (handle_ < 0) return;
    const int fd = static_cast<int>(handle_);
    if (saved_ && !lost()) {
        if (saved_->low_latency && !*saved_->low_latency) tty_->set_low_latency(fd, false);
        if (saved_->settings) {
            termios back = *saved_->settings;
            back.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
            tty_->set_attr(fd, TCSADRAIN, back);
        }
    }
    tty_->set_exclusive(fd, false);
    tty_->close(fd);
    handle_ = -1;
    saved_.reset();
}

void SerialPort::pause(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

bool SerialPort::is_open() const { return handle_ >= 0; }

IoResult SerialPort::write_bytes(const std::uint8_t* data, std::size_t size) {
    int fd = static_cast<int>(handle_);
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            const int err = errno;
            return device_gone(err) ? IoResult::lost(err) : IoResult::write_failed(err);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return IoResult::written();
}

// Waits in poll() until the bytes arrived or 10 ms passed. A signal or a
// passing error only shortens the wait within those 10 ms.
IoResult SerialPort::read_bytes(std::uint8_t* buffer, std::size_t size) {
    if (handle_ < 0) return IoResult::data(0);
    int fd = static_cast<int>(handle_);
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
    std::size_t got = 0;
    while (got < size) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>((left + 999) / 1000));
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::this_thread::sleep_until(deadline);  // a passing failure: one empty read
            break;
        }
        if (ready == 0) break;
        if (p.revents & POLLNVAL) return IoResult::lost(EBADF);
        ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0) {
            const int err = errno;
            if (err == EINTR || err == EAGAIN) continue;
            if (got > 0) break;  // deliver what came; the next read reports the error
            if (device_gone(err)) return IoResult::lost(err);
            std::this_thread::sleep_until(deadline);  // a passing failure: one empty read
            break;
        }
        if (n == 0) {
            // Readable yet nothing to read: the line hung up.
            if (got > 0) break;
            return IoResult::lost(EIO);
        }
        got += static_cast<std::size_t>(n);
    }
    return IoResult::data(got);
}

}  // namespace qz::flash
