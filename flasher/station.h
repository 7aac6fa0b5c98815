#pragma once
// Several ports at once: one thread per port, each running its upgrades
// exactly as a single run does and sharing nothing with the others but the
// consoles. Standard output gets one PASS or FAIL line per board; notes and
// timings on standard error carry their port. At the end a summary table.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flasher/console.h"

namespace qz::flash {

// Writes whole lines to a console shared by several threads, each line
// starting with a prefix. Progress lines that the next text overwrites ("\r"
// not followed by "\n") are dropped; the last one before a line end stays.
class PrefixedConsole final : public Console {
public:
    PrefixedConsole(Console& target, std::mutex& lock, std::string prefix)
        : target_(target), lock_(lock), prefix_(std::move(prefix)) {}
    ~PrefixedConsole() override { finish(); }
    void write(std::string_view text) override;
    // Ends a line left open.
    void finish();

private:
    void emit();
    Console& target_;
    std::mutex& lock_;
    std::string prefix_;
    std::string line_;
    bool pending_cr_ = false;
};

struct RunOutcome {
    int status = 0;
    double seconds = 0;
    std::optional<double> code_bytes_per_s;  // the user-code transfer, when it ended well
    bool counted = true;  // false: stopped while waiting for a device (the end of a --repeat run)
    bool port_trouble = false;  // the port did not open or went away
    std::string message;        // the line that tells what happened to the board
};

// One upgrade on one port, printing through the two consoles; `run` counts the
// port's runs from 0 (with repeat, every run after the first waits for the next device).
using PortRun = std::function<RunOutcome(const std::string& port, Console& out, Console& err, unsigned run)>;

struct PortSummary {
    std::string port;
    unsigned passed = 0;
    unsigned failed = 0;
    int last_status = 0;          // of the last counted run
    int first_failure = 0;        // status of the first failed run
    double seconds = 0;           // of all counted runs
    double code_rate_sum = 0;     // bytes/s, over the runs that report one
    unsigned code_rates = 0;
    bool cut = false;             // a board was interrupted in the middle
};

// What an exit status means, in a few words.
std::string status_meaning(int status);

// The summary table, one line per port.
std::string summary_table(const std::vector<PortSummary>& ports);

// A board's line on standard output: "PASS  COM3  board 2  0.82 s", or
// "FAIL  COM3  board 1  status 8 (<meaning>): <message>". `board` counts from 1.
std::string board_line(const std::string& port, unsigned board, const RunOutcome& outcome);

// The exit status of a run over several ports: 130 when a board was cut by
// Ctrl-C, else 0 when every device succeeded, else the first failure's status
// on the first port (in the order given) that had one.
int station_status(const std::vector<PortSummary>& ports);

// What shows the slots while a station runs (the operator's screen): told
// the slots, given each board's standard output, and told how each board ended.
class SlotDisplay {
public:
    virtual ~SlotDisplay() = default;
    virtual void add_slot(const std::string& slot) = 0;
    // A console for one board's standard output, following its state.
    virtual std::unique_ptr<Console> board_console(const std::string& slot) = 0;
    virtual void board_ended(const std::string& slot, const RunOutcome& outcome) = 0;
};

struct StationConfig {
    std::vector<std::string> ports;
    bool repeat = false;
    std::function<bool()> stop_requested;  // checked between upgrades
    // On a terminal: the operator's screen shows the slots, and the boards'
    // notes on standard error are left out (they would break it up).
    SlotDisplay* screen = nullptr;
    bool board_lines = true;  // PASS and FAIL lines on `out` (not when the screen shares the terminal)
};

// Runs `run` on every port at once (again and again with repeat) and returns
// the per-port results in the order the ports were given.
std::vector<PortSummary> run_station(const StationConfig& config, const PortRun& run, Console& out, Console& err);

}  // namespace qz::flash
