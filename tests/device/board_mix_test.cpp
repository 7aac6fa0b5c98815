// The boards of a station's stream (qzdevice --mix): the mix as written, the
// kinds drawn from it, what each kind makes of a board, and a babbling
// board's bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "device/board_mix.h"
#include "device/frame_stream.h"
#include "device/line.h"

using namespace qz::device;
using ::testing::HasSubstr;

// A kind without a weight gets 1, and a weight of 0 is allowed as long as another is above it. The
// largest weight taken is 1000000.
TEST(BoardMix, ParsedInTheOrderGivenOrRefusedNamingThePart) {
    const BoardMix mix = parse_board_mix("clean:90,babbling,silent:0,reset-noise:1000000");
    const BoardMix expected = {{BoardKind::clean, 90}, {BoardKind::babbling, 1}, {BoardKind::silent, 0},
                               {BoardKind::reset_noise, 1000000}};
    EXPECT_EQ(mix, expected);
    struct Case {
        const char* text;
        const char* error;
    };
    // Only a fragment of each message is compared. An empty mix and a trailing comma both leave an
    // empty part, which is reported as an unknown kind ''.
    for (const Case& c : {Case{"", "unknown board kind ''"},
                          Case{"clean,fuzzy:3", "unknown board kind 'fuzzy' (kinds: clean, corrupt, drop"},
                          Case{"clean:", "'clean:': the weight is a whole number"},
                          Case{"clean:-1", "'clean:-1': the weight"},
                          Case{"clean:2x", "'clean:2x': the weight"},
                          Case{"clean:1000001", "'clean:1000001': the weight"},
                          Case{"clean:1,", "unknown board kind ''"},
                          Case{"drop:1,drop:2", "'drop:2': the kind is named twice"},
                          Case{"clean:0,silent:0", "every weight is 0"}}) {
        try {
            parse_board_mix(c.text);
            // Reached only when the parser didn't throw.
            ADD_FAILURE() << c.text << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.error)) << c.text;
        }
    }
}

// Two draws with seed 3 must agree board by board, while seed 4 must give another sequence.
TEST(BoardMix, KindsDrawnByWeightTheSameForTheSameSeed) {
    const BoardMix mix = parse_board_mix("clean:80,bad-table:15,silent:5,babbling:0");
    BoardDraw a(mix, 3), b(mix, 3), other(mix, 4);
    std::map<BoardKind, int> seen;
    std::vector<BoardKind> first, second, third;
    for (int i = 0; i < 20000; ++i) {
        first.push_back(a.next());
        second.push_back(b.next());
        third.push_back(other.next());
        ++seen[first.back()];
    }
    EXPECT_EQ(first, second);
    EXPECT_NE(first, third);
    // Weights are shares of their sum, here 100, so clean is due 80% of 20000 draws. The margins
    // are about five standard deviations or more (some 57 draws for clean), and the fixed seeds
    // make the outcome repeatable.
    EXPECT_NEAR(seen[BoardKind::clean], 16000, 400);
    EXPECT_NEAR(seen[BoardKind::bad_table], 3000, 250);
    EXPECT_NEAR(seen[BoardKind::silent], 1000, 150);
    // Uses count because operator[] would insert the kind it looks for.
    EXPECT_EQ(seen.count(BoardKind::babbling), 0u);
}

// Applies each kind to copies of the same given options, as board 1 and as board 2. Comparing a
// setting with whether the kind is its own checks both directions: the fault is on for that kind
// and stays off for the others.
TEST(BoardMix, EachKindMakesItsBoardAndLeavesTheRestAsGiven) {
    DeviceOptions given_device;
    given_device.recovery = AgentRecovery::re_ask;
    ServeOptions given_serve;
    given_serve.simulate_line = true;
    given_serve.line.seed = 5;
    for (BoardKind kind : {BoardKind::clean, BoardKind::corrupt, BoardKind::drop, BoardKind::reset_noise,
                           BoardKind::latency, BoardKind::bad_table, BoardKind::babbling, BoardKind::late_babbling,
                           BoardKind::silent}) {
        // Names the kind in a failure message, since the checks below are the same for all of
        // them.
        SCOPED_TRACE(board_kind_name(kind));
        DeviceOptions d = given_device;
        ServeOptions s = given_serve, s2 = given_serve;
        DeviceOptions d2 = given_device;
        apply_board_kind(kind, 1, d, s);
        apply_board_kind(kind, 2, d2, s2);
        // Both copies start from seed 5, so the difference can come only from the board number.
        EXPECT_NE(s.line.seed, s2.line.seed);  // each board's line faults of its own
        EXPECT_TRUE(s.simulate_line);
        EXPECT_EQ(d.recovery, AgentRecovery::re_ask);
        EXPECT_EQ(s.line.corrupt > 0, kind == BoardKind::corrupt);
        EXPECT_EQ(s.line.drop > 0, kind == BoardKind::drop);
        EXPECT_EQ(s.line.noise_at_reset > 0 && s.noise_false_header, kind == BoardKind::reset_noise);
        EXPECT_EQ(s.line.latency_us > 0, kind == BoardKind::latency);
        EXPECT_EQ(d.bad_table_checksum, kind == BoardKind::bad_table);
        EXPECT_EQ(s.babble, kind == BoardKind::babbling);
        EXPECT_EQ(s.babble_after_ready, kind == BoardKind::late_babbling);
        // A late babbling board is not mute: it has to answer the host before its noise starts.
        const bool mute = kind == BoardKind::babbling || kind == BoardKind::silent;
        // 256 is the number of values a one-byte command can have.
        EXPECT_EQ(d.ignore.size(), mute ? 256u : 0u);
    }
}

TEST(BoardMix, ABabblingBoardsBytesNeverFormAFrame) {
    LineOptions o;
    o.seed = 11;
    Line line(o), same(o);
    const std::vector<std::uint8_t> bytes = line.babble(200000);
    ASSERT_EQ(bytes.size(), 200000u);
    EXPECT_EQ(bytes, same.babble(200000));
    // 0xA5 is the byte a frame starts with, so noise without it can't open one.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0xA5), 0);
    // Every other value comes (it is noise, not a pattern).
    EXPECT_EQ(std::set<std::uint8_t>(bytes.begin(), bytes.end()).size(), 255u);
    FrameStream stream(65535);
    stream.feed(bytes);
    EXPECT_FALSE(stream.next());
    // Not even the start of a frame may be held back, or the receiver would wait for the rest of
    // it.
    EXPECT_FALSE(stream.partial());
}
