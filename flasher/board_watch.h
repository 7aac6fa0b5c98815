#pragma once
// Boards that bring their own USB-serial chip: each matching port that
// appears is a new board, flashed on a thread of its own. A port at the same
// USB location counts again only after it has vanished, so a board left
// plugged in after its upgrade is not flashed twice.
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "flasher/port_list.h"
#include "flasher/station.h"

namespace qz::flash {

// What identifies a board's port while it stays plugged in: its USB
// location, else its name.
std::string watch_slot(const PortInfo& port);

// Whether the port's VID:PID is one of `match` (any USB port when it is empty).
bool watch_matches(const PortInfo& port, const std::vector<std::string>& match);

// Tells the new boards among the ports present at each look.
class BoardWatch {
public:
    explicit BoardWatch(std::vector<std::string> match) : match_(std::move(match)) {}
    // The matching ports present now whose slot was not present at the last
    // look and is not `busy` (being flashed).
    std::vector<PortInfo> look(const std::vector<PortInfo>& present, const std::set<std::string>& busy);

private:
    std::vector<std::string> match_;
    std::set<std::string> seen_;
};

struct WatchConfig {
    std::vector<std::string> match;  // VID:PID; empty: every USB port
    unsigned count = 0;              // stop after this many boards; 0: until stopped
    std::chrono::milliseconds poll{200};
    std::function<std::vector<PortInfo>()> list;  // the ports present
    std::function<bool()> stop_requested;
    SlotDisplay* screen = nullptr;  // as a station's
    bool board_lines = true;
};

// One board: `slot` as watch_slot gives it, `port` the port that appeared.
using WatchRun = std::function<RunOutcome(const std::string& slot, const std::string& port, Console& out, Console& err)>;

// Watches until stopped or `count` boards are done; each board's PASS or FAIL
// line goes to `out` as a station's do. Returns one summary per slot, in the
// order the slots first appeared.
std::vector<PortSummary> run_watch(const WatchConfig& config, const WatchRun& run, Console& out, Console& err);

}  // namespace qz::flash
