/*
 * Converts text between UTF-8 and the UTF-16 of the wide Win32 calls, and turns Win32 error codes
 * into UTF-8 messages, using the first conversion for the system's own texts. Each conversion
 * calls the API twice, first for the length and then for the characters.
 */
#include "common/win32_text.h"

#include <windows.h>

namespace qz {

std::string utf8_of(std::wstring_view wide) {
    // An empty view returns here because the API treats a length of 0 as an error.
    if (wide.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring wide_of(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string win32_error_text(unsigned long code) {
    // The usual ones in the words of the POSIX build, the rest as the system says them.
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "No such file or directory";
    case ERROR_ACCESS_DENIED: return "Permission denied";
    case ERROR_SHARING_VIOLATION: return "the file is in use by another program";
    case ERROR_LOCK_VIOLATION: return "the file is locked by another program";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "No space left on device";
    case ERROR_FILENAME_EXCED_RANGE: return "File name too long";
    default: break;
    }
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the call takes the address of the pointer, hence the cast, and the
    // buffer it makes must go back through LocalFree. IGNORE_INSERTS leaves %1 and the like as
    // they are, as no arguments are passed.
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n ? utf8_of(std::wstring_view(text, n)) : "Windows error " + std::to_string(code);
    if (text) ::LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) out.pop_back();
    return out;
}

}  // namespace qz
