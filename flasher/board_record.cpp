/*
 * Turns the values of one board attempt into a line of JSON, and picks the message for it out of
 * the board's console output. The tap sits in front of the real console: it forwards text
 * unchanged while cutting its own copy into lines, and message() can be asked at any point, even
 * in the middle of a line. The JSON keeps its keys in the order they are added here.
 */
#include "flasher/board_record.h"

#include <ctime>
#include <nlohmann/json.hpp>

namespace qz::flash {

using json = nlohmann::ordered_json;

namespace {

// Both the table read from the device and the user_code1 entry written go through here, so their
// entries have the same shape.
json entry_json(std::string_view name, const Partition_t& p) {
    return json{{"name", name},     {"version", p.version}, {"address", p.address},
                {"size", p.size},   {"crc", p.crc},         {"status", p.status}};
}

// Adding 0.5 before the cast cuts off the fraction rounds to the nearest for times of zero or
// more: 1.2346 s gives 1235.1, then 1235, then 1.235.
double milliseconds_rounded(double seconds) { return static_cast<double>(static_cast<long long>(seconds * 1000 + 0.5)) / 1000; }

}  // namespace

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // One count of milliseconds gives both parts: 1500 is second 1 and remainder 500, printed as
    // 1970-01-01T00:00:01.500Z.
    const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    const std::tm t = *std::gmtime(&seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

std::string board_log_line(const BoardRecord& r) {
    // Unknown parts of the identity are left out; with none known, usb is an empty object, not
    // null.
    json usb = json::object();
    if (!r.usb.id.empty()) usb["id"] = r.usb.id;
    if (!r.usb.serial.empty()) usb["serial"] = r.usb.serial;
    if (!r.usb.location.empty()) usb["location"] = r.usb.location;
    // Stays null when the table was not read, which a reader can tell from a table whose entries
    // are zero.
    json table = nullptr;
    if (r.table_read) {
        table = json::array();
        const Partitions_info_t info = decode_partitions_info(*r.table_read);
        const auto entries = info.partitions();
        for (std::size_t i = 0; i < PARTITION_COUNT; ++i) table.push_back(entry_json(PARTITION_NAMES[i], *entries[i]));
    }
    json line = {
        {"time", r.time},
        {"host", r.host},
        {"slot", {{"port", r.port}, {"device", r.device}, {"usb", usb}}},
        {"result", {{"status", r.status}, {"meaning", r.meaning}, {"message", r.message}}},
        {"seconds",
         {{"reset_wait", milliseconds_rounded(r.seconds.reset_wait)},
          {"agent", milliseconds_rounded(r.seconds.agent)},
          {"table", milliseconds_rounded(r.seconds.table)},
          {"user_code", milliseconds_rounded(r.seconds.user_code)},
          {"total", milliseconds_rounded(r.seconds.total)}}},
        {"user_code",
         {{"file", r.code_file}, {"size", r.code_size}, {"crc16", r.code_crc}, {"sha256", r.code_sha256}}},
        {"agent",
         {{"built_in", r.agent_built_in},
          {"placeholder", r.agent_placeholder},
          {"file", r.agent_name},
          {"crc16", r.agent_crc}}},
        {"partitions_read", table},
        {"user_code1_written", r.user_code1_written ? entry_json("user_code1", *r.user_code1_written) : json(nullptr)},
        {"line", r.line ? json{{"exchanges", r.line->exchanges},
                               {"damaged", r.line->damaged},
                               {"missing", r.line->missing},
                               {"last", {{"exchanges", r.line->window}, {"bad", r.line->window_bad}}},
                               {"too_bad", r.line->too_bad}}
                        : json(nullptr)},
        {"qzflash", r.version},
    };
    // Null without partition outcomes; an empty list of outcomes gives an empty array instead.
    json written = nullptr;
    if (r.partitions) {
        written = json::array();
        for (const PartitionOutcome& p : *r.partitions)
            written.push_back({{"name", p.name},
                               {"action", p.action},
                               {"bytes", p.bytes},
                               {"seconds", milliseconds_rounded(p.seconds)}});
    }
    line["partitions_written"] = written;
    // Text that is not UTF-8 (a file name from another code page) is written
    // with replacement characters rather than refused.
    return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Text may come in pieces, so line_ carries an unfinished line over to the next call. A carriage
// return ends a line too; the empty line between "\r" and "\n" is dropped by end_line().
void MessageTap::write(std::string_view text) {
    target_.write(text);
    for (char c : text) {
        if (c == '\r' || c == '\n') end_line();
        else line_ += c;
    }
}

namespace {
std::string trimmed(const std::string& text) {
    const std::size_t start = text.find_first_not_of(' ');
    // With only spaces, start is npos and substr() would throw.
    if (start == std::string::npos) return {};
    return text.substr(start, text.find_last_not_of(' ') - start + 1);
}
}  // namespace

void MessageTap::end_line() {
    std::string line = trimmed(line_);
    line_.clear();
    if (line.empty()) return;
    static constexpr std::string_view kError = ">>> ERROR: ";
    // The first error is kept for good; later ones only become the last line. The line is already
    // trimmed, so an indented error matches as well.
    if (first_error_.empty() && line.rfind(kError, 0) == 0) first_error_ = line;
    last_line_ = std::move(line);
}

std::string MessageTap::message() const {
    if (!first_error_.empty()) return first_error_;
    // An unfinished line is newer than last_line_, so it goes first.
    if (std::string open = trimmed(line_); !open.empty()) return open;
    return last_line_;
}

}  // namespace qz::flash
