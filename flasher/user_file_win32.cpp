// Windows side of the user-code file: the path as wide characters, its
// attributes, then CreateFileW and ReadFile on a disk file.
#include <windows.h>

#include <algorithm>

#include "common/win32_text.h"
#include "flasher/user_file.h"

namespace qz::flash {

namespace {

// With ALLOCATE_BUFFER the system allocates the text and stores its address through the pointer
// argument, hence the cast; it is copied before LocalFree. Without a text for the code the result
// is like "error 5". The trailing line break and full stop go, so "Access is denied.\r\n" becomes
// "Access is denied" and fits inside a longer message.
std::string words(DWORD error) {
    char* text = nullptr;
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<char*>(&text), 0,
                       nullptr);
    std::string w = n > 0 && text ? std::string(text, n) : "error " + std::to_string(error);
    if (text) LocalFree(text);
    while (!w.empty() && (w.back() == '\n' || w.back() == '\r' || w.back() == ' ' || w.back() == '.')) w.pop_back();
    return w;
}

FileContent failed(FileContent r, DWORD error) {
    r.read_failed = true;
    r.error_words = words(error);
    r.bytes.clear();
    return r;
}

}  // namespace

FileContent read_file_content(const std::string& utf8_path, std::uint64_t limit) {
    FileContent r;
    const std::wstring path = wide_of(utf8_path);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // The kind is left untouched here, which load() reports as missing, with the system's words.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        r.error_words = words(GetLastError());
        return r;
    }
    // Told apart before the open, because CreateFileW without backup semantics refuses a folder
    // and the result would look like an unreadable file.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        r.kind = FileContent::Kind::folder;
        return r;
    }
    // A device name (COM1, NUL) has attributes too: only a disk file is opened for good.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // Set before the handle is checked: load() looks at the kind first, so a file that exists but
    // can't be opened, such as a locked one, is reported as unreadable and not as missing.
    r.kind = FileContent::Kind::regular;
    if (h == INVALID_HANDLE_VALUE) return failed(std::move(r), GetLastError());
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closer{h};
    // The handle, not the path, tells a console, pipe or serial port from a disk file.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        r.kind = FileContent::Kind::other;
        return r;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) return failed(std::move(r), GetLastError());
    if (static_cast<std::uint64_t>(size.QuadPart) > limit) {
        r.over_limit = true;
        return r;
    }

    DWORD error = 0;
    const bool read = read_to_end(r, static_cast<std::uint64_t>(size.QuadPart), limit,
                                  [h, &error](std::uint8_t* to, std::size_t n) -> long long {
                                      DWORD got = 0;
                                      // ReadFile counts in 32 bits, so a request is capped at 1
                                      // GiB. Uncapped, 4294967296 would narrow to 0 and the empty
                                      // read would look like the end of the file.
                                      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
                                      // Success with `got` at 0 means the end of the file.
                                      if (ReadFile(h, to, want, &got, nullptr)) return got;
                                      error = GetLastError();
                                      return -1;
                                  });
    if (!read) return failed(std::move(r), error);
    return r;
}

}  // namespace qz::flash
