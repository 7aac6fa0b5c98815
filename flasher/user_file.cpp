/*
 * Turns a path or a buffer into a UserCodeFile that holds either the bytes or a fault with its
 * reason. load() has read_file_content() fetch the content under the size limit and maps a failure
 * there to a fault. A successful read goes on to from_bytes(), so the rules on empty and oversized
 * content are applied there for both ways in.
 */
#include "flasher/user_file.h"

#include "common/file_content.h"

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
    // The kind is tested before read_failed, since a failed lookup sets only error_words and
    // leaves the kind as it was.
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
    // size() narrows to 32 bits, which loses nothing up to 4294967295; one byte more would be told
    // as 0.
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

}  // namespace qz::flash
