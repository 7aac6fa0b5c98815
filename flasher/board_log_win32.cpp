// The station's log on Windows: FILE_APPEND_DATA, one WriteFile per line,
// FlushFileBuffers.
#include <windows.h>

#include <string>

#include "common/win32_text.h"
#include "flasher/board_log.h"

namespace qz::flash {

std::unique_ptr<BoardLog> BoardLog::open(const std::string& path, std::string& error) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA makes each write land at the file's end, wherever
    // the file pointer is; FILE_READ_DATA is for reading the last byte below.
    HANDLE h = CreateFileW(wide_of(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = win32_error_text(GetLastError());
        return nullptr;
    }
    bool mid_line = false;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h, &size) && size.QuadPart > 0) {
        OVERLAPPED at{};
        // The read's 64-bit offset goes in as two halves: with a size of 4294967297 the last byte
        // is at 4294967296, so Offset is 0 and OffsetHigh 1.
        at.Offset = static_cast<DWORD>(size.QuadPart - 1);
        at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
        char last = '\n';
        DWORD got = 0;
        // A last byte that cannot be read counts as a newline, so the log opens as if its last
        // line were whole.
        if (!ReadFile(h, &last, 1, &got, &at) || got != 1) last = '\n';
        mid_line = last != '\n';
    }
    return std::unique_ptr<BoardLog>(new BoardLog(path, reinterpret_cast<std::intptr_t>(h), mid_line));
}

BoardLog::~BoardLog() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

std::string BoardLog::write_and_sync(std::string_view text) {
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    DWORD written = 0;
    if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        return win32_error_text(GetLastError());
    if (written != text.size()) {
        // Makes the next append start with a newline, so its line does not run on from the cut
        // one.
        ends_mid_line_ = true;
        return "the line was cut (" + std::to_string(written) + " of " + std::to_string(text.size()) + " bytes)";
    }
    if (!FlushFileBuffers(h)) return win32_error_text(GetLastError());
    return {};
}

std::string host_name() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size)) return {};
    // On success size holds the name's length without the ending zero.
    return utf8_of(std::wstring_view(name, size));
}

}  // namespace qz::flash
