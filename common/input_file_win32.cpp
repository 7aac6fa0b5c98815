// Input files on Windows: opened by their wide names, read by offset. The
// file is shared for deleting, so that a rewritten copy can be moved over it
// while it is open, and read rather than mapped, as a mapped file can't be
// replaced. Also the files of common/file_content.h, by their wide names.
#include "common/input_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>

#include "common/atomic_output.h"
#include "common/file_content.h"
#include "common/path_text.h"
#include "common/win32_text.h"

namespace qz {
namespace {

[[noreturn]] void fail(const std::string& message, const std::string& reason) { throw InputError(message, reason); }

// handle_ and fd_ stand for one open file: reads use the handle, while the descriptor owns it.
// Closing the handle separately as well would close it twice.
class DiskFile final : public InputFile {
public:
    DiskFile(std::string path, HANDLE handle, int fd, std::uint64_t size, FileIdentity identity)
        : InputFile(std::move(path)),
          handle_(handle),
          fd_(fd),
          size_(size),
          regular_(::GetFileType(handle) == FILE_TYPE_DISK),
          identity_(identity) {}
    ~DiskFile() override { ::_close(fd_); }  // closes the handle too

    std::uint64_t size() const override { return size_; }
    bool sized() const override { return regular_; }

    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        std::size_t done = 0;
        while (done < out.size()) {
            // The offset travels with the request, so a read doesn't depend on where an earlier
            // one left the file pointer.
            OVERLAPPED at{};
            const std::uint64_t where = offset + done;
            // The offset is passed in two 32-bit halves: 0x120000000 becomes Offset 0x20000000 and
            // OffsetHigh 1.
            at.Offset = static_cast<DWORD>(where);
            at.OffsetHigh = static_cast<DWORD>(where >> 32);
            // ReadFile counts in 32 bits, so one call is capped at 1 GiB; a buffer of 3 GiB takes
            // at least three rounds of the loop.
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 30));
            DWORD got = 0;
            if (!::ReadFile(handle_, out.data() + done, want, &got, &at)) {
                const DWORD err = ::GetLastError();
                // When an offset is given, ReadFile reports a start at or past the end as this
                // error rather than as a success with 0 bytes. It is the normal end here, not a
                // failure.
                if (err == ERROR_HANDLE_EOF) break;
                fail("cannot read " + path() + ": " + win32_error_text(err), win32_error_text(err));
            }
            if (got == 0) break;
            done += got;
        }
        return done;
    }

    std::span<const std::uint8_t> contents() override {
        if (size_ == 0) return {};
        // The content is read once and copy_ is not touched again, so spans returned earlier stay
        // valid. A separate flag is used because copy_ may rightly be empty after reading, if the
        // file has shrunk to nothing.
        if (!read_) {
            copy_.resize(static_cast<std::size_t>(size_));
            // The outer resize trims the copy to the bytes that were really there.
            copy_.resize(read_at(0, copy_));
            // Set last: if read_at throws, the next call starts the read afresh.
            read_ = true;
        }
        return copy_;
    }

    std::optional<FileIdentity> identity() const override { return identity_; }

private:
    HANDLE handle_;
    int fd_;
    std::uint64_t size_;
    bool regular_;
    FileIdentity identity_;
    std::vector<std::uint8_t> copy_;
    bool read_ = false;
};

// Returns INVALID_HANDLE_VALUE on failure and leaves the reason in GetLastError for the caller to
// pick up at once.
HANDLE open_shared(const std::filesystem::path& path) {
    return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The file index comes in two halves: high 1 and low 5 give 0x100000005. The high half is widened
// before the shift, as shifting a 32-bit value by 32 is undefined.
FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::unique_ptr<InputFile> open_disk_file(const std::filesystem::path& path, bool regular_only) {
    const std::string name = path_text(path);
    // Directories are sorted out before the open, because CreateFileW without backup semantics
    // refuses them with an access error that would hide the real reason. If the attributes can't
    // be read, nothing is reported here; the open below fails with its own reason or succeeds.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (regular_only) fail("not a regular file: " + name, "not a regular file");
        fail("cannot open " + name + ": Is a directory", "Is a directory");
    }
    HANDLE handle = open_shared(path);
    if (handle == INVALID_HANDLE_VALUE) {
        const std::string reason = win32_error_text(::GetLastError());
        fail("cannot open " + name + ": " + reason, reason);
    }
    // Devices and pipes open like files, so the type is asked of the handle.
    if (regular_only && ::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        fail("not a regular file: " + name, "not a regular file");
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        // The words are fetched before CloseHandle, which may change the last error.
        const std::string reason = win32_error_text(::GetLastError());
        ::CloseHandle(handle);
        fail("cannot open " + name + ": " + reason, reason);
    }
    // Once this succeeds the descriptor owns the handle, and _close is the one call that may end
    // it. Up to here, and when this call itself fails, each way out has to use CloseHandle.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        fail("cannot open " + name + ": too many open files", "too many open files");
    }
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return std::make_unique<DiskFile>(name, handle, fd, size, identity_of(info));
}

}  // namespace

std::unique_ptr<InputFile> open_input_file(const PathArg& path) { return open_disk_file(path, false); }

std::unique_ptr<InputFile> open_regular_input_file(const PathArg& path) {
    return open_disk_file(path, true);
}

std::optional<FileIdentity> file_identity(const PathArg& path) {
    // Access 0 asks for information about the file without the right to read it. Backup semantics
    // let the call open a directory too, so directories also have an identity here.
    HANDLE handle = ::CreateFileW(path.path().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    // The result is kept so that the handle is closed whether or not the query worked.
    const bool ok = ::GetFileInformationByHandle(handle, &info);
    ::CloseHandle(handle);
    if (!ok) return std::nullopt;
    return identity_of(info);
}

namespace {

// Fetches the words for `error` and drops partly read bytes; `kind` stays as the caller set it.
FileContent content_read_failed(FileContent r, DWORD error) {
    r.read_failed = true;
    r.error_words = win32_error_text(error);
    r.bytes.clear();
    return r;
}

}  // namespace

// Settles missing paths and folders by attributes, before anything is opened, then checks the type
// and size of the open handle before reading.
FileContent read_file_content(const std::string& utf8_path, std::uint64_t limit) {
    FileContent r;
    const std::wstring path = wide_of(utf8_path);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // `kind` keeps its default, missing, whatever made the lookup fail; the system's words tell
    // the cases apart.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        r.error_words = win32_error_text(::GetLastError());
        return r;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        r.kind = FileContent::Kind::folder;
        return r;
    }
    // A device name (COM1, NUL) has attributes too: only a disk file is opened for good.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // Set before the handle is tested, so that a file which exists but can't be opened counts as a
    // failed read and not as missing.
    r.kind = FileContent::Kind::regular;
    if (h == INVALID_HANDLE_VALUE) return content_read_failed(std::move(r), ::GetLastError());
    // Closes the handle on whichever return below is taken.
    struct Closer {
        HANDLE h;
        ~Closer() { ::CloseHandle(h); }
    } closer{h};
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        r.kind = FileContent::Kind::other;
        return r;
    }
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(h, &size)) return content_read_failed(std::move(r), ::GetLastError());
    // Spares reading a file already known to be too big; read_to_end still checks the limit
    // against the bytes that arrive.
    if (static_cast<std::uint64_t>(size.QuadPart) > limit) {
        r.over_limit = true;
        return r;
    }
    DWORD error = 0;
    const bool read = read_to_end(r, static_cast<std::uint64_t>(size.QuadPart), limit,
                                  [h, &error](std::uint8_t* to, std::size_t n) -> long long {
                                      DWORD got = 0;
                                      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
                                      // With no offset given, each call goes on from the handle's
                                      // file pointer, which is the order read_to_end needs. At the
                                      // end of the file the call succeeds with `got` 0.
                                      if (::ReadFile(h, to, want, &got, nullptr)) return got;
                                      error = ::GetLastError();
                                      return -1;
                                  });
    if (!read) return content_read_failed(std::move(r), error);
    return r;
}

std::FILE* open_stdio_file(const std::string& utf8_path, const char* mode) {
    // _wfopen takes both arguments wide, so the mode is converted along with the path.
    return ::_wfopen(wide_of(utf8_path).c_str(), wide_of(mode).c_str());
}

}  // namespace qz
