// The user-code file object: what is refused and why, and reading to the end
// of a file whatever its size said, through a reader that plays the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "common/file_content.h"
#include "flasher/user_file.h"
#include "support/temp_dir.h"

using namespace qz::flash;
using qz::FileContent;
using qz::read_to_end;
using Bytes = std::vector<std::uint8_t>;

TEST(UserCodeFile, ReadsWholeAndRefusesEmpty) {
    qz::test::TempDir dir;
    const Bytes code = qz::test::pattern_bytes(70000, 3);
    qz::test::write_bytes(dir / "user.bin", code);
    const UserCodeFile file = UserCodeFile::load((dir / "user.bin").string());
    ASSERT_TRUE(file.ok()) << file.reason();
    EXPECT_EQ(file.size(), 70000u);
    EXPECT_TRUE(std::ranges::equal(file.bytes(), code));

    const UserCodeFile empty = UserCodeFile::from_bytes("empty.bin", {});
    EXPECT_EQ(empty.fault(), UserFileFault::empty);
    EXPECT_EQ(empty.reason(), "the user-code file is empty");
    EXPECT_TRUE(empty.bytes().empty());
}

TEST(UserCodeFile, ReadsToTheEndWhateverTheSizeSaid) {
    struct Case {
        const char* name;
        std::uint64_t expected;          // the size the system reported
        std::vector<long long> pieces;   // what each read returns: a count, 0 at the end, -1 a failure
        std::uint64_t limit;
        bool read;                       // no read failed
        std::size_t length;              // bytes kept
        bool over_limit;
    };
    const Case cases[] = {
        {"as reported, in pieces", 10000, {4096, 4096, 1808, 0}, 1 << 20, true, 10000, false},
        {"grew after it was measured", 100, {100, 5000, 0}, 1 << 20, true, 5100, false},
        {"shrank after it was measured", 10000, {300, 0}, 1 << 20, true, 300, false},
        {"a failure part way", 10000, {4096, -1}, 1 << 20, false, 0, false},
        {"grew past the limit", 100, {100, 900, 100, 0}, 1000, true, 0, true},
        {"exactly the limit", 1000, {1000, 0}, 1000, true, 1000, false},
    };
    for (const Case& c : cases) {
        std::deque<long long> pieces(c.pieces.begin(), c.pieces.end());
        std::uint8_t next = 0;
        FileContent r;
        const bool read = read_to_end(r, c.expected, c.limit, [&](std::uint8_t* to, std::size_t n) -> long long {
            if (pieces.empty()) return 0;
            long long got = pieces.front();
            if (got > 0 && static_cast<std::size_t>(got) > n) got = static_cast<long long>(n);  // the rest next time
            if (got > 0 && got == pieces.front()) pieces.pop_front();
            else if (got > 0) pieces.front() -= got;
            else pieces.pop_front();
            for (long long i = 0; i < got; ++i) to[i] = next++;
            return got;
        });
        EXPECT_EQ(read, c.read) << c.name;
        EXPECT_EQ(r.bytes.size(), c.length) << c.name;
        EXPECT_EQ(r.over_limit, c.over_limit) << c.name;
        // The bytes kept are the bytes read, in order.
        for (std::size_t i = 0; i < r.bytes.size(); ++i)
            if (r.bytes[i] != static_cast<std::uint8_t>(i)) {
                ADD_FAILURE() << c.name << ": byte " << i;
                break;
            }
    }
}
