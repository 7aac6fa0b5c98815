#pragma once
// The record of one board attempt, as a station's log keeps it: one JSON
// object on one line (docs/qzflash-log.schema.json). Pure: values in, text out.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/partition_table.h"
#include "flasher/console.h"
#include "flasher/image_plan.h"
#include "flasher/line_health.h"
#include "flasher/timings.h"

namespace qz::flash {

struct UsbIdentity {
    std::string id;        // vendor:product, "0403:6001"
    std::string serial;
    std::string location;  // the USB port path, "1-1.3"
};

struct BoardRecord {
    std::string time;    // UTC, ISO 8601 with milliseconds
    std::string host;
    std::string port;    // the slot as given on the command line
    std::string device;  // what was opened
    UsbIdentity usb;
    int status = 0;
    std::string meaning;  // of the status
    std::string message;  // the line that tells what happened
    PhaseSeconds seconds;
    std::string code_file;  // as given
    std::uint64_t code_size = 0;
    std::uint16_t code_crc = 0;
    std::string code_sha256;
    bool agent_built_in = true;
    bool agent_placeholder = false;
    std::string agent_name;  // the file given, or the one the built-in agent was made from
    std::uint16_t agent_crc = 0;
    std::optional<RecordBytes> table_read;           // the device's table, when it was read
    std::optional<Partition_t> user_code1_written;   // when the table write was started
    std::optional<LineFigures> line;                 // how the line fared, once the upgrade ran
    std::string version;  // qzflash's
    // --image, --partition: each partition's and the record's outcome, in
    // the order of the run; none for a user-code run.
    std::optional<std::vector<PartitionOutcome>> partitions;
};

// "2026-12-15T15:44:39.123Z".
std::string utc_timestamp(std::chrono::system_clock::time_point when);

// The record as one line of JSON ending in "\n".
std::string board_log_line(const BoardRecord& record);

// Passes a board's console text on and keeps the line that tells its
// outcome: the first error line, else the last line.
class MessageTap final : public Console {
public:
    explicit MessageTap(Console& target) : target_(target) {}
    void write(std::string_view text) override;
    std::string message() const;

private:
    void end_line();
    Console& target_;
    std::string line_;
    std::string first_error_;
    std::string last_line_;
};

}  // namespace qz::flash
