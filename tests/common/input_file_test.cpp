#include "common/input_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/atomic_output.h"
#include "support/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A file on disk and the in-memory fake answer the same questions alike.
TEST(InputFile, DiskAndMemoryFilesReadAlike) {
    qz::test::TempDir dir;
    Bytes content(100000);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 31);
    qz::test::write_bytes(dir / "data.bin", content);

    std::unique_ptr<qz::InputFile> files[] = {qz::open_input_file(dir / "data.bin"),
                                              qz::memory_input_file("data.bin", content)};
    for (auto& f : files) {
        EXPECT_EQ(f->size(), content.size());
        Bytes part(10);
        EXPECT_EQ(f->read_at(99995, part), 5u);  // short only at the end
        EXPECT_EQ(Bytes(part.begin(), part.begin() + 5), Bytes(content.end() - 5, content.end()));
        EXPECT_EQ(f->read_at(200000, part), 0u);
        auto whole = f->contents();
        EXPECT_EQ(Bytes(whole.begin(), whole.end()), content);

        // Copies into an output: a middle part, and a count beyond the end.
        const fs::path out = dir / "copy.bin";
        {
            qz::AtomicOutput o(out);
            EXPECT_EQ(f->copy_to(o, 10, 50000), 50000u);
            EXPECT_EQ(f->copy_to(o, 99990, 100), 10u);
            EXPECT_EQ(f->copy_to(o, 200000, 1), 0u);
            o.commit();
        }
        Bytes want(content.begin() + 10, content.begin() + 50010);
        want.insert(want.end(), content.end() - 10, content.end());
        EXPECT_EQ(qz::test::read_bytes(out), want);
    }
    EXPECT_EQ(qz::read_whole_file(dir / "data.bin"), content);
    qz::test::write_bytes(dir / "empty.bin", {});
    EXPECT_TRUE(qz::read_whole_file(dir / "empty.bin").empty());
}

TEST(InputFile, ErrorsNameThePath) {
    qz::test::TempDir dir;
    for (const auto& path : {dir / "missing.bin", dir.path()}) {
        try {
            qz::open_input_file(path);
            ADD_FAILURE() << path;
        } catch (const qz::InputError& e) {
            EXPECT_THAT(e.what(), HasSubstr("cannot open " + path.string() + ": "));
            EXPECT_FALSE(e.reason.empty());
        }
    }
    EXPECT_THROW(qz::read_whole_file(dir / "missing.bin"), qz::InputError);
}

}  // namespace
