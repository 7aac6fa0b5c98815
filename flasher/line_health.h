#pragma once
// How the line fares, counted as a run goes: each exchange (a request and its
// reply, a data answer and the device's next request) ends well, with a
// damaged frame (a reply or request that came garbled or cut short, a piece
// the device asked for again) or with nothing. A line on which more than 1
// in 20 of the last 200 exchanges went wrong is too bad to flash: a run on it
// takes many times as long as on a good line, when it gets through at all.
#include <bitset>
#include <cstdint>

namespace qz::flash {

enum class ExchangeEnd { good, damaged, missing };

// The figures a message and a log line give.
struct LineFigures {
    std::uint64_t exchanges = 0;  // in the whole run
    std::uint64_t damaged = 0;
    std::uint64_t missing = 0;
    unsigned window = 0;          // exchanges in the window (up to LineHealth::WINDOW)
    unsigned window_bad = 0;      // of them damaged or missing
    bool too_bad = false;
};

class LineHealth {
public:
    static constexpr unsigned WINDOW = 200;
    // More than this many bad exchanges in the window: too bad.
    static constexpr unsigned MAX_BAD = WINDOW / 20;

    void record(ExchangeEnd end);
    // Once true, stays true for the run.
    bool too_bad() const { return too_bad_; }
    LineFigures figures() const;

private:
    std::bitset<WINDOW> bad_;  // a ring over the last WINDOW exchanges
    std::uint64_t exchanges_ = 0;
    std::uint64_t damaged_ = 0;
    std::uint64_t missing_ = 0;
    unsigned window_bad_ = 0;
    bool too_bad_ = false;
};

}  // namespace qz::flash
