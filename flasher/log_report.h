#pragma once
// A summary of station logs (--log files): boards, passes, yield, failures by
// cause and times per board, for the whole and per slot. Pure: text in, text out.
#include <string>
#include <vector>

namespace qz::flash {

struct BoardTimes {
    double median = 0;  // seconds
    double p95 = 0;     // the 95th percentile, nearest rank
};

struct CauseCount {
    int status = 0;
    std::string meaning;
    unsigned boards = 0;
};

struct SlotReport {
    std::string slot;
    unsigned boards = 0;
    unsigned passes = 0;
    BoardTimes times;
};

// One partition over the boards of --image and --partition runs.
struct PartitionReport {
    std::string name;
    unsigned written = 0;
    unsigned skipped = 0;
    unsigned failed = 0;
    unsigned long long bytes = 0;  // written
};

struct LogReport {
    unsigned boards = 0;
    unsigned passes = 0;
    BoardTimes times;
    std::vector<CauseCount> failures;  // most boards first
    std::vector<SlotReport> slots;     // by slot name
    std::vector<PartitionReport> partitions;  // in the order first met
    unsigned skipped_lines = 0;        // lines that are not a board's record
};

// Every line of every log text; blank lines are ignored.
LogReport summarise_logs(const std::vector<std::string>& texts);

std::string report_text(const LogReport& report);
std::string report_json(const LogReport& report);

}  // namespace qz::flash
