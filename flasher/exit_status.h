#pragma once
// qzflash's exit statuses: one per cause of failure, none shared with the
// command line's own, so a script can tell every outcome from the status.
#include <string>
#include <string_view>

namespace qz::flash {

enum ExitStatus : int {
    EXIT_DONE = 0,                  // upgrade done and the reset confirmed
    EXIT_PORT_OPEN_FAILED = 1,      // the port did not open at the start of the upgrade
    EXIT_AGENT_NOT_LOADED = 3,      // boot code not ready, its speed change, or the agent's transfer
    EXIT_AGENT_NOT_ANSWERING = 4,   // the agent does not answer
    EXIT_AGENT_SPEED_REFUSED = 5,   // the agent refuses the speed change
    EXIT_AGENT_FAST_OR_VERSION = 6, // the agent is not reachable at its new speed, or no firmware version reply
    EXIT_NO_MEMORY = 7,             // no memory for the partition table
    EXIT_TABLE_NOT_READ = 8,        // partition table not read, or its checksum wrong
    EXIT_USER_CODE_NOT_WRITTEN = 11,
    EXIT_RESET_NOT_CONFIRMED = 12,
    EXIT_NO_ROOM = 13,              // the user code, image or partition file does not fit the device
    EXIT_PORT_LOST = 14,            // the port went away
    EXIT_WAIT_GAVE_UP = 15,         // no answer to the handshake within --wait SECONDS
    // The partition table was not written; its transfer failed at:
    EXIT_TABLE_NOT_ANNOUNCED = 21,  //   the announcement
    EXIT_TABLE_NOT_ERASED = 22,     //   the erase
    EXIT_TABLE_DATA_FAILED = 23,    //   the data phase
    EXIT_TABLE_NOT_VERIFIED = 24,   //   the verification
    // A partition other than the user code was not written (--image, --partition); its transfer failed at:
    EXIT_PARTITION_NOT_ANNOUNCED = 31,  //   the announcement
    EXIT_PARTITION_NOT_ERASED = 32,     //   the erase
    EXIT_PARTITION_DATA_FAILED = 33,    //   the data phase
    EXIT_PARTITION_NOT_VERIFIED = 34,   //   the verification
    EXIT_USAGE = 64,                // no file given, an unknown option
    EXIT_FILE_REFUSED = 66,         // the user-code file is refused
    EXIT_PORT_REFUSED = 69,         // the port is refused or does not open at the probe
    EXIT_LOG_NOT_OPENED = 73,       // the --log file cannot be opened: nothing was flashed
    EXIT_LOG_NOT_WRITTEN = 74,      // a --log line could not be written: no board started after it
    EXIT_INTERRUPTED = 130,         // Ctrl-C or termination
};

struct ExitStatusRow {
    int low;
    int high;  // the same as low, or the end of a range
    std::string_view cause;
};

// As printed by --help and documented.
inline constexpr ExitStatusRow EXIT_STATUS_TABLE[] = {
    {0, 0, "upgrade done and the reset confirmed"},
    {1, 1, "the serial port did not open at the start of the upgrade"},
    {3, 3, "the upgrade agent was not loaded (device not ready, speed change, transfer)"},
    {4, 4, "the upgrade agent does not answer"},
    {5, 5, "the upgrade agent refused the speed change (921600 or --baud)"},
    {6, 6, "the upgrade agent is not reachable at its new speed (921600 or --baud), or no firmware version reply"},
    {7, 7, "no memory for the partition table"},
    {8, 8, "the partition table was not read, or its checksum is wrong"},
    {11, 11, "the user code was not written"},
    {12, 12, "the device did not confirm the reset"},
    {13, 13, "the user code, image or partition file does not fit the device (nothing written)"},
    {14, 14, "the serial port was lost"},
    {15, 15, "no answer from the device within --wait SECONDS"},
    {21, 24, "the partition table was not written: announcement, erase, data, verification"},
    {31, 34, "a partition other than the user code was not written: announcement, erase, data, verification"},
    {64, 64, "usage: no file given, or an unknown option"},
    {66, 66, "the user-code file, image or partition file is refused"},
    {69, 69, "the serial port is refused or does not open"},
    {73, 73, "the --log file cannot be opened (nothing was flashed)"},
    {74, 74, "a --log line could not be written (no board was started after it)"},
    {130, 130, "interrupted (Ctrl-C or termination)"},
};

// "21-24", "0".
inline std::string exit_statuses_text(const ExitStatusRow& row) {
    return row.low == row.high ? std::to_string(row.low) : std::to_string(row.low) + "-" + std::to_string(row.high);
}

// The row of the table that covers `status`; null for a status not in it.
inline const ExitStatusRow* exit_status_row(int status) {
    for (const ExitStatusRow& row : EXIT_STATUS_TABLE)
        if (status >= row.low && status <= row.high) return &row;
    return nullptr;
}

}  // namespace qz::flash
