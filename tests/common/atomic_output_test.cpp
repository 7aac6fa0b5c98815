#include "common/atomic_output.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/replaced_files.h"
#include "support/temp_dir.h"

namespace {

using qz::test::TempDir;

std::size_t entries(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

TEST(AtomicOutput, CommitReplacesTargetWithWholeContent) {
    TempDir dir;
    qz::test::write_text(dir / "out.bin", "old");
    {
        qz::AtomicOutput out(dir / "out.bin");
        out.write(std::string_view("new-"));
        out.fill(0xFF, 300000);  // beyond one buffer
        EXPECT_EQ(qz::test::read_text(dir / "out.bin"), "old");  // untouched until commit
        out.commit();
        EXPECT_EQ(out.size(), 300004u);
    }
    auto bytes = qz::test::read_bytes(dir / "out.bin");
    ASSERT_EQ(bytes.size(), 300004u);
    EXPECT_EQ(bytes[3], '-');
    EXPECT_EQ(bytes.back(), 0xFF);
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicOutput, AbandonedOutputLeavesOldFileAndNoTemporary) {
    TempDir dir;
    qz::test::write_text(dir / "out.bin", "precious");
    try {
        qz::AtomicOutput out(dir / "out.bin");
        out.write(std::string_view("partial"));
        throw std::runtime_error("failure half way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(qz::test::read_text(dir / "out.bin"), "precious");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicOutput, KeepsPermissionsOfReplacedFile) {
    TempDir dir;
    qz::test::write_text(dir / "script.sh", "x");
    ::chmod((dir / "script.sh").c_str(), 0751);
    qz::write_file_atomically(dir / "script.sh", std::vector<std::uint8_t>{'y'});
    struct stat st{};
    ASSERT_EQ(::stat((dir / "script.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0751u);
}

TEST(AtomicOutput, MissingDirectoryIsAnErrorNamingThePath) {
    TempDir dir;
    try {
        qz::AtomicOutput out(dir / "no-such-dir" / "out.bin");
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no-such-dir/out.bin"), std::string::npos) << e.what();
    }
}

}  // namespace

namespace {

// copy_from appends a range of another file: from a regular file (copied in
// the kernel), from a /proc file (which the kernel copy reports as empty on
// some kernels: read and written instead), not from a pipe (no offsets: an
// error naming it). Buffered writes before and after stay in order.
TEST(AtomicOutput, CopyFromAppendsTheRangeFromEverySourceKind) {
    TempDir dir;
    std::string source(3 << 20, '\0');
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 7 + i / 4096);
    qz::test::write_text(dir / "source.bin", source);

    struct Case {
        std::uint64_t offset, count;
        std::uint64_t expected;  // bytes appended: fewer where the source ends
    } cases[] = {
        {0, source.size(), source.size()},
        {12345, 1 << 20, 1 << 20},
        {source.size() - 10, 100, 10},
        {source.size(), 5, 0},
        {0, 0, 0},
    };
    for (const auto& c : cases) {
        int fd = ::open((dir / "source.bin").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        qz::AtomicOutput out(dir / "out.bin");
        out.write(std::string_view("head"));
        EXPECT_EQ(out.copy_from(fd, c.offset, c.count, dir / "source.bin"), c.expected) << c.offset;
        out.write(std::string_view("tail"));
        EXPECT_EQ(out.size(), 8 + c.expected);
        out.commit();
        ::close(fd);
        EXPECT_EQ(qz::test::read_text(dir / "out.bin"),
                  "head" + source.substr(static_cast<std::size_t>(c.offset), static_cast<std::size_t>(c.expected)) +
                      "tail")
            << c.offset << "+" << c.count;
    }

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ASSERT_EQ(::write(pipe_fds[1], "piped bytes", 11), 11);
    ::close(pipe_fds[1]);
    {
        // Neither way can read a pipe at an offset: the error names the source.
        qz::AtomicOutput out(dir / "pipe.bin");
        try {
            out.copy_from(pipe_fds[0], 0, 100, "the-pipe");
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("cannot read the-pipe"), std::string::npos) << e.what();
        }
    }
    ::close(pipe_fds[0]);

    const std::string proc = qz::test::read_text("/proc/self/status");
    ASSERT_FALSE(proc.empty());
    int fd = ::open("/proc/self/status", O_RDONLY);
    ASSERT_GE(fd, 0);
    qz::AtomicOutput out(dir / "proc.bin");
    EXPECT_GT(out.copy_from(fd, 0, 1 << 20, "/proc/self/status"), 0u);
    out.commit();
    ::close(fd);
    EXPECT_EQ(qz::test::read_text(dir / "proc.bin").substr(0, 5), "Name:");
}

// Replaced files are let go of in the background: many replacements in a row
// (more than are ever held at once) each end with the new content, and once
// the releases are done no descriptor is left open.
TEST(AtomicOutput, ReplacedFilesAreAllLetGoOf) {
    TempDir dir;
    auto open_descriptors = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i) qz::test::write_text(dir / std::to_string(i), "old");
    const std::size_t before = open_descriptors();
    for (int i = 0; i < kFiles; ++i) qz::write_file_atomically(dir / std::to_string(i), std::vector<std::uint8_t>(5, 'n'));
    qz::wait_for_released();
    EXPECT_EQ(open_descriptors(), before);
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(qz::test::read_text(dir / std::to_string(i)), "nnnnn") << i;
    EXPECT_EQ(entries(dir.path()), static_cast<std::size_t>(kFiles));
}

}  // namespace
