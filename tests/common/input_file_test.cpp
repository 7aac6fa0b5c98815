/*
 * Checks reading through qz::InputFile, whether the bytes come from disk, from memory or from a
 * pipe. The disk file and the memory fake answer the same calls in one loop, so code tested with
 * the fake can expect the same from a real file. A read takes an offset and returns how many bytes
 * it got, fewer than asked only where the input ends. The other tests cover errors that name the
 * path, identity across several names, and the opening that accepts regular files only.
 */
#include "common/input_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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
    // 31 is odd, so the bytes repeat only every 256 positions and a read from a slightly wrong
    // offset is noticed.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 31);
    qz::test::write_bytes(dir / "data.bin", content);

    std::unique_ptr<qz::InputFile> files[] = {qz::open_input_file(dir / "data.bin"),
                                              qz::memory_input_file("data.bin", content)};
    for (auto& f : files) {
        EXPECT_EQ(f->size(), content.size());
        Bytes part(10);
        // 100000 - 99995 leaves 5 bytes for a buffer of 10, so only its first half is compared.
        EXPECT_EQ(f->read_at(99995, part), 5u);  // short only at the end
        EXPECT_EQ(Bytes(part.begin(), part.begin() + 5), Bytes(content.end() - 5, content.end()));
        // An offset beyond the end gives 0 bytes, not an error.
        EXPECT_EQ(f->read_at(200000, part), 0u);
        auto whole = f->contents();
        EXPECT_EQ(Bytes(whole.begin(), whole.end()), content);

        // Copies into an output: a middle part, and a count beyond the end.
        const fs::path out = dir / "copy.bin";
        {
            qz::AtomicOutput o(out);
            // Each copy is appended to the one before: 50000 bytes from offset 10, then the last
            // 10, then none, 50010 in all.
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
    // The second path is a directory: it has to be refused on opening, not at the first read.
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

// One file under several names is one identity; another file, even of the
// same bytes, is another; the memory fake and a missing path have none.
TEST(InputFile, IdentityIsTheFileNotItsName) {
    qz::test::TempDir dir;
    qz::test::write_bytes(dir / "a.bin", {1, 2, 3});
    qz::test::write_bytes(dir / "b.bin", {1, 2, 3});
    fs::create_directory(dir / "sub");
    fs::create_hard_link(dir / "a.bin", dir / "sub/hard.bin");
    // A relative target is resolved from the directory of the link, so from sub this leads to
    // a.bin one level up.
    fs::create_symlink("../a.bin", dir / "sub/link.bin");

    const auto a = qz::open_input_file(dir / "a.bin")->identity();
    ASSERT_TRUE(a);
    for (const fs::path& name : {dir / "a.bin", dir / "sub/../a.bin", dir / "sub/hard.bin", dir / "sub/link.bin"}) {
        // An open file and a lookup by name must agree, or comparing one with the other would miss
        // that they are the same file.
        EXPECT_EQ(qz::open_input_file(name)->identity(), a) << name;
        EXPECT_EQ(qz::file_identity(name), a) << name;
    }
    EXPECT_NE(qz::open_input_file(dir / "b.bin")->identity(), a);
    EXPECT_NE(qz::file_identity(dir / "b.bin"), a);
    EXPECT_EQ(qz::file_identity(dir / "missing.bin"), std::nullopt);
    EXPECT_EQ(qz::memory_input_file("a.bin", {1, 2, 3})->identity(), std::nullopt);
}

TEST(InputFile, RegularOpenRefusesEveryOtherKind) {
    qz::test::TempDir dir;
    qz::test::write_bytes(dir / "a.mp3", {7, 8});
    fs::create_symlink("a.mp3", dir / "link.mp3");
    // The link is followed: what counts is the kind of its target.
    auto file = qz::open_regular_input_file(dir / "link.mp3");
    Bytes got(2);
    EXPECT_EQ(file->read_at(0, got), 2u);
    EXPECT_EQ(got, (Bytes{7, 8}));

    // (A named pipe, which must not be waited on, is tried where a hang is
    // caught: the ID3-editor runs.)
    fs::create_directory(dir / "dir.mp3");
    // Both exist, so the message is about their kind and not the "cannot open" of a missing file.
    for (const fs::path& path : {dir / "dir.mp3", fs::path("/dev/null")}) {
        try {
            qz::open_regular_input_file(path);
            ADD_FAILURE() << path;
        } catch (const qz::InputError& e) {
            EXPECT_EQ(std::string(e.what()), "not a regular file: " + path.string());
        }
    }
    try {
        qz::open_regular_input_file(dir / "missing.mp3");
        ADD_FAILURE();
    } catch (const qz::InputError& e) {
        EXPECT_THAT(e.what(), HasSubstr("cannot open " + (dir / "missing.mp3").string() + ": "));
    }
}

// A pipe has no offsets: read in order it gives every byte, once.
TEST(InputFile, PipeReadsInOrder) {
    Bytes content(50000);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Nobody reads yet, so the content must fit into the pipe's buffer or this write would wait
    // forever. Linux gives a pipe 65536 bytes by default.
    ASSERT_EQ(::write(ends[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(ends[1]);
    // The /proc path lets a function that takes a path reach the pipe. It opens a descriptor of
    // its own, so the original read end can be closed at once.
    auto pipe = qz::open_input_file("/proc/self/fd/" + std::to_string(ends[0]));
    ::close(ends[0]);

    // The second buffer is larger than the 49000 bytes left, so that read has to go on until the
    // pipe ends.
    Bytes first(1000), rest(60000);
    EXPECT_EQ(pipe->read_at(0, first), first.size());
    EXPECT_EQ(pipe->read_at(1000, rest), content.size() - 1000);
    first.insert(first.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(content.size() - 1000));
    EXPECT_EQ(first, content);
    EXPECT_EQ(pipe->read_at(content.size(), rest), 0u);
    // Bytes taken from a pipe cannot be read again, so going back to offset 0 must fail instead of
    // giving other data.
    EXPECT_THROW(pipe->read_at(0, rest), qz::InputError);  // gone already
}

}  // namespace
