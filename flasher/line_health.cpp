#include "flasher/line_health.h"

#include <algorithm>

namespace qz::flash {

void LineHealth::record(ExchangeEnd end) {
    const std::size_t slot = exchanges_ % WINDOW;
    if (exchanges_ >= WINDOW && bad_[slot]) --window_bad_;
    const bool bad = end != ExchangeEnd::good;
    bad_[slot] = bad;
    window_bad_ += bad ? 1 : 0;
    ++exchanges_;
    if (end == ExchangeEnd::damaged) ++damaged_;
    if (end == ExchangeEnd::missing) ++missing_;
    // The threshold counts over the window as it fills: eleven bad exchanges
    // among the first fifty are as clear a verdict as among two hundred.
    if (window_bad_ > MAX_BAD) too_bad_ = true;
}

LineFigures LineHealth::figures() const {
    LineFigures f;
    f.exchanges = exchanges_;
    f.damaged = damaged_;
    f.missing = missing_;
    f.window = static_cast<unsigned>(std::min<std::uint64_t>(exchanges_, WINDOW));
    f.window_bad = window_bad_;
    f.too_bad = too_bad_;
    return f;
}

}  // namespace qz::flash
