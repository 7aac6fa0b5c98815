// Win32 backend of the serial port: kernel32 communications calls, 8N1 at the
// requested speed, 4200-byte driver queues, a 10 ms total read time-out and no
// write time-out. Every settings call is checked; an error that means the
// device is gone is "port lost".
#include <windows.h>

#include <memory>
#include <optional>

#include "flasher/messages.h"
#include "flasher/serial_port.h"

namespace qz::flash {

// The DTR and RTS control found at the first open: every reopen sets them
// again, so that a speed change leaves the modem lines (a board's reset on
// many adapters) as they were.
struct ModemLineControl {
    DWORD dtr;
    DWORD rts;
};
struct SerialPort::Saved {
    std::optional<ModemLineControl> lines;
};

namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// ERROR_NOT_READY is how Wine reports a line that hung up.
bool device_gone(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_BAD_COMMAND || error == ERROR_DEVICE_REMOVED ||
           error == ERROR_OPERATION_ABORTED || error == ERROR_GEN_FAILURE || error == ERROR_NOT_READY;
}

bool configure(HANDLE h, std::uint32_t baud, std::optional<ModemLineControl>& lines) {
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) return false;
    if (!lines) lines = ModemLineControl{dcb.fDtrControl, dcb.fRtsControl};
    dcb.fDtrControl = lines->dtr;
    dcb.fRtsControl = lines->rts;
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (!SetCommState(h, &dcb)) return false;

    // Queue sizes are advice to the driver; some drivers ignore them.
    SetupComm(h, 4200, 4200);

    COMMTIMEOUTS timeouts;
    ZeroMemory(&timeouts, sizeof timeouts);
    if (!GetCommTimeouts(h, &timeouts)) return false;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 10;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    return SetCommTimeouts(h, &timeouts) != 0;
}

}  // namespace

SerialPort::SerialPort(std::string name, Console& console) : name_(std::move(name)), console_(console) {}

SerialPort::~SerialPort() { close(); }

std::string SerialPort::error_words(int error) const {
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(error), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<char*>(&text), 0, nullptr);
    std::string words = n > 0 && text ? std::string(text, n) : "error " + std::to_string(error);
    if (text) LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.'))
        words.pop_back();
    return words;
}

// "error:%d" with the system's words, as on POSIX.
std::string SerialPort::error_line(int error) const { return ByteChannel::error_line(error); }

int SerialPort::open(std::uint32_t baud) {
    const bool reopening = opened_before_;
    opened_before_ = true;
    HANDLE h = CreateFileA(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        console_.print("%s", error_line(static_cast<int>(err)).c_str());
        handle_ = -1;
        // The device went away between a close and the next open (a speed change).
        if (reopening && (err == ERROR_FILE_NOT_FOUND || device_gone(err))) mark_lost(static_cast<int>(err));
        return 1;
    }
    if (!saved_) saved_ = std::make_unique<Saved>();
    if (!configure(h, baud, saved_->lines)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        handle_ = -1;
        console_.print("%s", error_line(static_cast<int>(err)).c_str());
        console_.print(MSG_PORT_SETTINGS_REFUSED, baud, name_.c_str());
        return 1;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return 0;
}

// The Win32 port keeps the close-and-open of a speed change; the modem lines'
// control is set again by the open (configure).
void SerialPort::change_speed(std::uint32_t baud) { SerialLink::change_speed(baud); }

void SerialPort::close() {
    if (handle_ == -1) return;
    CloseHandle(as_handle(handle_));
    handle_ = -1;
}

void SerialPort::pause(unsigned milliseconds) { Sleep(milliseconds); }

bool SerialPort::is_open() const { return handle_ != -1; }

IoResult SerialPort::write_bytes(const std::uint8_t* data, std::size_t size) {
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), data, static_cast<DWORD>(size), &written, nullptr)) {
        const DWORD err = GetLastError();
        return device_gone(err) ? IoResult::lost(static_cast<int>(err)) : IoResult::write_failed(static_cast<int>(err));
    }
    return IoResult::written();
}

// A failed read is passing unless the port itself is gone: a line error that
// aborted the read (ERROR_OPERATION_ABORTED with abort-on-error set) clears
// with ClearCommError; when ClearCommError fails too, the device is gone.
IoResult SerialPort::read_bytes(std::uint8_t* buffer, std::size_t size) {
    if (handle_ == -1) return IoResult::data(0);
    DWORD got = 0;
    DWORD errors = 0;
    if (ReadFile(as_handle(handle_), buffer, static_cast<DWORD>(size), &got, nullptr)) {
        // Some drivers let a removed device read as silence; its status call fails.
        if (got == 0 && !ClearCommError(as_handle(handle_), &errors, nullptr)) {
            const DWORD clear_err = GetLastError();
            if (device_gone(clear_err)) return IoResult::lost(static_cast<int>(clear_err));
        }
        return IoResult::data(got);
    }
    const DWORD err = GetLastError();
    if (!ClearCommError(as_handle(handle_), &errors, nullptr)) {
        const DWORD clear_err = GetLastError();
        return IoResult::lost(static_cast<int>(device_gone(err) ? err : clear_err));
    }
    if (device_gone(err) && err != ERROR_OPERATION_ABORTED) return IoResult::lost(static_cast<int>(err));
    Sleep(10);  // a passing failure counts as one empty read, never as a tight loop
    return IoResult::data(0);
}

}  // namespace qz::flash
