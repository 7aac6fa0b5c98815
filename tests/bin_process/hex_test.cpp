/*
 * Checks the hexadecimal listing of binary files, one byte per line, along with the rules that
 * name the listings and pick the inputs. The pure functions are tested directly; the command is
 * then run on small trees in temporary directories, whose file names and contents are compared
 * afterwards. Which naming rule applies depends on the call: a listing put into a directory loses
 * more of the input's name than one written beside its input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "toolkit/bin_process/bin2hex.h"

namespace {

namespace fs = std::filesystem;
using namespace qz::bin_process;
using qz::test::read_text;
using qz::test::run_qzkit;
using qz::test::TempDir;
using qz::test::write_bytes;

// Sorted because directory iteration has no fixed order. Subdirectories are listed as well as
// files.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The function appends to `out` and leaves earlier text in place, hence the clear between the two
// checks. The last line also ends with a newline.
TEST(HexListing, OneUpperCaseByteAPerLine) {
    std::string out;
    append_hex_lines(std::vector<std::uint8_t>{0x00, 0x0a, 0xff, 0x5c}, out);
    EXPECT_EQ(out, "00\n0A\nFF\n5C\n");
    out.clear();
    append_hex_lines({}, out);
    EXPECT_EQ(out, "");
}

// For "d/fw.v2.bin" the name in a directory drops both ".v2" and ".bin", while the path beside the
// input changes only ".bin". A name without an extension simply gains ".hex".
TEST(HexListing, Names) {
    struct Case {
        const char* input;
        const char* in_directory;
        const char* beside;
    } cases[] = {
        {"d/a.bin", "a.hex", "d/a.hex"},
        {"d/fw.v2.bin", "fw.hex", "d/fw.v2.hex"},
        {"d/noext", "noext.hex", "d/noext.hex"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex_name_in_directory(c.input), c.in_directory) << c.input;
        EXPECT_EQ(hex_path_beside(c.input), c.beside) << c.input;
    }
    // The match is case-sensitive, applies to the end of the name and needs something in front of
    // the suffix, so ".bin" alone doesn't count.
    for (const char* name : {"x.bin", "a.b.bin"}) EXPECT_TRUE(is_bin_name(name)) << name;
    for (const char* name : {"x.BIN", "x.bin.bak", "bin", "x", ".bin"}) EXPECT_FALSE(is_bin_name(name)) << name;
}

TEST(HexCommand, SingleFile) {
    TempDir dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    write_bytes(dir / "in/a.bin", {0x12, 0xef});
    write_bytes(dir / "in/empty.bin", {});

    // No -o: the listing goes to the working directory.
    auto r = run_qzkit({"bp", "hex", "-i", "in/a.bin"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(dir / "a.hex"), "12\nEF\n");

    // -o naming a file that is not a directory is used as it is.
    r = run_qzkit({"bp", "hex", "-i", "in/a.bin", "-o", "listing.txt"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(dir / "listing.txt"), "12\nEF\n");

    // Here -o names an existing directory, so the listing goes inside it under a name made from
    // the input's. An empty input still produces a file, with zero bytes.
    r = run_qzkit({"bp", "hex", "-i", "in/empty.bin", "-o", "out"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "out/empty.hex"));
    EXPECT_EQ(read_text(dir / "out/empty.hex"), "");
}

TEST(HexCommand, DirectoryModeSelectsAndNames) {
    TempDir dir;
    fs::create_directory(dir / "in");
    // A directory whose name ends in ".bin": only regular files are converted, so no sub.hex may
    // appear below.
    fs::create_directory(dir / "in/sub.bin");
    write_bytes(dir / "in/fw.v2.bin", {1});
    write_bytes(dir / "in/x.bin", {2});
    for (const char* skipped : {"y.BIN", "z.bin.bak", "noext"}) write_bytes(dir / "in" / skipped, {3});

    // Without -o each listing lies beside its input, with only ".bin" replaced.
    auto r = run_qzkit({"bp", "hex", "-i", "in"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(dir / "in"), (std::vector<std::string>{"fw.v2.bin", "fw.v2.hex", "noext", "sub.bin", "x.bin",
                                                               "x.hex", "y.BIN", "z.bin.bak"}));
    EXPECT_EQ(read_text(dir / "in/fw.v2.hex"), "01\n");

    // With an output directory the remaining extension goes as well.
    fs::create_directory(dir / "out");
    r = run_qzkit({"bp", "hex", "-i", "in", "-o", "out"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The listings that the first run left in "in" don't end in ".bin", so this run picks the same
    // two inputs again.
    EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"fw.hex", "x.hex"}));

    // Neither option: the working directory's .bin files.
    r = run_qzkit({"bp", "hex"}, dir / "in");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(dir / "in/x.hex"), "02\n");

    // No .bin files: nothing to do, no error.
    fs::create_directory(dir / "none");
    r = run_qzkit({"bp", "hex", "-i", "none"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(names_in(dir / "none").empty());
}

// In directory mode -o must name a directory that already exists: a plain file is refused and a
// missing directory is not created. A missing input gives status 1 here.
TEST(HexCommand, Errors) {
    TempDir dir;
    fs::create_directory(dir / "in");
    write_bytes(dir / "in/x.bin", {2});
    qz::test::write_text(dir / "file.txt", "keep");

    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"bp", "hex", "-i", "in", "-o", "file.txt"}, "output path error.\n"},
        {{"bp", "hex", "-i", "missing"}, "missing"},
        {{"bp", "hex", "-i", "in", "-o", "nodir"}, "nodir"},
        {{"bp", "hex", "-i", "in/x.bin", "-o", "nodir/x.hex"}, "nodir/x.hex"},
    };
    for (const Case& c : cases) {
        auto r = run_qzkit(c.args, dir.path());
        EXPECT_EQ(r.status, 1) << c.message;
        // The message is looked for anywhere in the error output, so most cases only require that
        // the offending path is named.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // None of the failed runs may have changed the existing file, written a listing beside x.bin
    // or created the output directory.
    EXPECT_EQ(read_text(dir / "file.txt"), "keep");
    EXPECT_EQ(names_in(dir / "in"), std::vector<std::string>{"x.bin"});
    EXPECT_FALSE(fs::exists(dir / "nodir"));
}

}  // namespace
