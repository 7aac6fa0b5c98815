// bin-process refuses an output that is its own input, however it is named.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qz::test::read_text;
using qz::test::run_qzkit;
using qz::test::TempDir;
using qz::test::write_text;

// Every file below `root` with its contents (links followed), and every link with its target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(e.path(), root).string();
        if (e.is_symlink()) files[name + " ->"] = fs::read_symlink(e.path()).string();
        else if (e.is_regular_file()) files[name] = read_text(e.path());
        else files[name + "/"] = "";
    }
    return files;
}

TEST(BinProcessOwnInput, StopsBeforeWritingAnything) {
    TempDir dir;
    write_text(dir / "x.bin", "input bytes");
    write_text(dir / "x.c", "a C file taken as input");
    write_text(dir / "a.hex", "a listing taken as input");
    fs::create_directory(dir / "sub");
    fs::create_symlink("x.bin", dir / "link.bin");
    fs::create_hard_link(dir / "x.bin", dir / "sub/hard.bin");
    // Directory mode: y.hex, the listing of y.bin, is another name of x.bin.
    fs::create_directory(dir / "d");
    write_text(dir / "d/w.bin", "w");
    fs::create_hard_link(dir / "x.bin", dir / "d/y.bin");
    fs::create_hard_link(dir / "x.bin", dir / "d/y.hex");

    const std::vector<std::vector<std::string>> cases = {
        {"b2c", "-i", "x.bin", "-o", "x.bin"},
        {"b2c", "-i", "x.bin", "-o", "./sub/../x.bin"},
        {"b2c", "-i", "x.bin", "-o", "link.bin"},
        {"c-array", "-i", "link.bin", "-o", "sub/hard.bin"},
        {"b2c", "-i", "x.c"},  // the default output x.c is the input
        {"hex", "-i", "x.bin", "-o", "x.bin"},
        {"hex", "-i", "sub/../x.bin", "-o", "./link.bin"},
        {"hex", "-i", "a.hex"},  // into the working directory as a.hex
        {"hex", "-i", "a.hex", "-o", "."},
        {"hex", "-i", "d"},
        {"hex", "-i", "d", "-o", "d"},
    };
    const auto before = snapshot(dir.path());
    for (const auto& c : cases) {
        std::vector<std::string> args = {"bp"};
        args.insert(args.end(), c.begin(), c.end());
        std::string what;
        for (const auto& a : c) what += a + " ";
        auto r = run_qzkit(args, dir.path());
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_NE(r.err.find("is the input file"), std::string::npos) << what << r.err;
        EXPECT_EQ(snapshot(dir.path()), before) << what;
    }

    // Another file of the same contents is not the input: both conversions go ahead.
    fs::copy_file(dir / "x.bin", dir / "copy.bin");
    EXPECT_EQ(run_qzkit({"bp", "b2c", "-i", "x.bin", "-o", "copy.bin"}, dir.path()).status, 0);
    EXPECT_EQ(run_qzkit({"bp", "hex", "-i", "x.bin", "-o", "copy.bin"}, dir.path()).status, 0);
    EXPECT_EQ(read_text(dir / "copy.bin").substr(0, 4), "69\n6");
    EXPECT_EQ(read_text(dir / "x.bin"), "input bytes");
}

}  // namespace
