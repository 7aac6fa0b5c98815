#pragma once
// The upgrade procedure: handshake with the boot code, load the upgrade agent
// into SRAM, then have the agent write the patched partition table and the
// user code into flash and reset the device.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/partition_table.h"
#include "flasher/byte_channel.h"
#include "flasher/console.h"
#include "flasher/image_plan.h"
#include "flasher/line_health.h"
#include "flasher/record_rules.h"

namespace qz::flash {

// Bytes before the record in the device's partition-info reply.
inline constexpr std::size_t PARTITION_REPLY_PREFIX = 8;

// A whole image (--image) or partition files (--partition) to write in
// place of the user code, or only to plan (--plan).
struct ImageWrite {
    std::span<const std::uint8_t> image;      // --image: the whole image, checked
    std::optional<RecordBytes> image_record;  // its record; none with --partition
    std::vector<PartitionFile> files;         // --partition NAME=FILE, each
    ImageOptions options;                     // --all, --with-bootloader
    bool plan_only = false;                   // --plan: print the plan, write nothing
    // --plan: told the plan, instead of printing it on the console.
    std::function<void(const Plan&)> show_plan;
};

struct UpgradeConfig {
    std::string port_name;                // as shown in messages
    std::string adapter;                  // the adapter's details, when known (named when the port is lost)
    std::span<const std::uint8_t> code;   // the user code, read before the port opened
    std::span<const std::uint8_t> agent;  // AGENT_SIZE bytes
    std::optional<double> wait_seconds;   // give up waiting for the reset after this long
    bool quiet_line_first = false;        // take a device only after one handshake went unanswered
    // Read the partition table, show it and reset the device; nothing is written.
    bool read_table = false;
    std::function<void(const RecordBytes&)> show_table;
    // Told the table as the device gave it, and the table about to be written.
    std::function<void(const RecordBytes&)> table_read;
    std::function<void(const RecordBytes&)> table_to_write;
    // The record to write when the device's own is erased or damaged
    // (--table-from); refused when the device's own is valid and differs.
    std::optional<RecordBytes> table_from;
    // The speed asked of the agent for the transfers (--baud).
    std::uint32_t data_baud = 921600;
    // An interruption while no device has answered yet (a station's slot
    // waiting for its next board) ends the run without a line.
    bool quiet_when_idle = false;
    // Set: a whole image or partition files instead of the user code.
    const ImageWrite* image = nullptr;
    // Told each partition's and the record's outcome as it is known.
    std::function<void(const PartitionOutcome&)> partition_done;
};

// 0 or 1: sends `cmd` and waits for a frame with the same command, sending
// it again while none comes (a bounded number of times).
int check_ready(ByteChannel& channel, Console& console, std::uint8_t cmd);
// 0 or 1: asks for `baud` and waits for the confirmation, asking again
// while none comes.
int request_baudrate(ByteChannel& channel, Console& console, std::uint32_t baud = 921600);

// The line that tells the agent did not take `baud` (`answered`: it took it
// but does not answer at it), with a lower speed to try.
std::string speed_failed_message(std::uint32_t baud, bool answered);

// The line that tells the line is too bad to flash: the rate seen and the cure.
std::string line_too_bad_message(const LineFigures& figures);

// The line that tells a partition table write failed after its erase (sure
// or possible) and how to recover.
std::string table_erased_message(bool erase_confirmed);

// Runs the upgrade; returns its exit status (flasher/exit_status.h): 0 when
// the device confirmed the reset.
int upgrade_run(SerialLink& link, Console& console, const UpgradeConfig& config);

}  // namespace qz::flash
