/*
 * Keeps a view of each slot under one mutex and repaints them all as a single frame. A board's
 * text passes through BoardConsole into BoardStateReader, and a new state reaches the view by
 * set_state; board_ended then puts the verdict and the counts in its place. Frames come from a
 * painter thread every period, from board_ended at once, and from the destructor after the painter
 * has been joined.
 */
#include "flasher/station_screen.h"

#include <cstdio>
#include <cstdlib>

#include "flasher/exit_status.h"

namespace qz::flash {

namespace {

// A frame is drawn over the one before it, so when a column gets narrower the tail of the old line
// has to be cleared.
constexpr const char* kEraseLine = "\x1b[K";

const char* colour_of(SlotView::Tone tone) {
    switch (tone) {
        case SlotView::Tone::busy: return "\x1b[33m";
        case SlotView::Tone::good: return "\x1b[32m";
        case SlotView::Tone::bad: return "\x1b[1;31m";
        default: return "";
    }
}

}  // namespace

std::string render_screen(const std::vector<SlotView>& slots, double elapsed, bool colour) {
    // The least widths fit the heading "slot" and the default state "waiting"; longer entries
    // widen the column for that frame.
    std::size_t width = 4, state_width = 7;
    for (const SlotView& s : slots) {
        width = std::max(width, s.slot.size());
        state_width = std::max(state_width, s.state.size());
    }
    std::string text;
    char line[512];
    std::snprintf(line, sizeof line, "%-*s  %-*s  %6s  %6s  %6s  %9s", static_cast<int>(width), "slot",
                  static_cast<int>(state_width), "state", "boards", "passed", "failed", "last");
    text += std::string(line) + kEraseLine + "\n";
    unsigned boards = 0, passes = 0;
    for (const SlotView& s : slots) {
        const unsigned n = s.passes + s.failures;
        boards += n;
        passes += s.passes;
        char last[32] = "-";
        if (s.last_seconds) std::snprintf(last, sizeof last, "%.2f s", *s.last_seconds);
        const char* on = colour ? colour_of(s.tone) : "";
        // A plain tone has no colour code and so needs no reset. Both codes stand outside the
        // padded field, as they would otherwise count as visible width and shift the columns.
        const char* off = colour && *on ? "\x1b[0m" : "";
        std::snprintf(line, sizeof line, "%-*s  %s%-*s%s  %6u  %6u  %6u  %9s", static_cast<int>(width), s.slot.c_str(),
                      on, static_cast<int>(state_width), s.state.c_str(), off, n, s.passes, s.failures, last);
        text += std::string(line) + kEraseLine + "\n";
    }
    const double hours = elapsed / 3600;
    // 30 boards in 900 s are 0.25 h and so 120 boards/hour. The yield is an integer division that
    // rounds down: 2 passes of 3 show 66 %.
    std::snprintf(line, sizeof line, "total  %u boards  %.0f boards/hour  yield %s", boards,
                  hours > 0 ? boards / hours : 0.0,
                  boards ? (std::to_string(100 * passes / boards) + " %").c_str() : "-");
    text += std::string(line) + kEraseLine + "\n";
    return text;
}

// Returns the last state found in the text. An unfinished line stays in line_ for the next call,
// and '\r' ends a line just as '\n' does, so each rewritten progress line is read.
std::string BoardStateReader::feed(std::string_view text) {
    std::string state;
    for (char c : text) {
        if (c != '\r' && c != '\n') {
            line_ += c;
            continue;
        }
        if (line_.find("Please reset or reboot device") != std::string::npos) {
            state = "waiting";
            writing_ = false;
        } else if (line_.find("Start transport upgrade agent") != std::string::npos) {
            state = "flashing agent";
        } else if (line_.find("Start upgrade user code") != std::string::npos) {
            writing_ = true;
            state = "flashing 0 %";
        } else if (writing_) {
            const std::size_t at = line_.find("progress: ");
            double percent = 0;
            // Progress counts only once the user code's step has begun, and erase progress is
            // passed over. The number starts 10 characters on, after "progress: ", and loses its
            // fraction: 42.7 shows as "flashing 42 %".
            if (at != std::string::npos && line_.find("Erase") == std::string::npos &&
                std::sscanf(line_.c_str() + at + 10, "%lf", &percent) == 1) {
                char shown[32];
                std::snprintf(shown, sizeof shown, "flashing %d %%", static_cast<int>(percent));
                state = shown;
            }
        }
        line_.clear();
    }
    return state;
}

// Lives for one board's run and holds a reference to the screen, so it must not outlive it.
class StationScreen::BoardConsole final : public Console {
public:
    BoardConsole(StationScreen& screen, std::string slot) : screen_(screen), slot_(std::move(slot)) {}
    void write(std::string_view text) override {
        const std::string state = reader_.feed(text);
        // "waiting" leaves the last board's verdict in view until the next board answers.
        if (!state.empty() && state != "waiting") screen_.set_state(slot_, state);
    }

private:
    StationScreen& screen_;
    std::string slot_;
    BoardStateReader reader_;
};

StationScreen::StationScreen(Console& target, bool colour, std::chrono::milliseconds period)
    : target_(target), colour_(colour) {
    // Started in the constructor's body, when all the members the thread uses are initialised.
    painter_ = std::thread([this, period] {
        std::unique_lock<std::mutex> guard(lock_);
        while (!stopping_) {
            wake_.wait_for(guard, period);
            // draw() takes the same mutex, which is not recursive, so holding it here would
            // deadlock. An early wake-up does no more than draw a frame sooner.
            guard.unlock();
            draw();
            guard.lock();
        }
    });
}

StationScreen::~StationScreen() {
    {
        // The painter holds the lock from testing stopping_ until it waits, so setting the flag
        // under the lock means the notification cannot fall between the two.
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    painter_.join();
    draw();
}

void StationScreen::add_slot(const std::string& slot) {
    std::lock_guard<std::mutex> guard(lock_);
    // board_console adds its slot again for each board; without this test the slot would get
    // another line each time.
    if (slots_.count(slot)) return;
    // The map sorts by name, so order_ keeps the order in which the slots were added.
    order_.push_back(slot);
    slots_[slot].slot = slot;
}

std::unique_ptr<Console> StationScreen::board_console(const std::string& slot) {
    add_slot(slot);
    return std::make_unique<BoardConsole>(*this, slot);
}

void StationScreen::set_state(const std::string& slot, const std::string& state) {
    std::lock_guard<std::mutex> guard(lock_);
    SlotView& s = slots_[slot];
    s.state = state;
    s.tone = SlotView::Tone::busy;
}

void StationScreen::board_ended(const std::string& slot, const RunOutcome& r) {
    {
        // The inner block releases the lock before draw() takes it again.
        std::lock_guard<std::mutex> guard(lock_);
        SlotView& s = slots_[slot];
        if (r.status == EXIT_DONE) {
            ++s.passes;
            s.state = "PASS";
            s.tone = SlotView::Tone::good;
        } else {
            ++s.failures;
            s.state = "FAIL " + std::to_string(r.status) + " " + status_meaning(r.status);
            s.tone = SlotView::Tone::bad;
        }
        s.last_seconds = r.seconds;
    }
    draw();
}

void StationScreen::draw() {
    // Held through the write as well, so frames from two threads cannot mix and lines_drawn_
    // matches what is on the terminal.
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<SlotView> views;
    for (const std::string& slot : order_) views.push_back(slots_[slot]);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    std::string frame;
    if (lines_drawn_) frame = "\r\x1b[" + std::to_string(lines_drawn_) + "A";
    frame += render_screen(views, elapsed, colour_);
    // The heading and the total make two lines more than the slots: with 3 slots the next frame
    // first moves up 5 lines. The first frame moves nowhere.
    lines_drawn_ = views.size() + 2;
    target_.write(frame);
}

}  // namespace qz::flash
