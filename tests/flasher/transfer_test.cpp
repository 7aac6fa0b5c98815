// Partition transfers against the simulated device (in memory, simulated
// time): announcement, erase, the device-driven data phase with its fill,
// cap, resends and CRC rules, and verification.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/crc16.h"
#include "common/le.h"
#include "device/device.h"
#include "flasher/agent.h"
#include "flasher/exchange.h"
#include "flasher/frame.h"
#include "support/sample_flash.h"
#include "flasher/protocol.h"
#include "flasher/transfer.h"
#include "flasher/upgrade.h"
#include "sim_link.h"
#include "support/temp_dir.h"

using namespace qz::flash;
using qz::device::Device;
using qz::device::DeviceOptions;
using qz::device::Frame;
using qz::test::DeviceLink;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A device already running the agent, ready for flash transfers.
struct AgentBench {
    explicit AgentBench(DeviceOptions options = {}) : device(qz::test::sample_flash(), std::move(options)), link(device) {
        link.open(BAUD_FAST);
        // Load the agent so the device takes flash commands.
        qz::le::put_u32(agent_bytes.data() + AGENT_LOAD_ADDRESS_OFFSET, qz::device::AGENT_LOAD_ADDRESS);
        StringConsole quiet;
        MemorySource src(agent_bytes);
        EXPECT_EQ(partition_update(link, quiet, Target::sram, qz::device::AGENT_LOAD_ADDRESS, src,
                                   static_cast<std::uint32_t>(agent_bytes.size())),
                  UpdateResult::done);
        EXPECT_TRUE(device.agent_running());
        link.received.clear();
    }
    Bytes agent_bytes = qz::test::pattern_bytes(AGENT_SIZE, 9);
    Device device;
    DeviceLink link;
    StringConsole console;

    UpdateResult flash(std::uint32_t address, const Bytes& content) {
        MemorySource src(content);
        return partition_update(link, console, Target::flash, address, src, static_cast<std::uint32_t>(content.size()));
    }
    Bytes flash_at(std::uint32_t address, std::size_t size) const {
        return Bytes(device.flash().begin() + address, device.flash().begin() + address + size);
    }
    const Frame* first(std::uint8_t cmd) const {
        for (const Frame& f : link.received)
            if (f.cmd == cmd) return &f;
        return nullptr;
    }
};

Bytes padded(Bytes content, std::size_t size) {
    content.resize(size, 0xFF);
    return content;
}

}  // namespace

TEST(Transfer, RoundedSizeAndProgressArithmetic) {
    EXPECT_EQ(rounded_size(0), 0u);
    EXPECT_EQ(rounded_size(1), 4096u);
    EXPECT_EQ(rounded_size(4096), 4096u);
    EXPECT_EQ(rounded_size(18624), 20480u);
    EXPECT_EQ(rounded_size(10000), 12288u);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", transfer_progress(8192, 20000));
    EXPECT_STREQ(text, "40.00");
    std::snprintf(text, sizeof text, "%.2f", transfer_progress(1024, 12288));
    EXPECT_STREQ(text, "8.33");
}

TEST(Transfer, SramAnnouncesCrcOfPaddedContent) {
    Bytes agent = qz::test::pattern_bytes(AGENT_SIZE, 3);
    qz::le::put_u32(agent.data() + AGENT_LOAD_ADDRESS_OFFSET, qz::device::AGENT_LOAD_ADDRESS);
    Device device(qz::test::sample_flash(), {});
    DeviceLink link(device);
    link.open(BAUD_FAST);
    StringConsole con;
    MemorySource src(agent);
    ASSERT_EQ(partition_update(link, con, Target::sram, qz::device::AGENT_LOAD_ADDRESS, src, AGENT_SIZE), UpdateResult::done);

    const Frame& refresh = link.received.at(0);
    ASSERT_EQ(refresh.cmd, CMD_REFRESH);
    EXPECT_EQ(qz::le::get_u32(refresh.payload.data() + 4), 0x5000u);
    EXPECT_EQ(qz::le::get_u16(refresh.payload.data() + 8), qz::crc16_xmodem(padded(agent, 20480)));
    EXPECT_EQ(link.count_received(CMD_ERASE), 0u);
    EXPECT_EQ(device.sram(), padded(agent, 20480));
    EXPECT_TRUE(device.errors().empty());
    EXPECT_THAT(con.text(), HasSubstr("\r\nRefresh Sram addr: 0x1ff7a000; No need to erase"));
    EXPECT_THAT(con.text(), HasSubstr("start verify partition: 0x1ff7a000, 0x5000\n"
                                      "verify partition 0x1ff7a000 ok\nupdate partition 0x1ff7a000 ok\n"));
}

TEST(Transfer, FlashAnnouncesErasesWritesAndVerifies) {
    AgentBench b;
    Bytes content = qz::test::pattern_bytes(5000, 4);
    ASSERT_EQ(b.flash(0x4000, content), UpdateResult::done);

    const Frame* refresh = b.first(CMD_REFRESH);
    const Frame* erase = b.first(CMD_ERASE);
    ASSERT_TRUE(refresh && erase);
    Bytes expect_refresh{0x00, 0x40, 0, 0, 0x00, 0x20, 0, 0, 0, 0};
    EXPECT_EQ(refresh->payload, expect_refresh);
    Bytes expect_erase{0x00, 0x40, 0, 0, 0x00, 0x20, 0, 0, 0x00, 0x10, 0, 0};
    EXPECT_EQ(erase->payload, expect_erase);
    EXPECT_EQ(b.flash_at(0x4000, 0x2000), padded(content, 0x2000));
    EXPECT_TRUE(b.device.errors().empty()) << b.device.errors().front();

    const std::string& out = b.console.text();
    EXPECT_THAT(out, HasSubstr("\r\nRefresh Flash addr: 0x4000; Erase size: 0x2000 \r\n"));
    EXPECT_THAT(out, HasSubstr("\rErase progress: 100%"));
    EXPECT_THAT(out, HasSubstr("\r\nstart write data, progress: 0\rstart write data, progress: 0.00%"
                               "\rstart write data, progress: 12.50%"));
    EXPECT_THAT(out, HasSubstr("\rstart write data, progress: 100.00 %\nwrite partition done\n"));
    char line[64];
    std::snprintf(line, sizeof line, "verify crc16: %d \n", qz::crc16_xmodem(padded(content, 0x2000)));
    EXPECT_THAT(out, HasSubstr(line));  // shown for the user-code address only
}

TEST(Transfer, OddAndOversizedRequestsAreServedWithCapAndFill) {
    for (bool big : {false, true}) {
        DeviceOptions o;
        o.odd_pieces = !big;
        o.big_requests = big;
        AgentBench b(o);
        Bytes record(278);
        for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i + 1);
        ASSERT_EQ(b.flash(0x2000, record), UpdateResult::done) << "big " << big;
        EXPECT_EQ(b.flash_at(0x2000, 4096), padded(record, 4096));
        EXPECT_TRUE(b.device.errors().empty()) << b.device.errors().front();
        EXPECT_THAT(b.console.text(), ::testing::Not(HasSubstr("verify crc16")));
    }
}

// The agent load takes 20 data requests; the flash transfers' requests are
// counted from 21 on.
constexpr unsigned kAgentRequests = 20;

TEST(Transfer, LostAnswerIsResentAndCountedOnce) {
    // Piece 1 (offset 0: a resend restarts the CRC) and piece 3 (offset 2048:
    // a resend must not add it again). The device checks the CRC it is told
    // against the pieces it stored.
    for (unsigned piece : {1u, 3u}) {
        DeviceOptions o;
        o.silence_after_request = kAgentRequests + piece;
        AgentBench b(o);
        Bytes content = qz::test::pattern_bytes(10000, piece);
        ASSERT_EQ(b.flash(0x4000, content), UpdateResult::done) << "piece " << piece;
        EXPECT_EQ(b.flash_at(0x4000, 12288), padded(content, 12288));
        EXPECT_TRUE(b.device.errors().empty()) << b.device.errors().front();
        EXPECT_THAT(b.console.text(), HasSubstr("\r\n resend last package"));
        EXPECT_EQ(b.link.count_received(CMD_DATA), 13u);  // 12 pieces, one twice
    }
}

TEST(Transfer, DamagedFrameAfterAnAnswerServesItAgainAtOnce) {
    // The device loses an answer and what comes instead is a damaged frame
    // (a request hit on the line): the answer goes out again after 100 ms of
    // quiet, not after 5 s, and is counted once in the verified CRC.
    for (unsigned piece : {1u, 3u}) {
        DeviceOptions o;
        o.silence_after_request = kAgentRequests + piece;
        AgentBench b(o);
        b.link.filter = [](const Frame& f, Bytes out) {
            if (f.cmd != CMD_DATA || !out.empty()) return out;
            Bytes damaged = qz::device::encode_frame(0xA0, CMD_DATA, 0, Bytes(8, 0x10));
            damaged[damaged.size() - 2] ^= 0x40;
            return damaged;
        };
        const std::uint64_t started = b.link.clock_ms;
        Bytes content = qz::test::pattern_bytes(10000, piece);
        ASSERT_EQ(b.flash(0x4000, content), UpdateResult::done) << "piece " << piece;
        EXPECT_LT(b.link.clock_ms - started, 500u) << "piece " << piece;
        EXPECT_EQ(b.flash_at(0x4000, 12288), padded(content, 12288));
        EXPECT_TRUE(b.device.errors().empty()) << b.device.errors().front();
        EXPECT_THAT(b.console.text(), HasSubstr("\r\n resend last package"));
        EXPECT_EQ(b.link.count_received(CMD_DATA), 13u);  // 12 pieces, one twice
    }
}

TEST(Transfer, FourthSilenceEndsTheDataPhase) {
    DeviceOptions o;
    o.silence_after_request = kAgentRequests + 2;
    o.silence_count = 4;
    AgentBench b(o);
    EXPECT_EQ(b.flash(0x4000, qz::test::pattern_bytes(10000)), UpdateResult::data_failed);
    const std::string& out = b.console.text();
    std::size_t resends = 0;
    for (std::size_t at = out.find("resend last package"); at != std::string::npos; at = out.find("resend last package", at + 1))
        ++resends;
    EXPECT_EQ(resends, 3u);
    EXPECT_EQ(b.link.count_received(CMD_DATA), 5u);  // piece 1, piece 2 and three resends
}

TEST(Transfer, ProgressTextResetsTheResendCount) {
    // Four answers in a row go unanswered, but progress texts arrive between
    // them, so the flasher keeps resending and the transfer completes.
    DeviceOptions o;
    o.silence_after_request = kAgentRequests + 2;
    o.silence_count = 4;
    AgentBench b(o);
    unsigned ignored = 0;
    b.link.filter = [&](const Frame& f, Bytes out) {
        if (f.cmd == CMD_DATA && out.empty() && ++ignored >= 2) {
            const Bytes text{'5', '0', '%', 0};
            return qz::device::encode_frame(0xA0, CMD_PROGRESS_TEXT, 0, text);
        }
        return out;
    };
    Bytes content = qz::test::pattern_bytes(10000, 5);
    ASSERT_EQ(b.flash(0x4000, content), UpdateResult::done);
    EXPECT_EQ(b.flash_at(0x4000, 10000), content);
    EXPECT_THAT(b.console.text(), HasSubstr("\rErase progress: 50%"));
}

TEST(Transfer, FailuresGiveTheirResult) {
    struct Case {
        const char* name;
        qz::device::VerifyFault fault;
        std::function<Bytes(const Frame&, Bytes)> filter;
        UpdateResult result;
    };
    // Leaves the device's replies to `cmd` out (the agent is loaded by then).
    auto ignoring = [](std::uint8_t cmd) {
        return [cmd](const Frame& f, Bytes out) { return f.cmd == cmd ? Bytes{} : out; };
    };
    const auto none = qz::device::VerifyFault::none;
    // Rewrites the device's answer to the erase: keep only the erase reply,
    // followed by `extra` instead of the first data request.
    auto after_erase = [](Bytes extra) {
        return [extra](const Frame& f, Bytes out) {
            if (f.cmd != CMD_ERASE) return out;
            Bytes reply = qz::device::encode_frame(0xA2, CMD_ERASE, 0, {});
            reply.insert(reply.end(), extra.begin(), extra.end());
            return reply;
        };
    };
    const Case cases[] = {
        {"no refresh reply", none, ignoring(CMD_REFRESH), UpdateResult::not_announced},
        {"no erase reply", none, ignoring(CMD_ERASE), UpdateResult::not_erased},
        {"no first data request", none, after_erase({}), UpdateResult::data_failed},
        {"unexpected command in the data phase", none, after_erase(qz::device::encode_frame(0xA2, CMD_UPDATER_READY, 0, {})), UpdateResult::data_failed},
        {"data request shorter than 8 bytes", none, after_erase(qz::device::encode_frame(0xA0, CMD_DATA, 0, {0, 0, 0, 0})), UpdateResult::data_failed},
        {"verify answered with 0", qz::device::VerifyFault::user, nullptr, UpdateResult::not_verified},
    };
    for (const Case& c : cases) {
        DeviceOptions options;
        options.fail_verify = c.fault;
        AgentBench b(options);
        b.link.filter = c.filter;
        EXPECT_EQ(b.flash(0x4000, qz::test::pattern_bytes(5000)), c.result) << c.name;
        if (c.result == UpdateResult::not_announced) {
            EXPECT_EQ(b.link.count_received(CMD_REFRESH), 5u) << c.name;
        }
    }
}

TEST(Transfer, PartitionTransferResults) {
    // partition_transfer on its own: no request at all gives 1, a foreign
    // command 4, a short request 4 (it is never read past its end).
    struct Case {
        std::vector<Bytes> reads;
        DataResult result;
    };
    const Case cases[] = {
        {{}, DataResult::silent},
        {{qz::device::encode_frame(0xA2, CMD_RESET, 0, {})}, DataResult::unexpected},
        {{qz::device::encode_frame(0xA0, CMD_DATA, 0, {1, 2, 3})}, DataResult::unexpected},
        {{qz::device::encode_frame(0xA0, CMD_DATA_DONE, 0, {})}, DataResult::done},
    };
    for (const Case& c : cases) {
        qz::test::ScriptedChannel ch;
        ch.script.assign(c.reads.begin(), c.reads.end());
        StringConsole con;
        Bytes content(100, 1);
        MemorySource src(content);
        std::uint16_t crc = 0;
        EXPECT_EQ(partition_transfer(ch, con, src, 100, crc), c.result);
        EXPECT_TRUE(ch.writes.empty());
    }
}

TEST(Transfer, ServesPiecesAndFill) {
    Bytes content = qz::test::pattern_bytes(3000, 8);
    MemorySource src(content);
    // A request beyond the content: N bytes of 0xFF.
    qz::test::ScriptedChannel ch;
    Bytes req{0x00, 0x10, 0, 0, 0x00, 0x02, 0, 0};  // offset 4096, 512 bytes
    ch.script.push_back(qz::device::encode_frame(0xA0, CMD_DATA, 0, req));
    Bytes req2{0x00, 0x0B, 0, 0, 0xD0, 0x07, 0, 0};  // offset 2816, 2000 bytes
    ch.script.push_back(qz::device::encode_frame(0xA0, CMD_DATA, 0, req2));
    StringConsole con;
    std::uint16_t crc = 0;
    EXPECT_EQ(partition_transfer(ch, con, src, 3000, crc), DataResult::silent);  // ends in silence
    // Each answer is header, payload, trailer.
    ASSERT_GE(ch.writes.size(), 6u);
    Bytes first = ch.writes[1];
    ASSERT_EQ(first.size(), 4u + 512);
    EXPECT_EQ(Bytes(first.begin() + 4, first.end()), Bytes(512, 0xFF));
    Bytes second = ch.writes[4];
    ASSERT_EQ(second.size(), 4u + 1024);
    Bytes expect(content.begin() + 2816, content.end());
    expect.resize(1024, 0xFF);
    EXPECT_EQ(Bytes(second.begin() + 4, second.end()), expect);
}

namespace {

// A line that from its first read delivers `pattern` over and over, up to 92 bytes a millisecond (921600
// baud), for `babble_ms`; then it is silent. Every read advances the clock by
// 1 ms (10 ms when silent). What is written is only counted.
class BabblingChannel final : public ByteChannel {
public:
    BabblingChannel(Bytes pattern, std::uint64_t babble_ms) : pattern_(std::move(pattern)), babble_ms_(babble_ms) {}
    bool is_open() const override { return true; }
    std::uint64_t now_ms() override { return clock_ms; }
    std::uint64_t clock_ms = 0;
    unsigned writes = 0;

protected:
    IoResult write_bytes(const std::uint8_t*, std::size_t) override {
        ++writes;
        return IoResult::written();
    }
    IoResult read_bytes(std::uint8_t* buffer, std::size_t size) override {
        if (clock_ms >= babble_ms_) {
            clock_ms += 10;
            return IoResult::data(0);
        }
        clock_ms += 1;
        const std::size_t n = std::min<std::size_t>(size, 92);
        for (std::size_t i = 0; i < n; ++i) buffer[i] = pattern_[next_++ % pattern_.size()];
        return IoResult::data(n);
    }

private:
    Bytes pattern_;
    std::uint64_t babble_ms_;
    std::size_t next_ = 0;
};

}  // namespace

// A device that keeps sending for 30 s, bytes that never make a frame (a
// board running its program at another speed) or frames meant for nobody,
// holds no exchange past its time limit: the time the same exchange takes on
// a silent line, and a second. Before the limit, 30 s of noise kept a 2000 ms
// exchange for 30 s (four receives of up to 8 s each).
TEST(Exchange, BabblingLineEndsTheExchangeWithinItsLimit) {
    const Bytes noise = {0x55, 0xA5, 0x0F, 0x40, 0x00, 0x13, 0x37, 0x00, 0xA5};  // with false starts
    const Bytes stranger = qz::device::encode_frame(0xA2, CMD_UPDATER_READY, 0, {});
    struct Case {
        const char* name;
        Bytes pattern;
        unsigned budget;
        int retries;
    };
    const Case cases[] = {
        {"noise, 2000 ms, 3 resends", noise, BUDGET_NORMAL, COMMAND_RETRIES},
        {"noise, 1000 ms, 4 resends", noise, BUDGET_SHORT, 4},
        {"other frames, 2000 ms, 3 resends", stranger, BUDGET_NORMAL, COMMAND_RETRIES},
        {"noise, reset wait", noise, BUDGET_NORMAL + LINE_LATENCY_ALLOWANCE_MS, 0},
    };
    for (const Case& c : cases) {
        BabblingChannel ch(c.pattern, 30000);
        StringConsole con;
        Received r = request_reply(ch, con, CMD_SET_FIRMWARE_VERSION, {}, c.budget, c.retries,
                                   reply_with(CMD_SET_FIRMWARE_VERSION));
        EXPECT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.status, ReceiveStatus::timeout) << c.name;
        EXPECT_LE(ch.clock_ms, exchange_time_limit_ms(c.budget, c.retries) + 10) << c.name;
        EXPECT_LT(ch.clock_ms, 10000u) << c.name;
    }
    EXPECT_EQ(exchange_time_limit_ms(BUDGET_NORMAL, COMMAND_RETRIES), 9000u);
}

// In the data phase, after a served request the device babbles: the phase
// ends as silent within the time of a silent wait and its three resends.
TEST(Exchange, BabblingLineEndsTheDataPhaseWithinItsLimit) {
    BabblingChannel ch({0x55, 0xA5, 0x0F, 0x40, 0x00, 0x13}, 120000);
    StringConsole con;
    Bytes request;
    qz::le::append_u32(request, 0);
    qz::le::append_u32(request, 1024);
    Received first;
    {
        qz::test::ScriptedChannel feed;
        feed.script.push_back(qz::device::encode_frame(0xA0, CMD_DATA, 0, request));
        first = frame_receive(feed, 100);
        ASSERT_TRUE(first.has_value());
    }
    const Bytes content = qz::test::pattern_bytes(5000);
    MemorySource src(content);
    std::uint16_t crc = 0;
    EXPECT_EQ(partition_transfer(ch, con, src, 5000, crc, std::move(first)), DataResult::silent);
    EXPECT_LE(ch.clock_ms, exchange_time_limit_ms(BUDGET_LONG, 3) + 10);
    EXPECT_GE(ch.writes, 3u);  // the answer was served
}
