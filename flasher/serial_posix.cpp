// POSIX backend of the serial port: raw 8N1 through termios, exclusive open,
// reads that return when the bytes asked for arrived or 10 ms passed.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "flasher/messages.h"
#include "flasher/port_name.h"
#include "flasher/serial_port.h"

namespace qz::flash {

namespace {

constexpr int kReadTimeoutMs = 10;

speed_t speed_for(std::uint32_t baud) {
    switch (baud) {
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 921600: return B921600;
        default: return B115200;
    }
}

// Raw 8N1 whatever state the port was left in.
void configure(int fd, std::uint32_t baud) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR | OCRNL);
    tio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed_for(baud));
    ::cfsetospeed(&tio, speed_for(baud));
    ::tcsetattr(fd, TCSANOW, &tio);
}

}  // namespace

int SerialPort::open(std::uint32_t baud) {
    std::optional<std::string> device = posix_device_for(name_);
    if (!device) {
        console_.print(MSG_WRITE_ERROR, ENOENT);
        return 1;
    }
    int fd = ::open(device->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        console_.print(MSG_WRITE_ERROR, errno);
        return 1;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        console_.print(MSG_WRITE_ERROR, ENOTTY);
        return 1;
    }
    // Not shared: a second opener is refused while we hold the port.
    if (::ioctl(fd, TIOCEXCL) != 0) {
        int err = errno;
        ::close(fd);
        console_.print(MSG_WRITE_ERROR, err);
        return 1;
    }
    // Writes block until done; reads wait in poll().
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    configure(fd, baud);
    handle_ = fd;
    return 0;
}

void SerialPort::close() {
    if (handle_ < 0) return;
    int fd = static_cast<int>(handle_);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    handle_ = -1;
}

void SerialPort::pause(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

bool SerialPort::is_open() const { return handle_ >= 0; }

int SerialPort::write(const std::uint8_t* data, std::size_t size) {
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
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

std::size_t SerialPort::read(std::uint8_t* buffer, std::size_t size) {
    if (handle_ < 0) return 0;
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
            break;
        }
        if (ready == 0) break;
        if (p.revents & (POLLERR | POLLNVAL)) break;
        ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        if (n == 0) {
            // Hang-up: nothing more will come within this read.
            if (p.revents & POLLHUP) break;
            continue;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace qz::flash
