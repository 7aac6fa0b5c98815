// The station's log on Windows: FILE_APPEND_DATA, one WriteFile per line,
// FlushFileBuffers.
#include <windows.h>

#include <string>

#include "common/win32_text.h"
#include "flasher/board_log.h"

namespace qz::flash {

namespace {

std::string system_words(DWORD error) {
    char text[256] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text, nullptr);
    std::string words(text, n);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.'))
        words.pop_back();
    if (words.empty()) words = "error " + std::to_string(error);
    return words;
}

}  // namespace

std::unique_ptr<BoardLog> BoardLog::open(const std::string& path, std::string& error) {
    HANDLE h = CreateFileW(wide_of(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = system_words(GetLastError());
        return nullptr;
    }
    bool mid_line = false;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h, &size) && size.QuadPart > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(size.QuadPart - 1);
        at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
        char last = '\n';
        DWORD got = 0;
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
        return system_words(GetLastError());
    if (written != text.size()) {
        ends_mid_line_ = true;
        return "the line was cut (" + std::to_string(written) + " of " + std::to_string(text.size()) + " bytes)";
    }
    if (!FlushFileBuffers(h)) return system_words(GetLastError());
    return {};
}

std::string host_name() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size)) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace qz::flash
