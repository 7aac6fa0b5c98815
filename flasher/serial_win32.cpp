// Win32 backend of the serial port: kernel32 communications calls, 8N1 at the
// requested speed, 4200-byte driver queues, a 10 ms total read time-out and no
// write time-out.
#include <windows.h>

#include "flasher/messages.h"
#include "flasher/serial_port.h"

namespace qz::flash {

namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

int SerialPort::open(std::uint32_t baud) {
    HANDLE h = CreateFileA(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        console_.print(MSG_WRITE_ERROR, static_cast<int>(GetLastError()));
        handle_ = -1;
        return 1;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);

    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    GetCommState(h, &dcb);
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    SetCommState(h, &dcb);

    SetupComm(h, 4200, 4200);

    COMMTIMEOUTS timeouts;
    ZeroMemory(&timeouts, sizeof timeouts);
    GetCommTimeouts(h, &timeouts);
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 10;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    SetCommTimeouts(h, &timeouts);
    return 0;
}

void SerialPort::close() {
    if (handle_ == -1) return;
    CloseHandle(as_handle(handle_));
    handle_ = -1;
}

void SerialPort::pause(unsigned milliseconds) { Sleep(milliseconds); }

bool SerialPort::is_open() const { return handle_ != -1; }

int SerialPort::write(const std::uint8_t* data, std::size_t size) {
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), data, static_cast<DWORD>(size), &written, nullptr))
        return static_cast<int>(GetLastError());
    return 0;
}

std::size_t SerialPort::read(std::uint8_t* buffer, std::size_t size) {
    if (handle_ == -1) return 0;
    DWORD got = 0;
    if (!ReadFile(as_handle(handle_), buffer, static_cast<DWORD>(size), &got, nullptr)) return 0;
    return got;
}

}  // namespace qz::flash
