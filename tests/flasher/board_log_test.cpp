// The station's log file: whole lines appended, a cut last line (a power cut
// mid-write) left on a line of its own, files it cannot keep refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

#include "flasher/board_log.h"
#include "support/temp_dir.h"

using namespace qz::flash;
using qz::test::TempDir;

// Runs BoardLog on real files in a scratch folder: four threads append through one shared log, a
// log that ends mid-line is continued, and paths that cannot hold a log are refused. An empty
// string from append means success; open returns a false value and fills in error when it refuses.
TEST(BoardLog, AppendsWholeLinesFromSeveralThreads) {
    TempDir dir;
    qz::test::write_bytes(dir / "log", std::vector<std::uint8_t>{'o', 'l', 'd', '\n'});
    std::string error;
    auto log = BoardLog::open((dir / "log").string(), error);
    ASSERT_TRUE(log) << error;
    std::vector<std::thread> threads;
    // Each thread copies its letter, since c ends with its turn of the loop, while the log is
    // shared by reference until the joins below.
    for (char c : {'a', 'b', 'c', 'd'})
        threads.emplace_back([&, c] {
            for (int i = 0; i < 50; ++i) EXPECT_EQ(log->append(std::string(3000, c) + "\n"), "");
        });
    for (std::thread& t : threads) t.join();
    const std::string text = qz::test::read_text(dir / "log");
    ASSERT_EQ(text.substr(0, 4), "old\n");
    std::size_t lines = 0;
    // A line is 3000 letters and a newline, so lines start at 4, 3005, 6006 and so on. Taking the
    // letter from the line's first byte leaves the order of threads open but catches two lines
    // mixed together. 4 threads with 50 lines each give 200.
    for (std::size_t at = 4; at < text.size(); at += 3001, ++lines)
        EXPECT_EQ(text.substr(at, 3001), std::string(3000, text[at]) + "\n") << "line " << lines;
    EXPECT_EQ(lines, 200u);
}

TEST(BoardLog, ACutLastLineIsLeftOnItsOwn) {
    TempDir dir;
    qz::test::write_bytes(dir / "log", std::vector<std::uint8_t>{'{', '"', 't'});
    std::string error;
    auto log = BoardLog::open((dir / "log").string(), error);
    ASSERT_TRUE(log) << error;
    EXPECT_EQ(log->append("{}\n"), "");
    EXPECT_EQ(log->append("{}\n"), "");
    EXPECT_EQ(qz::test::read_text(dir / "log"), "{\"t\n{}\n{}\n");
}

TEST(BoardLog, WhatCannotBeALogIsRefusedWithTheSystemsReason) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {(dir / "folder").string(), "Is a directory"},
        {(dir / "none" / "log").string(), "No such file or directory"},
        {(dir / "fifo").string(), "No such device or address"},  // no reader: refused, not waited on
        {"/dev/null", "not a regular file"},
    };
    for (const auto& [path, reason] : cases) {
        std::string error;
        EXPECT_FALSE(BoardLog::open(path, error)) << path;
        EXPECT_EQ(error, reason) << path;
    }
}
