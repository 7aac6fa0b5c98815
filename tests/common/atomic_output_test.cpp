#include "common/atomic_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
