#include "flasher/user_file.h"

#include <algorithm>
#include <utility>

namespace qz::flash {

namespace {

std::string too_large() {
    return "larger than " + std::to_string(MAX_USER_CODE_SIZE) + " bytes, the most a user code can have";
}

}  // namespace

UserCodeFile UserCodeFile::load(const std::string& path) {
    FileContent content = read_file_content(path, MAX_USER_CODE_SIZE);
    UserCodeFile file;
    file.path_ = path;
    using Kind = FileContent::Kind;
    if (content.kind == Kind::missing) {
        file.fault_ = UserFileFault::missing;
        file.reason_ = content.error_words;
    } else if (content.kind == Kind::folder) {
        file.fault_ = UserFileFault::folder;
        file.reason_ = "a folder, not a file";
    } else if (content.kind == Kind::other) {
        file.fault_ = UserFileFault::not_a_file;
        file.reason_ = "not a regular file (a pipe, socket or device)";
    } else if (content.read_failed) {
        file.fault_ = UserFileFault::unreadable;
        file.reason_ = "cannot be read: " + content.error_words;
    } else if (content.over_limit) {
        file.fault_ = UserFileFault::too_large;
        file.reason_ = too_large();
    } else {
        return from_bytes(path, std::move(content.bytes));
    }
    return file;
}

UserCodeFile UserCodeFile::from_bytes(std::string path, std::vector<std::uint8_t> bytes) {
    UserCodeFile file;
    file.path_ = std::move(path);
    if (bytes.empty()) {
        file.fault_ = UserFileFault::empty;
        file.reason_ = "the user-code file is empty";
    } else if (bytes.size() > MAX_USER_CODE_SIZE) {
        file.fault_ = UserFileFault::too_large;
        file.reason_ = too_large();
    } else {
        file.bytes_ = std::move(bytes);
    }
    return file;
}

bool read_to_end(FileContent& r, std::uint64_t expected, std::uint64_t limit,
                 const std::function<long long(std::uint8_t*, std::size_t)>& read_some) {
    // One byte more than expected shows a file that grew.
    r.bytes.resize(static_cast<std::size_t>(std::min(expected, limit)) + 1);
    std::size_t done = 0;
    for (;;) {
        if (done > limit) {
            r.over_limit = true;
            r.bytes.clear();
            return true;
        }
        if (done == r.bytes.size()) r.bytes.resize(done + done / 2 + 4096);
        const long long n = read_some(r.bytes.data() + done, r.bytes.size() - done);
        if (n < 0) {
            r.bytes.clear();
            return false;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    r.bytes.resize(done);
    return true;
}

}  // namespace qz::flash
