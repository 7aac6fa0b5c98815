/*
 * Turns station logs, one JSON object per line, into totals and prints those as a table or as
 * JSON. summarise_logs cuts each text into lines, has parse_board check and unpack each one that
 * is not blank, and adds the result to counters in a single pass. Medians, percentiles and the
 * order of causes need every board, so they are worked out after the last line. report_text and
 * report_json only read the finished LogReport and share yield_percent, so both show the same
 * numbers.
 */
#include "flasher/log_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

namespace qz::flash {

using nlohmann::json;

namespace {

// Lives for one line only. Its partitions reuse PartitionReport as a tally for a single board, so
// that summarise_logs can add them up field by field.
struct Board {
    std::string slot;
    int status = 0;
    std::string meaning;
    double seconds = 0;
    std::vector<PartitionReport> partitions;  // each with one of written, skipped, failed at 1
};

// A line as the log writes it; nothing when it is not one.
bool parse_board(const std::string& line, Board& board) {
    // The third argument turns exceptions off: a line cut short comes back as a discarded value
    // and is counted as skipped instead of ending the whole summary.
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;
    const auto slot = j.find("slot");
    const auto result = j.find("result");
    const auto seconds = j.find("seconds");
    // The comparisons with end() stand first because an iterator at the end must not be
    // dereferenced by the type checks after them.
    if (slot == j.end() || result == j.end() || seconds == j.end() || !slot->is_object() || !result->is_object() ||
        !seconds->is_object())
        return false;
    const auto port = slot->find("port");
    const auto status = result->find("status");
    const auto total = seconds->find("total");
    if (port == slot->end() || !port->is_string() || status == result->end() || !status->is_number_integer() ||
        total == seconds->end() || !total->is_number())
        return false;
    board.slot = port->get<std::string>();
    board.status = status->get<int>();
    // The meaning is optional: when it is missing or not a string the board still counts, with an
    // empty text.
    const auto meaning = result->find("meaning");
    board.meaning = meaning != result->end() && meaning->is_string() ? meaning->get<std::string>() : "";
    board.seconds = total->get<double>();
    if (const auto written = j.find("partitions_written"); written != j.end() && written->is_array()) {
        for (const json& p : *written) {
            // An entry without a usable name is dropped alone; the rest of the list and the board
            // itself are kept.
            if (!p.is_object() || !p.contains("name") || !p["name"].is_string()) continue;
            PartitionReport one;
            one.name = p["name"].get<std::string>();
            const std::string action = p.value("action", std::string());
            // The comparisons give 0 or 1, at most one of them 1. With another action word all
            // stay 0, yet the entry's bytes are still added.
            one.written = action == "written";
            one.skipped = action == "skipped";
            one.failed = action == "failed";
            if (p.contains("bytes") && p["bytes"].is_number_unsigned()) one.bytes = p["bytes"].get<unsigned long long>();
            board.partitions.push_back(one);
        }
    }
    return true;
}

// Takes its list by value because it sorts it; the caller's order stays as it was. An empty list
// gives zeros.
BoardTimes times_of(std::vector<double> seconds) {
    BoardTimes t;
    if (seconds.empty()) return t;
    std::sort(seconds.begin(), seconds.end());
    const std::size_t n = seconds.size();
    // With 10, 12, 14, 20 the median is (12 + 14) / 2 = 13; with an odd count it is the middle
    // value itself.
    t.median = n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
    // The rank counts from 1: for 30 boards 0.95 * 30 = 28.5 is rounded up to 29, which is index
    // 28 of the sorted list. For 10 boards it is 10, the slowest board.
    const std::size_t rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n)));
    t.p95 = seconds[std::max<std::size_t>(rank, 1) - 1];
    return t;
}

// 47 of 50 gives 94. The 100.0 comes first so that the division is not done in integers, and no
// boards give 0 instead of a division by zero.
double yield_percent(unsigned passes, unsigned boards) { return boards ? 100.0 * passes / boards : 0; }

// Strings must be passed as c_str(), since the values go straight to snprintf, which keeps at most
// 511 characters.
std::string format(const char* f, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, f, values...);
    return text;
}

}  // namespace

LogReport summarise_logs(const std::vector<std::string>& texts) {
    LogReport r;
    std::vector<double> all;
    std::map<std::string, std::vector<double>> slot_times;
    std::map<std::string, SlotReport> slots;
    // The key holds status and meaning together, so one status with two meanings is counted as two
    // causes.
    std::map<std::pair<int, std::string>, unsigned> causes;
    for (const std::string& text : texts) {
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            // A last line without a newline runs to the end of the text; start then passes the
            // size and the loop ends.
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            // "\r" counts as blank, so an empty line of a file with "\r\n" endings is not reported
            // as skipped.
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            Board b;
            if (!parse_board(line, b)) {
                ++r.skipped_lines;
                continue;
            }
            ++r.boards;
            all.push_back(b.seconds);
            for (const PartitionReport& one : b.partitions) {
                auto it = std::find_if(r.partitions.begin(), r.partitions.end(),
                                       [&](const PartitionReport& p) { return p.name == one.name; });
                // The iterator is taken from insert because growing the vector may move its
                // elements and invalidate the old one.
                if (it == r.partitions.end()) it = r.partitions.insert(r.partitions.end(), PartitionReport{one.name});
                it->written += one.written;
                it->skipped += one.skipped;
                it->failed += one.failed;
                it->bytes += one.bytes;
            }
            SlotReport& slot = slots[b.slot];
            slot.slot = b.slot;
            ++slot.boards;
            slot_times[b.slot].push_back(b.seconds);
            if (b.status == 0) {
                ++r.passes;
                ++slot.passes;
            } else {
                ++causes[{b.status, b.meaning}];
            }
        }
    }
    r.times = times_of(all);
    for (auto& [name, slot] : slots) {
        // Both maps were filled for the same boards, so this lookup finds a list for every name.
        slot.times = times_of(slot_times[name]);
        r.slots.push_back(slot);
    }
    for (const auto& [cause, count] : causes) r.failures.push_back({cause.first, cause.second, count});
    // The map delivers causes by status, then meaning, and the stable sort keeps that order among
    // equal counts: 3 and 15 with 4 boards each, 7 with 9, come out as 7, 3, 15.
    std::stable_sort(r.failures.begin(), r.failures.end(),
                     [](const CauseCount& a, const CauseCount& b) { return a.boards > b.boards; });
    return r;
}

std::string report_text(const LogReport& r) {
    std::string text = format("boards %u  passed %u  failed %u  yield %.1f %%\n", r.boards, r.passes, r.boards - r.passes,
                              yield_percent(r.passes, r.boards));
    if (r.boards)
        text += format("time per board: median %.2f s, 95th percentile %.2f s\n", r.times.median, r.times.p95);
    if (!r.failures.empty()) {
        text += "failures by cause:\n";
        for (const CauseCount& c : r.failures)
            text += format("  %6u  status %-3d  %s\n", c.boards, c.status, c.meaning.c_str());
    }
    if (!r.partitions.empty()) {
        text += format("%-14s  %7s  %7s  %6s  %13s\n", "partition", "written", "skipped", "failed", "bytes written");
        for (const PartitionReport& p : r.partitions)
            text += format("%-14s  %7u  %7u  %6u  %13llu\n", p.name.c_str(), p.written, p.skipped, p.failed, p.bytes);
    }
    if (r.slots.empty()) return text;
    // Starts at the length of the heading "slot", so that short slot names do not make the column
    // narrower than its title.
    std::size_t width = 4;
    for (const SlotReport& s : r.slots) width = std::max(width, s.slot.size());
    // The "*" in the formats below reads its width as an int, so a size_t must not be passed
    // there.
    const int w = static_cast<int>(width);
    text += format("%-*s  %6s  %6s  %6s  %7s  %8s  %8s\n", w, "slot", "boards", "passed", "failed", "yield", "median",
                   "95th");
    for (const SlotReport& s : r.slots)
        text += format("%-*s  %6u  %6u  %6u  %5.1f %%  %6.2f s  %6.2f s\n", w, s.slot.c_str(), s.boards, s.passes,
                       s.boards - s.passes, yield_percent(s.passes, s.boards), s.times.median, s.times.p95);
    return text;
}

std::string report_json(const LogReport& r) {
    auto times = [](const BoardTimes& t) { return json{{"median", t.median}, {"p95", t.p95}}; };
    // An explicit array prints as [] when nothing is added; a plain json value would print as
    // null.
    json failures = json::array();
    for (const CauseCount& c : r.failures)
        failures.push_back({{"status", c.status}, {"meaning", c.meaning}, {"boards", c.boards}});
    json slots = json::array();
    for (const SlotReport& s : r.slots)
        slots.push_back({{"slot", s.slot},
                         {"boards", s.boards},
                         {"passes", s.passes},
                         {"failures", s.boards - s.passes},
                         {"yield", yield_percent(s.passes, s.boards) / 100},
                         {"seconds", times(s.times)}});
    json partitions = json::array();
    for (const PartitionReport& p : r.partitions)
        partitions.push_back({{"name", p.name},
                              {"written", p.written},
                              {"skipped", p.skipped},
                              {"failed", p.failed},
                              {"bytes", p.bytes}});
    // The yield is a fraction here, 0.94 where the text report shows 94.0 %.
    json j = {{"boards", r.boards},
              {"passes", r.passes},
              {"failures", r.boards - r.passes},
              {"yield", yield_percent(r.passes, r.boards) / 100},
              {"seconds", times(r.times)},
              {"causes", failures},
              {"slots", slots},
              {"partitions", partitions},
              {"skipped_lines", r.skipped_lines}};
    // The replace handler puts U+FFFD in place of bytes that are not valid UTF-8, where the
    // default one would throw.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace qz::flash
