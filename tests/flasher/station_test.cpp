// Several ports at once: the prefixed console, the runs and the summary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>

#include "flasher/station.h"

using namespace qz::flash;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(Station, PrefixedLinesDropOverwrittenProgress) {
    StringConsole target;
    std::mutex lock;
    {
        PrefixedConsole c(target, lock, "COM3: ");
        c.print("\r\n>>> INFO: Device ready !!!");
        c.print("\r\nstart write data, progress: %d", 0);
        c.print("\rstart write data, progress: %.2f%%", 40.0);
        c.print("\rstart write data, progress: %.2f %%", 100.0);
        c.print("\nwrite partition done\n");
        c.print("error:%d\n", 5);
        c.print("\r\n>>> INFO: Reset device success !");
    }
    EXPECT_EQ(target.text(),
              "COM3: >>> INFO: Device ready !!!\n"
              "COM3: start write data, progress: 100.00 %\n"
              "COM3: write partition done\n"
              "COM3: error:5\n"
              "COM3: >>> INFO: Reset device success !\n");
}

TEST(Station, EveryPortRunsAndTheFirstFailureInOrderDecides) {
    StringConsole out, err;
    std::atomic<int> calls{0};
    StationConfig config;
    config.ports = {"A", "B", "C", "D"};
    auto run = [&](const std::string& port, Console& o, Console&, unsigned) {
        ++calls;
        o.print("\r\n>>> INFO: on %s", port.c_str());
        RunOutcome r;
        r.status = port == "B" ? 8 : port == "D" ? 12 : 0;
        r.seconds = 1;
        if (port == "B") r.message = ">>> ERROR: device partition info checksum failed !!!";
        if (r.status == 0) r.code_bytes_per_s = 80000;
        return r;
    };
    std::vector<PortSummary> s = run_station(config, run, out, err);
    EXPECT_EQ(calls, 4);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(station_status(s), 8);
    // One line per board on standard output, the board's own lines left out.
    EXPECT_THAT(out.text(), HasSubstr("PASS  C  board 1  1.00 s\n"));
    EXPECT_THAT(out.text(), HasSubstr("FAIL  B  board 1  status 8 (the partition table was not read, or its checksum "
                                      "is wrong): >>> ERROR: device partition info checksum failed !!!\n"));
    EXPECT_THAT(out.text(), HasSubstr("FAIL  D  board 1  status 12 (the device did not confirm the reset)\n"));
    EXPECT_THAT(out.text(), Not(HasSubstr("on C")));
    const std::string table = summary_table(s);
    EXPECT_THAT(table, ::testing::ContainsRegex("\nA +ok +1 +0 +0 +1.00 s +80.0 kB/s  upgrade done and the reset"));
    EXPECT_THAT(table, ::testing::ContainsRegex("\nB +FAILED +0 +1 +8 +1.00 s +-  the partition table was not read"));
    EXPECT_THAT(table, HasSubstr("80.0 kB/s"));

    // With repeat each port goes on until told to stop; a stop while waiting is not counted.
    std::atomic<int> runs{0};
    config.ports = {"A", "B"};
    config.repeat = true;
    config.stop_requested = [&] { return runs >= 6; };
    auto again = [&](const std::string& port, Console&, Console&, unsigned) {
        RunOutcome r;
        int n = ++runs;
        r.status = (port == "B" && n % 2) ? 4 : 0;
        r.counted = n <= 6;
        return r;
    };
    out.clear();
    s = run_station(config, again, out, err);
    EXPECT_EQ(s[0].passed + s[0].failed + s[1].passed + s[1].failed, 6u);
    // One line per counted board, each slot numbering its own from 1.
    EXPECT_EQ(std::count(out.text().begin(), out.text().end(), '\n'), 6);
    // Which slot's board ends first is up to the threads: every line is a verdict.
    std::istringstream lines(out.text());
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.starts_with("PASS  ") || line.starts_with("FAIL  ")) << line;
    const unsigned most = std::max(s[0].passed + s[0].failed, s[1].passed + s[1].failed);
    EXPECT_THAT(out.text(), HasSubstr("board " + std::to_string(most) + "  "));
}

TEST(Station, OnlyACutBoardMakesTheStatus130) {
    // Ctrl-C: slot A is waiting (its stop is not counted), slot B's board is cut.
    // The cut board wins over an earlier failure: that board needs flashing again.
    const std::vector<std::pair<std::vector<int>, int>> cases = {
        {{0, 8, -1}, 8},      // A passed, B failed, then both idle
        {{0, 8, 130}, 130},   // A passed, B failed, then B's next board was cut
        {{0, 0, -1}, 0},
    };
    for (const auto& c : cases) {
        const std::vector<int>& statuses = c.first;
        const int expected = c.second;
        StringConsole out, err;
        StationConfig config;
        config.ports = {"A", "B"};
        config.repeat = true;
        std::atomic<int> b_runs{0};
        std::atomic<bool> stop{false};
        config.stop_requested = [&] { return stop.load(); };
        auto run = [&](const std::string& port, Console&, Console&, unsigned n) {
            RunOutcome r;
            if (port == "A") {
                r.counted = n == 0;
                return r;
            }
            const int index = b_runs++;
            r.status = statuses[static_cast<std::size_t>(std::min(index + 1, 2))];
            r.counted = r.status >= 0;
            if (index >= 1) stop = true;
            return r;
        };
        const std::vector<PortSummary> s = run_station(config, run, out, err);
        EXPECT_EQ(station_status(s), expected) << out.text();
        EXPECT_EQ(s[1].cut, expected == 130);
    }
}

TEST(Station, APortAwayBetweenBoardsIsRetriedNotCounted) {
    // The adapter is unplugged after the first board and back for the second.
    StringConsole out, err;
    StationConfig config;
    config.ports = {"A"};
    config.repeat = true;
    std::vector<unsigned> runs;
    config.stop_requested = [&] { return runs.size() >= 4; };
    auto run = [&](const std::string&, Console&, Console&, unsigned n) {
        runs.push_back(n);
        RunOutcome r;
        if (runs.size() == 2 || runs.size() == 3) {
            r.status = 69;
            r.port_trouble = true;
            r.counted = false;
        }
        return r;
    };
    std::vector<PortSummary> s = run_station(config, run, out, err);
    EXPECT_EQ(runs, (std::vector<unsigned>{0, 1, 2, 3}));
    EXPECT_EQ(s[0].passed, 2u);
    EXPECT_EQ(s[0].failed, 0u);
}
