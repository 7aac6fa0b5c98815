#pragma once
// The operator's screen: a board of one line per slot (its state, its
// boards, passes and failures, the last board's time) and a total line
// (boards per hour, yield), redrawn in place on a terminal. Each redraw is
// one write that moves the cursor back up over the board and rewrites every
// line to its end, so the screen does not flicker.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flasher/console.h"
#include "flasher/station.h"

namespace qz::flash {

struct SlotView {
    enum class Tone { plain, busy, good, bad };
    std::string slot;
    std::string state = "waiting";
    Tone tone = Tone::plain;
    unsigned passes = 0;
    unsigned failures = 0;
    std::optional<double> last_seconds;
};

// The board's lines, each ending in "erase to the end of the line" and a line end.
std::string render_screen(const std::vector<SlotView>& slots, double elapsed_seconds, bool colour);

// What a board's standard output tells of its state: "waiting", "flashing
// agent", "flashing NN %" (the user code), or empty when it tells nothing new.
class BoardStateReader {
public:
    std::string feed(std::string_view text);

private:
    std::string line_;
    bool writing_ = false;  // the user code's step has begun
};

class StationScreen final : public SlotDisplay {
public:
    StationScreen(Console& target, bool colour, std::chrono::milliseconds period = std::chrono::milliseconds(200));
    ~StationScreen() override;  // draws the last frame
    StationScreen(const StationScreen&) = delete;
    StationScreen& operator=(const StationScreen&) = delete;

    void add_slot(const std::string& slot) override;
    std::unique_ptr<Console> board_console(const std::string& slot) override;
    void board_ended(const std::string& slot, const RunOutcome& outcome) override;
    // Draws now (the screen also draws on its own every period).
    void draw();

private:
    class BoardConsole;
    void set_state(const std::string& slot, const std::string& state);
    Console& target_;
    bool colour_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::mutex lock_;
    std::map<std::string, SlotView> slots_;
    std::vector<std::string> order_;
    std::size_t lines_drawn_ = 0;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread painter_;
};

}  // namespace qz::flash
