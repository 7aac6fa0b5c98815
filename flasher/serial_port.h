#pragma once
// The flasher's serial port. One backend per platform, each in a file of its
// own: serial_posix.cpp (termios) and serial_win32.cpp (kernel32).
#include <cstdint>
#include <memory>
#include <string>

#include "flasher/byte_channel.h"
#include "flasher/console.h"

namespace qz::flash {

class TtySystem;

class SerialPort final : public SerialLink {
public:
    // `name`: //.//COM<n> on Windows, a device path on POSIX.
    SerialPort(std::string name, Console& console);
    // POSIX: the terminal calls go to `tty` (tests hand in a stand-in).
    SerialPort(std::string name, Console& console, TtySystem& tty);
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    int open(std::uint32_t baud) override;
    void close() override;
    // POSIX: on the open descriptor, so that the modem lines stay as they are.
    void change_speed(std::uint32_t baud) override;
    void pause(unsigned milliseconds) override;
    bool is_open() const override;
    std::string error_words(int error) const override;
    std::string error_line(int error) const override;

    const std::string& name() const { return name_; }

protected:
    IoResult write_bytes(const std::uint8_t* data, std::size_t size) override;
    IoResult read_bytes(std::uint8_t* buffer, std::size_t size) override;

private:
    struct Saved;  // what the port was like before it was opened, put back at close
    std::string name_;
    Console& console_;
    std::intptr_t handle_ = -1;  // the invalid handle on both platforms
    bool opened_before_ = false;
    std::unique_ptr<Saved> saved_;
    TtySystem* tty_ = nullptr;  // POSIX
};

}  // namespace qz::flash
