// The line's health over a run: when the share of damaged or missing
// exchanges among the last 200 calls a line too bad to flash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flasher/line_health.h"

using qz::flash::ExchangeEnd;
using qz::flash::LineHealth;

namespace {

// A run written as text: '.' a good exchange, 'd' damaged, 'm' missing; a
// number before a letter repeats it ("190." is 190 good ones).
std::vector<ExchangeEnd> run_of(const std::string& text) {
    std::vector<ExchangeEnd> out;
    unsigned count = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            count = count * 10 + static_cast<unsigned>(c - '0');
            continue;
        }
        const ExchangeEnd end = c == '.' ? ExchangeEnd::good : c == 'd' ? ExchangeEnd::damaged : ExchangeEnd::missing;
        out.insert(out.end(), count ? count : 1, end);
        count = 0;
    }
    return out;
}

}  // namespace

TEST(LineHealth, TooBadOnceMoreThanOneInTwentyOfTheLast200WentWrong) {
    struct Case {
        const char* run;
        bool too_bad;
        unsigned window_bad;
    };
    const Case cases[] = {
        {"1000.", false, 0},
        {"200.10d", false, 10},        // exactly 1 in 20: still flashable
        {"200.10d1m", true, 11},       // the eleventh counts
        {"11d", true, 11},             // clear at once: no need to wait for 200
        {"10d200.10m", false, 10},     // the old ones have left the window
        {"5d5m190.", false, 10},
        {"18.d18.d18.d18.d18.d18.d18.d18.d18.d18.d18.d18.d", true, 11},  // 1 in 19: 11 in the last 200
        {"20.d20.d20.d20.d20.d20.d20.d20.d20.d20.d20.d", false, 10},  // 1 in 21
    };
    for (const Case& c : cases) {
        LineHealth h;
        for (ExchangeEnd e : run_of(c.run)) h.record(e);
        EXPECT_EQ(h.too_bad(), c.too_bad) << c.run;
        EXPECT_EQ(h.figures().window_bad, c.window_bad) << c.run;
        EXPECT_EQ(h.figures().too_bad, c.too_bad) << c.run;
    }
}

TEST(LineHealth, FiguresCountTheWholeRunAndStayTooBad) {
    LineHealth h;
    for (ExchangeEnd e : run_of("6d5m")) h.record(e);
    ASSERT_TRUE(h.too_bad());
    for (ExchangeEnd e : run_of("400.")) h.record(e);
    const auto f = h.figures();
    EXPECT_TRUE(f.too_bad);  // a verdict is not taken back
    EXPECT_EQ(f.exchanges, 411u);
    EXPECT_EQ(f.damaged, 6u);
    EXPECT_EQ(f.missing, 5u);
    EXPECT_EQ(f.window, 200u);
    EXPECT_EQ(f.window_bad, 0u);
}
