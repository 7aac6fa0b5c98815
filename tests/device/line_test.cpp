// The line model on bytes and times: faults that depend only on the seed and
// a byte's place in its direction's stream, the adapter's bursts, the USB
// frames, and the board's noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "device/line.h"
#include "support/temp_dir.h"

using namespace qz::device;
using Bytes = std::vector<std::uint8_t>;

namespace {

LineOptions faults(double corrupt, double drop, std::uint64_t seed = 7) {
    LineOptions o;
    o.corrupt = corrupt;
    o.drop = drop;
    o.seed = seed;
    return o;
}

// `bytes` carried in pieces of the given sizes, in turn.
Bytes carried_in_pieces(Line& line, const Bytes& bytes, std::vector<std::size_t> sizes, Direction d) {
    Bytes out;
    for (std::size_t at = 0, i = 0; at < bytes.size(); ++i) {
        const std::size_t n = std::min(sizes[i % sizes.size()], bytes.size() - at);
        Bytes part = line.carry(std::span<const std::uint8_t>(bytes).subspan(at, n), d);
        out.insert(out.end(), part.begin(), part.end());
        at += n;
    }
    return out;
}

}  // namespace

TEST(LineFaults, SameSeedSameFaultsHoweverTheBytesAreCut) {
    const Bytes bytes = qz::test::pattern_bytes(200000, 3);
    Line whole(faults(1e-3, 1e-3)), pieces(faults(1e-3, 1e-3)), other(faults(1e-3, 1e-3, 8));
    const Bytes a = whole.carry(bytes, Direction::to_host);
    EXPECT_EQ(a, carried_in_pieces(pieces, bytes, {1, 7, 1038, 4096, 18}, Direction::to_host));
    EXPECT_NE(a, other.carry(bytes, Direction::to_host));
    // Each direction has its own faults: the other direction's traffic does not move them.
    Line mixed(faults(1e-3, 1e-3));
    mixed.carry(bytes, Direction::to_device);
    EXPECT_EQ(a, mixed.carry(bytes, Direction::to_host));
    EXPECT_NE(a, Line(faults(1e-3, 1e-3)).carry(bytes, Direction::to_device));
}

TEST(LineFaults, RatesAsAskedAndEveryFaultCounted) {
    const Bytes bytes(1'000'000, 0x5A);
    struct Case {
        double corrupt, drop;
    };
    for (const Case c : {Case{1e-2, 0}, Case{0, 1e-2}, Case{1e-3, 1e-3}, Case{0, 0}}) {
        Line line(faults(c.corrupt, c.drop));
        const Bytes out = line.carry(bytes, Direction::to_device);
        const LineCounts& n = line.counts(Direction::to_device);
        EXPECT_EQ(out.size(), bytes.size() - n.lost);
        EXPECT_EQ(static_cast<std::uint64_t>(std::count_if(out.begin(), out.end(), [](auto b) { return b != 0x5A; })),
                  n.garbled);  // a garbled byte always changes
        // Within five standard deviations of the expected count.
        for (auto [rate, count] : {std::pair{c.corrupt, n.garbled}, std::pair{c.drop, n.lost}}) {
            const double expect = rate * bytes.size();
            EXPECT_LE(std::abs(static_cast<double>(count) - expect), 5 * std::sqrt(expect) + 1e-9) << rate;
        }
        EXPECT_EQ(line.counts(Direction::to_host).garbled + line.counts(Direction::to_host).lost, 0u);
    }
}

TEST(LineTiming, ABurstToTheHostLeavesOneLatencyAfterItsFirstByte) {
    LineOptions o;
    o.latency_us = 16000;
    Line line(o);
    EXPECT_EQ(line.to_host_release(1000), 17000);
    // Bytes that come while the burst is held go with it.
    EXPECT_EQ(line.to_host_release(1500), 17000);
    EXPECT_EQ(line.to_host_release(16999), 17000);
    // Once it has left, the next byte starts a new burst.
    EXPECT_EQ(line.to_host_release(17000), 33000);
    EXPECT_EQ(line.to_host_release(50000), 66000);
    // Without latency or jitter, bytes pass at once.
    Line direct{LineOptions{}};
    EXPECT_EQ(direct.to_host_release(1234), 1234);
}

TEST(LineTiming, JitterDelaysBurstsWithinItsBoundAndKeepsTheirOrder) {
    LineOptions o;
    o.jitter_us = 3000;
    Line line(o);
    std::int64_t last = 0;
    std::set<std::int64_t> delays;
    for (std::int64_t at = 0; at < 1'000'000; at += 500) {
        const std::int64_t r = line.to_host_release(at);
        EXPECT_GE(r, std::max(at, last));
        EXPECT_LE(r, std::max(at + o.jitter_us, last));
        delays.insert(r - at);
        last = r;
    }
    EXPECT_GT(delays.size(), 100u);
    // Replayed from the seed.
    Line a(o), b(o);
    for (std::int64_t at = 0; at < 100000; at += 777) EXPECT_EQ(a.to_host_release(at), b.to_host_release(at));
}

TEST(LineTiming, BytesToTheDeviceGoInTheNextUsbFrame) {
    EXPECT_EQ(Line::to_device_arrival(0), 1000);
    EXPECT_EQ(Line::to_device_arrival(999), 1000);
    EXPECT_EQ(Line::to_device_arrival(1000), 2000);
    EXPECT_EQ(Line::to_device_arrival(123456), 124000);
}

TEST(LineNoise, ResetSpeedChangeAndFalseHeader) {
    LineOptions o;
    EXPECT_TRUE(Line(o).reset_noise().empty());
    EXPECT_TRUE(Line(o).speed_change_noise().empty());
    o.noise_at_reset = 300;
    Line line(o);
    EXPECT_EQ(line.reset_noise().size(), 300u);
    for (int i = 0; i < 50; ++i) {
        const std::size_t n = line.speed_change_noise().size();
        EXPECT_GE(n, 1u);
        EXPECT_LE(n, 4u);
    }
    for (int i = 0; i < 50; ++i) {
        const Bytes h = line.false_header();
        ASSERT_EQ(h.size(), 16u);
        EXPECT_EQ(std::count(h.begin(), h.begin() + 12, 0xA5), 0) << "one false start, at the end";
        EXPECT_EQ(h[12], 0xA5);
        EXPECT_EQ(h[13], 0x0F);
        const unsigned length = h[14] | (h[15] << 8);
        EXPECT_GE(length, FALSE_HEADER_MIN_LENGTH);
        EXPECT_LE(length, FALSE_HEADER_MAX_LENGTH);
    }
    Line a(o), b(o);
    EXPECT_EQ(a.reset_noise(), b.reset_noise());
}
