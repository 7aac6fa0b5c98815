#pragma once
// The user-code file: checked, measured and read whole before any port is
// opened, then served from memory, so that the bytes flashed are the bytes
// that were checked whatever happens to the file during the run. It is read
// through common's file layer (common/file_content.h).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qz::flash {

// Why a user-code file is refused.
enum class UserFileFault {
    none,
    missing,     // nothing at the path (or the path can't be looked up)
    folder,      // a folder, not a file
    not_a_file,  // a pipe, socket or device
    unreadable,  // could not be opened or read
    empty,       // flashing it would wipe the device's program
    too_large,   // a user code's size is a 32-bit number
};

// The largest user code a partition table entry can describe.
inline constexpr std::uint64_t MAX_USER_CODE_SIZE = UINT32_MAX;

class UserCodeFile {
public:
    // Opens the file at `path` (UTF-8 text) and reads it whole.
    static UserCodeFile load(const std::string& path);
    // Bytes at hand, read as if from a file at `path`.
    static UserCodeFile from_bytes(std::string path, std::vector<std::uint8_t> bytes);

    const std::string& path() const { return path_; }
    UserFileFault fault() const { return fault_; }
    bool ok() const { return fault_ == UserFileFault::none; }
    // Why it is refused, with the system's words where it gave them; empty when it is not.
    const std::string& reason() const { return reason_; }

    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    UserCodeFile() = default;
    std::string path_;
    UserFileFault fault_ = UserFileFault::none;
    std::string reason_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace qz::flash
