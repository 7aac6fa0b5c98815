/*
 * Holds the system-independent half of reading a file whole: a read loop that takes its reader as
 * a callback, and the choice of words for what came out.
 */
#include "common/file_content.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qz {

std::string file_content_problem(const FileContent& content, std::uint64_t limit) {
    using Kind = FileContent::Kind;
    switch (content.kind) {
    // A FileContent nobody filled in is `missing` without words, so the standard ones stand in.
    case Kind::missing: return content.error_words.empty() ? std::strerror(ENOENT) : content.error_words;
    case Kind::folder: return "Is a directory";
    case Kind::other: return "not a regular file (a pipe, socket or device)";
    case Kind::regular: break;
    }
    if (content.read_failed) return content.error_words;
    if (content.over_limit) return "more than " + std::to_string(limit) + " bytes";
    return {};
}

bool read_to_end(FileContent& r, std::uint64_t expected, std::uint64_t limit,
                 const std::function<long long(std::uint8_t*, std::size_t)>& read_some) {
    // One byte more than expected shows a file that grew.
    r.bytes.resize(static_cast<std::size_t>(std::min(expected, limit)) + 1);
    std::size_t done = 0;
    for (;;) {
        // With expected and limit both 10 the buffer holds 11: a file of 10 bytes ends normally,
        // an 11th byte makes done 11 and lands here.
        if (done > limit) {
            r.over_limit = true;
            r.bytes.clear();
            return true;
        }
        // The buffer must have room before the call, as a read into no space returns 0 and would
        // pass for the end.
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

}  // namespace qz
