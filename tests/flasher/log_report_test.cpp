// --report over station logs: counts, yield, causes, times, slots.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "flasher/log_report.h"

using namespace qz::flash;
using ::testing::HasSubstr;

namespace {

// One log record as a line of JSON. The slot and the meaning go in unescaped, so they must hold no
// quotes or backslashes. The two closing braces end the seconds object and then the record, and
// the partition test counts on that ending.
std::string line(const std::string& slot, int status, double seconds, const std::string& meaning = "") {
    return R"({"time":"2026-12-15T08:00:00.000Z","slot":{"port":")" + slot + R"(","device":"x","usb":{}},"result":{"status":)" +
           std::to_string(status) + R"(,"meaning":")" + meaning + R"(","message":""},"seconds":{"total":)" +
           std::to_string(seconds) + "}}\n";
}

}  // namespace

TEST(LogReport, CountsCausesAndTimesOverSeveralLogs) {
    // Slot A: 20 boards taking 1..20 s, two of them failing; slot B: 2 boards, in a second log.
    std::string a;
    for (int i = 1; i <= 20; ++i)
        a += line("A", i == 7 || i == 9 ? 8 : 0, i, i == 7 || i == 9 ? "the partition table was not read" : "");
    // Only the cut line counts as skipped; the blank one adds nothing to skipped_lines.
    a += "\n{\"cut";  // a line cut by a power cut, and a blank line: left out
    const std::string b = line("B", 14, 30, "the serial port was lost") + line("B", 0, 10);
    const LogReport r = summarise_logs({a, b});
    EXPECT_EQ(r.boards, 22u);
    EXPECT_EQ(r.passes, 19u);
    EXPECT_EQ(r.skipped_lines, 1u);
    ASSERT_EQ(r.failures.size(), 2u);
    EXPECT_EQ(r.failures[0].status, 8);  // most boards first
    EXPECT_EQ(r.failures[0].boards, 2u);
    EXPECT_EQ(r.failures[1].status, 14);
    // 1..20, 30, 10: the median of 22 values is the mean of the 11th and 12th (10, 11); the
    // 95th percentile by nearest rank is the 21st (20).
    EXPECT_DOUBLE_EQ(r.times.median, 10.5);
    EXPECT_DOUBLE_EQ(r.times.p95, 20);
    ASSERT_EQ(r.slots.size(), 2u);
    EXPECT_EQ(r.slots[0].slot, "A");
    // Slot A alone has 20 values, so its 95th percentile is the 19th (0.95 x 20). Slot B's times,
    // 10 and 30, give a median of 20 and, with rank 1.9 rounded up to 2, a percentile of 30. The
    // times of failed boards count too.
    EXPECT_DOUBLE_EQ(r.slots[0].times.median, 10.5);
    EXPECT_DOUBLE_EQ(r.slots[0].times.p95, 19);
    EXPECT_DOUBLE_EQ(r.slots[1].times.median, 20);
    EXPECT_DOUBLE_EQ(r.slots[1].times.p95, 30);

    const std::string text = report_text(r);
    EXPECT_THAT(text, HasSubstr("boards 22  passed 19  failed 3  yield 86.4 %\n"));
    EXPECT_THAT(text, HasSubstr("time per board: median 10.50 s, 95th percentile 20.00 s\n"));
    EXPECT_THAT(text, HasSubstr("       2  status 8    the partition table was not read\n"));
    // In this pattern a space and a plus mean one or more spaces, so column widths may change but
    // not the order of the columns.
    EXPECT_THAT(text, ::testing::ContainsRegex("\nA +20 +18 +2 +90.0 % +10.50 s +19.00 s\n"));

    const auto j = nlohmann::json::parse(report_json(r));
    EXPECT_EQ(j["boards"], 22);
    // The JSON carries the plain fraction, about 0.8636, where the text rounds it to 86.4 %.
    EXPECT_DOUBLE_EQ(j["yield"].get<double>(), 19.0 / 22);
    EXPECT_EQ(j["causes"][1]["meaning"], "the serial port was lost");
    EXPECT_EQ(j["slots"][1]["failures"], 1);
    EXPECT_EQ(j["seconds"]["p95"], 20.0);
}

TEST(LogReport, CountsBytesAndFailuresPerPartition) {
    auto board = [](const std::string& partitions) {
        std::string l = line("A", 0, 1);
        // size() - 2 is the place of the record's last brace, just before the newline, so the new
        // key lands beside "seconds" and not inside it.
        l.insert(l.size() - 2, R"(,"partitions_written":)" + partitions);
        return l;
    };
    const std::string log =
        board(R"([{"name":"voice","action":"written","bytes":3000,"seconds":1},{"name":"record","action":"written","bytes":278,"seconds":0.1}])") +
        board(R"([{"name":"voice","action":"failed","bytes":0,"seconds":1}])") +
        board(R"([{"name":"voice","action":"skipped","bytes":0,"seconds":0},{"name":"record","action":"skipped","bytes":0,"seconds":0}])") +
        line("A", 0, 1);  // a user-code run: no partitions
    const LogReport r = summarise_logs({log});
    // A record without partitions_written is still a whole record, not a skipped line.
    EXPECT_EQ(r.skipped_lines, 0u);
    ASSERT_EQ(r.partitions.size(), 2u);
    EXPECT_EQ(r.partitions[0].name, "voice");
    EXPECT_EQ(r.partitions[0].written, 1u);
    EXPECT_EQ(r.partitions[0].failed, 1u);
    EXPECT_EQ(r.partitions[0].skipped, 1u);
    EXPECT_EQ(r.partitions[0].bytes, 3000u);
    EXPECT_THAT(report_text(r), ::testing::ContainsRegex("\nvoice +1 +1 +1 +3000\n"));
    const auto j = nlohmann::json::parse(report_json(r));
    EXPECT_EQ(j["partitions"][1]["bytes"], 278);
}

TEST(LogReport, NoBoards) {
    // [1,2] parses as JSON but is no record, so it is skipped like the line that does not parse;
    // the empty log adds nothing.
    const LogReport r = summarise_logs({"", "not json\n[1,2]\n"});
    EXPECT_EQ(r.boards, 0u);
    EXPECT_EQ(r.skipped_lines, 2u);
    // The whole text is compared: without boards the yield is 0.0, not the result of dividing by
    // zero, and no times, causes or slots follow.
    EXPECT_EQ(report_text(r), "boards 0  passed 0  failed 0  yield 0.0 %\n");
}
