// The frame codec: the bytes on the wire, the three writes of a send, and the
// receiver's search, resynchronisation and budgets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "common/le.h"
#include "flasher/frame.h"
#include "flasher/frame_scan.h"
#include "flasher/interrupt.h"
#include "flasher/protocol.h"
#include "sim_link.h"

using namespace qz::flash;
using qz::test::ScriptedChannel;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes encode(std::uint8_t type, std::uint8_t cmd, std::uint8_t flag, const Bytes& payload = {}) {
    return frame_encode(frame_build(type, cmd, flag, payload.data(), static_cast<std::uint16_t>(payload.size())));
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(FrameBuild, KnownFramesOnTheWire) {
    EXPECT_EQ(encode(0xA1, CMD_HANDSHAKE, 0), (Bytes{0xA5, 0x0F, 0x00, 0x00, 0xA1, 0x83, 0x00, 0x67, 0xC4, 0xFF}));
    EXPECT_EQ(encode(0xA0, CMD_SET_BAUDRATE, 1, {0x00, 0x10, 0x0E, 0x00}),
              (Bytes{0xA5, 0x0F, 0x04, 0x00, 0xA0, 0x0B, 0x01, 0x00, 0x10, 0x0E, 0x00, 0x90, 0xCC, 0xFF}));
    EXPECT_EQ(encode(0xA0, CMD_RESET, 0), (Bytes{0xA5, 0x0F, 0x00, 0x00, 0xA0, 0xA1, 0x00, 0xD3, 0x93, 0xFF}));
}

TEST(FrameSend, ThreeWritesAndErrorsReported) {
    Bytes payload{1, 2, 3};
    frame_t f = frame_build(0xA0, CMD_REFRESH, 0, payload.data(), 3);
    Bytes wire = frame_encode(f);

    ScriptedChannel ch;
    ch.write_errors = {0, 5, 0};
    StringConsole con;
    frame_send(ch, con, f);
    ASSERT_EQ(ch.writes.size(), 3u);
    EXPECT_EQ(ch.writes[0], Bytes(wire.begin(), wire.begin() + 7));
    EXPECT_EQ(ch.writes[1], payload);
    EXPECT_EQ(ch.writes[2], Bytes(wire.end() - 3, wire.end()));
    // The failed write is reported with the system's words, the next goes ahead.
    EXPECT_EQ(con.text(), "error:5 (" + std::string(std::strerror(5)) + ")\n");

    ScriptedChannel closed;
    closed.open = false;
    frame_send(closed, con, f);
    EXPECT_TRUE(closed.writes.empty());
}

TEST(FrameSend, EmptyPayloadIsAnEmptyMiddleWrite) {
    ScriptedChannel ch;
    StringConsole con;
    frame_send(ch, con, frame_build(0xA1, CMD_HANDSHAKE, 0, nullptr, 0));
    ASSERT_EQ(ch.writes.size(), 3u);
    EXPECT_TRUE(ch.writes[1].empty());
}

struct ReceiveCase {
    const char* name;
    std::vector<Bytes> reads;
    std::optional<Bytes> expected_payload;  // empty optional: nothing received
    std::uint8_t expected_cmd = 0;
};
void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.name; }

class FrameReceive : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(FrameReceive, FindsTheFrame) {
    const ReceiveCase& c = GetParam();
    ScriptedChannel ch;
    ch.script.assign(c.reads.begin(), c.reads.end());
    Received f = frame_receive(ch, 100);
    ASSERT_EQ(f.has_value(), c.expected_payload.has_value());
    if (!f) return;
    EXPECT_EQ(f->cmd, c.expected_cmd);
    EXPECT_EQ(Bytes(f->payload.begin(), f->payload.end()), *c.expected_payload);
    EXPECT_EQ(f->length, c.expected_payload->size());
    EXPECT_EQ(f->end, 0xFF);
}

const Bytes kPayload{0x10, 0x20, 0x30, 0x40, 0x00, 0x04, 0x00, 0x00};
const Bytes kFrame = encode(0xA0, CMD_DATA, 0, kPayload);
const Bytes kBig = [] {
    Bytes p(1024);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i);
    return p;
}();

Bytes with_bad_crc(Bytes frame) {
    frame[frame.size() - 2] ^= 1;
    return frame;
}
Bytes with_bad_end(Bytes frame) {
    frame.back() = 0xFE;
    return frame;
}
// A frame header announcing 1025 bytes.
const Bytes kTooLong{0xA5, 0x0F, 0x01, 0x04, 0xA0, 0x08, 0x00};

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameReceive,
    ::testing::Values(
        ReceiveCase{"Plain", {kFrame}, kPayload, CMD_DATA},
        ReceiveCase{"NoiseWithStrayStartBytes", {concat({{0x00, 0xA5, 0xA5, 0x13, 0xA5}, kFrame})}, kPayload, CMD_DATA},
        ReceiveCase{"SplitOverThreeReads",
                    {Bytes(kFrame.begin(), kFrame.begin() + 7), Bytes(kFrame.begin() + 7, kFrame.begin() + 12),
                     Bytes(kFrame.begin() + 12, kFrame.end())},
                    kPayload, CMD_DATA},
        ReceiveCase{"FirstReadBringsTwoBytes", {Bytes(kFrame.begin(), kFrame.begin() + 2), {}, Bytes(kFrame.begin() + 2, kFrame.end())},
                    kPayload, CMD_DATA},
        ReceiveCase{"HeaderOver1024IsNoise", {concat({kTooLong, kFrame})}, kPayload, CMD_DATA},
        ReceiveCase{"Length1024Accepted", {encode(0xA2, CMD_DATA, 0, kBig)}, kBig, CMD_DATA},
        ReceiveCase{"LengthZero", {encode(0xA2, CMD_RESET, 0)}, Bytes{}, CMD_RESET},
        ReceiveCase{"BadCrcDropped", {concat({with_bad_crc(kFrame), encode(0xA2, CMD_RESET, 0)})}, Bytes{}, CMD_RESET},
        ReceiveCase{"BadEndByteDropped", {concat({with_bad_end(kFrame), encode(0xA2, CMD_RESET, 0)})}, Bytes{}, CMD_RESET},
        // A false start (length 3) swallows the start of the real frame; the
        // real frame is then found among the bytes already held.
        ReceiveCase{"FrameInsideRejectedBytes", {concat({{0xA5, 0x0F, 0x03, 0x00}, kFrame})}, kPayload, CMD_DATA},
        // Noise ending in a header that claims more bytes than follow: the
        // claimed length is not believed once the line falls quiet.
        ReceiveCase{"NoiseEndingInFalseHeader",
                    {concat({{0x31, 0x7E, 0xA5, 0x00, 0xC3, 0x12, 0x00, 0x0F, 0x55, 0xAA, 0x01, 0x02, 0xA5, 0x0F, 0x00, 0x04},
                             kFrame})},
                    kPayload, CMD_DATA},
        ReceiveCase{"TwoFalseHeaders", {concat({{0xA5, 0x0F, 0x00, 0x02, 0xA5, 0x0F, 0xF0, 0x03}, kFrame})}, kPayload,
                    CMD_DATA},
        // The real frame comes in two bursts with a quiet read between them.
        ReceiveCase{"FalseHeaderThenFrameInBursts",
                    {concat({{0xA5, 0x0F, 0x00, 0x01}, Bytes(kFrame.begin(), kFrame.begin() + 9)}),
                     {},
                     Bytes(kFrame.begin() + 9, kFrame.end())},
                    kPayload, CMD_DATA},
        // A frame whose length byte was hit waits for bytes that never come;
        // the frame asked for again after it is still received.
        ReceiveCase{"FrameWithGrownLengthThenFrame",
                    {[] {
                         Bytes f = kFrame;
                         f[2] = 0x48;
                         return f;
                     }(),
                     {},
                     kFrame},
                    kPayload, CMD_DATA},
        ReceiveCase{"FrameWithShrunkLengthThenFrame",
                    {concat({[] {
                                 Bytes f = kFrame;
                                 f[2] = 0x02;
                                 return f;
                             }(),
                             kFrame})},
                    kPayload, CMD_DATA},
        ReceiveCase{"BadFrameOnly", {with_bad_crc(kFrame)}, std::nullopt, 0},
        ReceiveCase{"Silence", {}, std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The scanner on bytes: what lies where, with the line busy or quiet.
TEST(FrameScan, StepsOverBytes) {
    using K = ScanStep::Kind;
    const Bytes noise{0x00, 0xA5, 0x0F};
    const Bytes false_start{0xA5, 0x0F, 0x40, 0x00};  // claims 64 bytes
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t from;
        bool quiet;
        K kind;
        std::size_t start;
        std::optional<std::size_t> pending_start = std::nullopt;
    };
    const Case cases[] = {
        {"empty", {}, 0, false, K::none, 0},
        {"noise only", noise, 0, false, K::none, 0},
        {"frame after noise", concat({noise, kFrame}), 0, false, K::frame, 3},
        {"bad crc", with_bad_crc(kFrame), 0, false, K::bad, 0},
        {"search resumes after a false start", with_bad_crc(kFrame), 1, false, K::none, 0},
        {"bad end byte", with_bad_end(kFrame), 0, false, K::bad, 0},
        {"length over 1024 is no start", concat({kTooLong, kFrame}), 0, false, K::frame, 7},
        {"incomplete candidate waited for", concat({false_start, kFrame}), 0, false, K::pending, 0},
        {"quiet line: frame behind it", concat({false_start, kFrame}), 0, true, K::frame, 4, 0},
        {"quiet line: nothing behind it", concat({false_start, Bytes(kFrame.begin(), kFrame.end() - 1)}), 0, true,
         K::none, 0, 0},
    };
    for (const Case& c : cases) {
        const ScanStep step = frame_scan_step(c.bytes, c.from, FRAME_MAX_PAYLOAD, c.quiet);
        EXPECT_EQ(step.kind, c.kind) << c.name;
        if (c.kind != K::none) EXPECT_EQ(step.start, c.start) << c.name;
        EXPECT_EQ(step.pending_start, c.pending_start) << c.name;
    }
}

TEST(FrameReceiveDamaged, EndsOnceTheLineIsQuietAfterDamagedBytes) {
    struct Case {
        const char* name;
        std::vector<Bytes> reads;
        ReceiveStatus status;
        unsigned empty_reads;
    };
    const Bytes grown = [] {
        Bytes f = kFrame;
        f[2] = 0x48;
        return f;
    }();
    const Case cases[] = {
        {"bad crc", {with_bad_crc(kFrame)}, ReceiveStatus::damaged, 10},
        {"grown length", {grown}, ReceiveStatus::damaged, 10},
        {"noise", {{0x01, 0x02, 0x03}}, ReceiveStatus::damaged, 10},
        // The frame after the damage comes within the quiet time: it is taken.
        {"frame in time", {with_bad_crc(kFrame), {}, {}, {}, kFrame}, ReceiveStatus::frame, 3},
        // Silence alone is no damage: the budget rules.
        {"silence", {}, ReceiveStatus::timeout, 501},
    };
    for (const Case& c : cases) {
        ScriptedChannel ch;
        ch.script.assign(c.reads.begin(), c.reads.end());
        Received r = frame_receive(ch, BUDGET_LONG, 100);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(ch.empty_reads, c.empty_reads) << c.name;
    }
    // Without the option, damaged bytes wait out the budget as before.
    ScriptedChannel ch;
    ch.script.push_back(with_bad_crc(kFrame));
    EXPECT_EQ(frame_receive(ch, 100).status, ReceiveStatus::timeout);
}

TEST(FrameReceiveBudget, SilentReadsEndTheReceive) {
    for (auto [budget, reads] : {std::pair{100u, 11u}, {1000u, 101u}, {2000u, 201u}, {5000u, 501u}}) {
        ScriptedChannel ch;
        EXPECT_FALSE(frame_receive(ch, budget).has_value());
        EXPECT_EQ(ch.reads, reads) << "budget " << budget;
    }
}

TEST(FrameReceiveBudget, ReadsThatBringBytesDoNotCount) {
    // Ten silent reads, then noise, then ten more silent reads and the frame:
    // 20 silent reads stay within a budget of 200.
    ScriptedChannel ch;
    for (int i = 0; i < 10; ++i) ch.script.push_back({});
    ch.script.push_back({1, 2, 3, 4, 5});
    for (int i = 0; i < 10; ++i) ch.script.push_back({});
    ch.script.push_back(kFrame);
    EXPECT_TRUE(frame_receive(ch, 200).has_value());
}

TEST(FrameReceiveBudget, ClosedPortCountsAsSilence) {
    ScriptedChannel ch;
    ch.open = false;
    ch.script.push_back(kFrame);
    EXPECT_FALSE(frame_receive(ch, 100).has_value());
    EXPECT_EQ(ch.script.size(), 1u);
}

TEST(FrameReceiveBudget, BabblingLineEndsByWallClock) {
    // Noise that never forms a frame, one byte per ms: the silent-read budget
    // never runs out, the wall-clock bound (1 s for a budget of 100) does.
    ScriptedChannel ch;
    ch.ms_per_byte_read = 1;
    for (int i = 0; i < 5000; ++i) ch.script.push_back({static_cast<std::uint8_t>(i % 2 ? 0xA5 : 0x0F)});
    EXPECT_FALSE(frame_receive(ch, 100).has_value());
    EXPECT_GE(ch.clock_ms, 1000u);
    EXPECT_LE(ch.clock_ms, 1010u);
    EXPECT_EQ(frame_receive_wall_limit_ms(5000), 20000u);
}

TEST(FrameReceive, BytesReadPastAFrameGoToTheNextReceive) {
    // A false start makes the receiver read past the frame it then finds; what
    // came behind that frame is the next receive's. First, the false start
    // announces 12 bytes: the receiver collects 22, the reset frame and the
    // first 8 bytes of a handshake frame, and the handshake's last two bytes
    // are still on the line. Second, it announces 20 bytes, more than ever
    // come: once the line is quiet both whole frames and the noise behind
    // them are held.
    const Bytes first = encode(0xA2, CMD_RESET, 0);
    const Bytes second = encode(0xA2, CMD_HANDSHAKE, 0);
    const Bytes wires[] = {concat({{0xA5, 0x0F, 0x0C, 0x00}, first, second}),
                           concat({{0xA5, 0x0F, 0x14, 0x00, 0x01}, first, second, {0x33, 0xA5}})};
    for (const Bytes& wire : wires) {
        ScriptedChannel ch;
        ch.script.push_back(wire);
        auto f = frame_receive(ch, 100);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->cmd, CMD_RESET);
        auto g = frame_receive(ch, 100);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->cmd, CMD_HANDSHAKE);
        EXPECT_EQ(g->type, 0xA2);
        EXPECT_FALSE(frame_receive(ch, 100).has_value());
    }
}

TEST(FrameReceive, ASpeedChangeDropsTheBytesReadPastAFrame) {
    // Bytes behind a frame that came at the old speed are garbage at the new one.
    struct Link final : SerialLink {
        ScriptedChannel line;
        bool is_open() const override { return true; }
        int open(std::uint32_t) override { return 0; }
        void close() override {}
        void pause(unsigned) override {}

    protected:
        IoResult write_bytes(const std::uint8_t* data, std::size_t size) override { return line.write(data, size); }
        IoResult read_bytes(std::uint8_t* buffer, std::size_t size) override { return line.read(buffer, size); }
    } link;
    link.line.script.push_back(concat({{0xA5, 0x0F, 0x0C, 0x00}, encode(0xA2, CMD_SET_BAUDRATE, 0),
                                       encode(0xA2, CMD_HANDSHAKE, 0)}));
    ASSERT_TRUE(frame_receive(link, 100));
    link.reopen(921600, 0);
    EXPECT_FALSE(frame_receive(link, 100).has_value());
}

TEST(FrameReceive, PayloadTextStopsAtZero) {
    Bytes text{'5', '0', '%', 0, 'x'};
    ScriptedChannel ch;
    ch.script.push_back(encode(0xA0, CMD_PROGRESS_TEXT, 0, text));
    auto f = frame_receive(ch, 100);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->payload_text(), "50%");
}

TEST(FrameReceiveStatus, LostPortAndInterruptionEndAReceiveAtOnce) {
    {
        // A lost port: no waiting out the budget, and the loss sticks.
        ScriptedChannel ch;
        ch.lost_after_script = 5;
        Received r = frame_receive(ch, 5000);
        EXPECT_EQ(r.status, ReceiveStatus::port_lost);
        EXPECT_EQ(ch.reads, 1u);
        EXPECT_EQ(ch.lost(), 5);
        EXPECT_EQ(frame_receive(ch, 5000).status, ReceiveStatus::port_lost);
        EXPECT_EQ(ch.reads, 1u);  // not asked again
        StringConsole con;
        frame_send(ch, con, frame_build(0xA1, CMD_HANDSHAKE, 0, nullptr, 0));
        EXPECT_TRUE(ch.writes.empty());
        EXPECT_EQ(con.text(), "");  // reported once, by whoever ends the run
    }
    {
        ScriptedChannel ch;
        ch.script.push_back(encode(0xA2, CMD_HANDSHAKE, 0));
        request_interrupt();
        EXPECT_EQ(frame_receive(ch, 100).status, ReceiveStatus::interrupted);
        {
            // While held, the request waits and the frame is received.
            InterruptHold hold;
            EXPECT_EQ(frame_receive(ch, 100).status, ReceiveStatus::frame);
        }
        EXPECT_EQ(frame_receive(ch, 100).status, ReceiveStatus::interrupted);
        clear_interrupt();
        EXPECT_EQ(frame_receive(ch, 100).status, ReceiveStatus::timeout);
    }
}
