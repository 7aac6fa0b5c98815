// Whole-or-nothing output on Windows: a temporary file beside the target,
// moved over it with MoveFileExW (replacing, written through). A target that
// another program holds open, or that is read-only, stays as it was.
#include "common/atomic_output.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "common/path_text.h"
#include "common/win32_text.h"

namespace qz {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, const std::string& reason) {
    throw OutputError(what + " " + path_text(path) + ": " + reason);
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, DWORD err) {
    fail(what, path, win32_error_text(err));
}

// The descriptor keeps ownership: _close on it closes this handle too, so the result is only
// borrowed.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

AtomicOutput::AtomicOutput(const PathArg& target) : target_(target.path()) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path dir = target_.parent_path();
    const std::wstring name = L"." + target_.filename().wstring() + L".tmp";
    HANDLE handle = INVALID_HANDLE_VALUE;
    // A name that is already taken leads to another try with a new tag, 100 at most; any other
    // failure throws at once.
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        const unsigned tag = (::GetCurrentProcessId() * 7919u) ^ (::GetTickCount() << 8) ^ counter++;
        const std::filesystem::path temp = dir / (name + std::to_wstring(tag));
        // CREATE_NEW refuses an existing file, so two writers can't end up with the same temporary
        // file. Share mode 0 keeps others from opening it until it is closed.
        handle = ::CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) temp_ = temp;
        else if (::GetLastError() != ERROR_FILE_EXISTS) fail("cannot create", target_, ::GetLastError());
    }
    if (handle == INVALID_HANDLE_VALUE) fail("cannot create", target_, ::GetLastError());
    fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    // The destructor doesn't run when a constructor throws, so the file is removed here. No
    // descriptor took the handle over, which leaves it to CloseHandle.
    if (fd_ < 0) {
        ::CloseHandle(handle);
        ::DeleteFileW(temp_.c_str());
        temp_.clear();
        fail("cannot create", target_, "too many open files");
    }
}

// Each member is reset once released, so a second call does nothing; the destructor makes that
// call after a commit() that failed and cleaned up. Closing comes first, as a file opened without
// sharing can't be deleted while open.
void AtomicOutput::discard() noexcept {
    if (fd_ >= 0) {
        ::_close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::DeleteFileW(temp_.c_str());
        temp_.clear();
    }
}

void AtomicOutput::write_through(const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // WriteFile takes a 32-bit count, and a larger size would lose its upper bits: 4 GiB would
        // become 0. In steps of 1 GiB, 2.5 GiB takes three writes.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(handle_of(fd_), data + done, want, &n, nullptr)) fail("cannot write", target_, ::GetLastError());
        done += n;
    }
}

void AtomicOutput::write_through_at(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    const HANDLE handle = handle_of(fd_);
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        // The position travels in two 32-bit halves: 0x100000010 becomes Offset 0x10 and
        // OffsetHigh 1.
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(handle, data + done, want, &n, &at)) fail("cannot write", target_, ::GetLastError());
        done += n;
    }
    // A write at an offset moves the file pointer there: back to the end, for the appends.
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(handle, zero, nullptr, FILE_END)) fail("cannot write", target_, ::GetLastError());
}

std::uint64_t AtomicOutput::copy_from(int fd, std::uint64_t offset, std::uint64_t count,
                                      const std::filesystem::path& source) {
    if (fd_ < 0) throw std::logic_error("write after commit");
    constexpr std::uint64_t kChunk = 1 << 20;
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min(count, kChunk)));
    std::uint64_t done = 0;
    // A short read isn't taken for the end, as the next one starts at offset + done; only zero
    // bytes or the end-of-file error stops early. A count of 2.5 MiB is read as 1, 1 and 0.5 MiB.
    while (done < count) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(count - done, chunk.size()));
        DWORD n = 0;
        if (!::ReadFile(handle_of(fd), chunk.data(), want, &n, &at)) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_HANDLE_EOF) break;
            fail("cannot read", source, err);
        }
        if (n == 0) break;
        // write() adds to written_ and keeps these bytes behind those still buffered, so no flush
        // is needed beforehand.
        write(chunk.data(), n);
        done += n;
    }
    return done;
}

void AtomicOutput::commit() {
    if (fd_ < 0) throw std::logic_error("commit twice");
    flush_buffer();
    const int fd = fd_;
    // Given up before the close, so that discard() after a failed close doesn't close the
    // descriptor again.
    fd_ = -1;
    if (::_close(fd) != 0) {
        discard();
        fail("cannot write", target_, "the file could not be closed");
    }
    const DWORD attributes = ::GetFileAttributesW(target_.c_str());
    // INVALID_FILE_ATTRIBUTES, as for a target that doesn't exist yet, lets the move go ahead.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        discard();
        fail("cannot replace", target_, "the file is read-only");
    }
    if (!::MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Read before discard(), whose DeleteFileW may change the thread's last error.
        const DWORD err = ::GetLastError();
        discard();
        fail("cannot replace", target_, err);
    }
    temp_.clear();
    committed_ = true;
}

}  // namespace qz
