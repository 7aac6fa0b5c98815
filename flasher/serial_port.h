#pragma once
// The flasher's serial port. One backend per platform, each in a file of its
// own: serial_posix.cpp (termios) and serial_win32.cpp (kernel32).
#include <cstdint>
#include <string>

#include "flasher/byte_channel.h"
#include "flasher/console.h"

namespace qz::flash {

class SerialPort final : public SerialLink {
public:
    // `name`: //.//COM<n>, or on POSIX a device path.
    SerialPort(std::string name, Console& console) : name_(std::move(name)), console_(console) {}
    ~SerialPort() override { close(); }
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    int open(std::uint32_t baud) override;
    void close() override;
    void pause(unsigned milliseconds) override;
    bool is_open() const override;
    int write(const std::uint8_t* data, std::size_t size) override;
    std::size_t read(std::uint8_t* buffer, std::size_t size) override;

    const std::string& name() const { return name_; }

private:
    std::string name_;
    Console& console_;
    std::intptr_t handle_ = -1;  // the invalid handle on both platforms
};

}  // namespace qz::flash
