// The operator's screen: the state a board's lines tell, and the board as drawn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "flasher/station_screen.h"

using namespace qz::flash;

// One reader takes all the steps in turn, so their order matters: an unfinished line is carried
// into the next text, and the step last announced decides whether write progress is shown. Erase
// progress of 40% still reads as 0 %, and 12.50% as 12.
TEST(StationScreen, StateFollowsTheBoardsLines) {
    BoardStateReader reader;
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"\r\n>>> INFO: Please reset or reboot device ...\r\n", "waiting"},
        {"\r\n>>> INFO: Start transport upgrade agent ! <<< -- STEP --", ""},  // told at the line's end
        {"\r\nstart write data, progress: 55.00%", "flashing agent"},           // the agent's progress is not the board's
        {"\r\n>>> INFO: Start upgrade user code! <<< -- STEP --", ""},
        {"\r\nErase progress: 40%\r", "flashing 0 %"},
        {"start write data, progress: 12.50%\r", "flashing 12 %"},
        {"start write data, progress: 87.25 %\n", "flashing 87 %"},
        {"\r\n>>> INFO: Please reset or reboot device ...\r\n", "waiting"},
        {"\rstart write data, progress: 30.00%\r", ""},  // before the user code's step: not shown
    };
    for (const auto& [text, state] : steps) EXPECT_EQ(reader.feed(text), state) << text;
}

TEST(StationScreen, DrawnWithColourOnlyWhenAsked) {
    SlotView a{"COM3", "PASS", SlotView::Tone::good, 3, 0, 1.5};
    SlotView b{"usb-path:1-1.2", "FAIL 8 the partition table was not read", SlotView::Tone::bad, 1, 1, 0.25};
    SlotView c{"COM5", "flashing 40 %", SlotView::Tone::busy, 0, 0, std::nullopt};
    // Half an hour with 4 passed and 1 failed gives 5 boards, 5 / 0.5 h = 10 boards an hour and a
    // yield of 4 / 5 = 80 %. Each line ends in the erase-to-end-of-line sequence even without
    // colour, so a shorter line leaves no remains of the one drawn before.
    const std::string plain = render_screen({a, b, c}, 1800, false);
    EXPECT_EQ(plain,
              "slot            state                                    boards  passed  failed       last\x1b[K\n"
              "COM3            PASS                                          3       3       0     1.50 s\x1b[K\n"
              "usb-path:1-1.2  FAIL 8 the partition table was not read       2       1       1     0.25 s\x1b[K\n"
              "COM5            flashing 40 %                                 0       0       0          -\x1b[K\n"
              "total  5 boards  10 boards/hour  yield 80 %\x1b[K\n");
    const std::string coloured = render_screen({a, b}, 60, true);
    EXPECT_THAT(coloured, ::testing::HasSubstr("\x1b[32mPASS"));
    EXPECT_THAT(coloured, ::testing::HasSubstr("\x1b[1;31mFAIL 8"));
    // Neither zero boards nor zero elapsed time may lead to a division: the rate is 0 and the
    // yield a dash. The search from the end cuts off the heading.
    EXPECT_EQ(render_screen({}, 0, false).substr(render_screen({}, 0, false).rfind("total")),
              "total  0 boards  0 boards/hour  yield -\x1b[K\n");
}
