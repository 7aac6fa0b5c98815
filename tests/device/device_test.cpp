// The simulated device's own checks: its receiver, and the protocol errors it
// reports instead of silently accepting a faulty host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/crc16.h"
#include "common/le.h"
#include "device/device.h"
#include "device/frame_stream.h"
#include "device/protocol.h"
#include "flasher/agent.h"
#include "support/sample_flash.h"
#include "support/temp_dir.h"
#include "flasher/protocol.h"

using namespace qz::device;
using namespace qz::flash;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

TEST(DeviceFrameStream, FindsFramesInPiecesAndNoise) {
    Bytes a = encode_frame(0xA0, CMD_DATA, 0, Bytes(1028, 0x5A));  // longest host payload
    Bytes b = encode_frame(0xA1, CMD_HANDSHAKE, 0, {});
    Bytes bad = b;
    bad[7] ^= 1;
    Bytes wire{0x00, 0xA5, 0x0F};
    wire.insert(wire.end(), bad.begin(), bad.end());
    wire.insert(wire.end(), a.begin(), a.end());
    wire.insert(wire.end(), b.begin(), b.end());

    FrameStream s;
    std::vector<Frame> got;
    for (std::size_t i = 0; i < wire.size(); i += 100) {
        s.feed(std::span<const std::uint8_t>(wire).subspan(i, std::min<std::size_t>(100, wire.size() - i)));
        while (auto f = s.next()) got.push_back(*f);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].cmd, CMD_DATA);
    EXPECT_EQ(got[0].payload.size(), 1028u);
    EXPECT_EQ(got[1].cmd, CMD_HANDSHAKE);
    EXPECT_EQ(s.bad_frames(), 1u);
}

namespace {

Frame frame(std::uint8_t type, std::uint8_t cmd, std::uint8_t flag, Bytes payload = {}) {
    return Frame{type, cmd, flag, std::move(payload)};
}

Bytes range(std::uint32_t address, std::uint32_t size, std::uint16_t crc) {
    Bytes p;
    qz::le::append_u32(p, address);
    qz::le::append_u32(p, size);
    qz::le::append_u16(p, crc);
    return p;
}

}  // namespace

TEST(Device, ReportsWhatAHostGetsWrong) {
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        const char* error;
    };
    const Case cases[] = {
        {"wrong flag", {frame(0xA0, CMD_DEVICE_READY, 0)}, "CMD_DEVICE_READY with type 0xA0 flag 0"},
        {"unknown command", {frame(0xA0, 0x42, 0)}, "unknown command 0x42"},
        {"agent command to the boot code", {frame(0xA0, CMD_PARTITION_INFO, 1)}, "sent to the boot code"},
        {"agent at the wrong address", {frame(0xA0, CMD_REFRESH, 0, range(0x20000000, 0x5000, 0))}, "for SRAM at 0x20000000"},
        {"data without a request", {frame(0xA2, CMD_DATA, 0, Bytes(8, 0))}, "without a pending request"},
        {"wrong speed", {frame(0xA0, CMD_SET_BAUDRATE, 1, {0x00, 0xC2, 0x01, 0x00})}, "unsupported speed"},
        {"answer for another offset",
         {frame(0xA0, CMD_REFRESH, 0, range(AGENT_LOAD_ADDRESS, 0x1000, 0)), frame(0xA2, CMD_DATA, 0, [] {
              Bytes p(4 + 1024, 0);
              qz::le::put_u32(p.data(), 1024);
              return p;
          }())},
         "answer for offset 0x400"},
        {"verify before data",
         {frame(0xA0, CMD_REFRESH, 0, range(AGENT_LOAD_ADDRESS, 0x1000, 0)), frame(0xA0, CMD_VERIFY_SRAM, 0)},
         "before the data phase ended"},
    };
    for (const Case& c : cases) {
        Device d(qz::test::sample_flash(), {});
        for (const Frame& f : c.frames) d.handle(f);
        ASSERT_FALSE(d.errors().empty()) << c.name;
        EXPECT_THAT(d.errors().back(), HasSubstr(c.error)) << c.name;
    }
}

TEST(Device, AgentLoadAddressMustMatch) {
    // An agent whose own load address field disagrees with where it was loaded.
    Device d(qz::test::sample_flash(), {});
    Bytes agent(0x1000, 0);
    qz::le::put_u32(agent.data() + qz::device::AGENT_LOAD_ADDRESS_OFFSET, 0x12345678);
    d.handle(frame(0xA0, CMD_REFRESH, 0, range(AGENT_LOAD_ADDRESS, 0x1000, qz::crc16_xmodem(agent))));
    for (std::uint32_t off = 0; off < 0x1000; off += 1024) {
        Bytes p;
        qz::le::append_u32(p, off);
        p.insert(p.end(), agent.begin() + off, agent.begin() + off + 1024);
        d.handle(frame(0xA2, CMD_DATA, 0, p));
    }
    d.handle(frame(0xA0, CMD_VERIFY_SRAM, 0));
    ASSERT_FALSE(d.errors().empty());
    EXPECT_THAT(d.errors().back(), HasSubstr("load address"));
}


TEST(DeviceProtocol, SameVocabularyAsTheFlasher) {
    // Each side keeps its own table; a row wrong on one side shows here.
    ASSERT_EQ(std::size(qz::device::HOST_COMMANDS), std::size(COMMAND_TABLE));
    for (const CommandInfo& host : COMMAND_TABLE) {
        std::optional<qz::device::HostCommand> dev = qz::device::host_command(host.cmd);
        ASSERT_TRUE(dev.has_value()) << host.name;
        EXPECT_STREQ(dev->name, host.name);
        EXPECT_EQ(dev->type, host.type) << host.name;
        EXPECT_EQ(dev->flag, host.flag) << host.name;
    }
    using namespace qz::device;
    EXPECT_EQ(PROGRESS_TEXT, CMD_PROGRESS_TEXT);
    EXPECT_EQ(DATA_DONE, CMD_DATA_DONE);
    EXPECT_EQ(TYPE_REPLY, FRAME_TYPE_REPLY);
    EXPECT_EQ(LINE_SLOW, BAUD_BOOT);
    EXPECT_EQ(LINE_FAST, BAUD_FAST);
    EXPECT_EQ(FORMAT_VERSION, FIRMWARE_FORMAT_VERSION);
    EXPECT_EQ(ERASE_BLOCK, ERASE_UNIT);
    EXPECT_EQ(MAX_DATA_PIECE, FRAME_MAX_PAYLOAD);
    EXPECT_EQ(MAX_HOST_PAYLOAD, FRAME_MAX_SENT_PAYLOAD);
    EXPECT_EQ(qz::device::AGENT_LOAD_ADDRESS_OFFSET, qz::flash::AGENT_LOAD_ADDRESS_OFFSET);
}

namespace {

// The frames in a device's output.
std::vector<Frame> frames_of(const Output& out) {
    FrameStream s(1024);
    s.feed(out.bytes);
    std::vector<Frame> got;
    while (auto f = s.next()) got.push_back(*f);
    return got;
}

// The data requests (offset) in a device's output.
std::vector<std::uint32_t> requests_in(const Output& out) {
    std::vector<std::uint32_t> offsets;
    for (const Frame& f : frames_of(out))
        if (f.cmd == CMD_DATA) offsets.push_back(qz::le::get_u32(f.payload.data()));
    return offsets;
}

Frame answer(const Bytes& content, std::uint32_t offset) {
    Bytes p;
    qz::le::append_u32(p, offset);
    p.insert(p.end(), content.begin() + offset, content.begin() + offset + 1024);
    return frame(0xA2, CMD_DATA, 0, p);
}

DeviceOptions with_recovery(AgentRecovery r) {
    DeviceOptions o;
    o.recovery = r;
    return o;
}

}  // namespace

TEST(DeviceRecovery, ReAskingAgentAsksAgainOnlyWhereAnAnswerWentMissing) {
    const Bytes agent = qz::test::pattern_bytes(0x2000, 9);
    for (AgentRecovery r : {AgentRecovery::none, AgentRecovery::re_ask}) {
        const bool re_ask = r == AgentRecovery::re_ask;
        Device d(qz::test::sample_flash(), with_recovery(r));
        EXPECT_EQ(requests_in(d.handle(frame(0xA0, CMD_REFRESH, 0, range(AGENT_LOAD_ADDRESS, 0x2000, 0)))),
                  std::vector<std::uint32_t>{0});
        // A damaged answer, or silence: the re-asking agent asks for offset 0 again.
        EXPECT_EQ(requests_in(d.damaged()), re_ask ? std::vector<std::uint32_t>{0} : std::vector<std::uint32_t>{});
        EXPECT_EQ(requests_in(d.silence()), re_ask ? std::vector<std::uint32_t>{0} : std::vector<std::uint32_t>{});
        // Asked three times, the piece comes three times: taken once, and the
        // copies ask for nothing (the next request is already out).
        EXPECT_EQ(requests_in(d.handle(answer(agent, 0))), std::vector<std::uint32_t>{1024});
        if (re_ask) {
            EXPECT_TRUE(requests_in(d.handle(answer(agent, 0))).empty());
            EXPECT_TRUE(requests_in(d.handle(answer(agent, 0))).empty());
        }
        // Piece 1024 asked once; its answer resent by the host (it missed the
        // next request): the re-asking agent asks for 2048 again.
        EXPECT_EQ(requests_in(d.handle(answer(agent, 1024))), std::vector<std::uint32_t>{2048});
        EXPECT_EQ(requests_in(d.handle(answer(agent, 1024))),
                  re_ask ? std::vector<std::uint32_t>{2048} : std::vector<std::uint32_t>{});
        EXPECT_TRUE(d.errors().empty()) << "a resend is no fault of the host's: " << d.errors().front();
        // An answer for a piece never asked for is a host fault either way.
        EXPECT_EQ(requests_in(d.handle(answer(agent, 4096))),
                  re_ask ? std::vector<std::uint32_t>{2048} : std::vector<std::uint32_t>{});
        EXPECT_EQ(d.errors().size(), 1u);
        // The end of the data phase went missing: the host resends the last
        // piece, and the re-asking agent says it is done again.
        for (std::uint32_t off = 2048; off < 0x2000; off += 1024) d.handle(answer(agent, off));
        EXPECT_FALSE(d.awaiting_answer());
        const std::vector<Frame> again = frames_of(d.handle(answer(agent, 0x1C00)));
        ASSERT_EQ(again.size(), re_ask ? 1u : 0u);
        if (re_ask) {
            EXPECT_EQ(again[0].cmd, CMD_DATA_DONE);
        }
        EXPECT_EQ(d.errors().size(), 1u);
    }
}

TEST(DeviceRecovery, VerificationCatchesTheCarelessAgentsWrongPiece) {
    // An agent that takes any answer where it asked writes the host's resend
    // of piece 0 as piece 1024; the host's running CRC (each piece counted
    // once) no longer matches the flash, and the verification fails.
    DeviceOptions o;
    o.careless_agent = true;
    Device d(qz::test::sample_flash(), o);
    const Bytes code = qz::test::pattern_bytes(0x1000, 4);
    d.handle(frame(0xA0, CMD_REFRESH, 0, range(AGENT_LOAD_ADDRESS, 0x1000, qz::crc16_xmodem(code))));
    d.handle(answer(code, 0));
    d.handle(answer(code, 0));  // the resend, taken as the next piece
    d.handle(answer(code, 2048));
    d.handle(answer(code, 3072));
    const std::vector<Frame> verdict = frames_of(d.handle(frame(0xA0, CMD_VERIFY_SRAM, 0)));
    ASSERT_EQ(verdict.size(), 1u);
    EXPECT_EQ(verdict[0].payload, Bytes{0});
    EXPECT_FALSE(d.agent_running());
}

TEST(DeviceFlashTiming, EraseAndProgramTakeARealFlashsTime) {
    for (FlashTiming timing : {FlashTiming::instant, FlashTiming::real}) {
        DeviceOptions o;
        o.flash_timing = timing;
        Device d(qz::test::sample_flash(), o);
        // Reach the agent the short way: load a valid agent into SRAM.
        Bytes agent(0x1000, 0);
        qz::le::put_u32(agent.data() + qz::device::AGENT_LOAD_ADDRESS_OFFSET, AGENT_LOAD_ADDRESS);
        d.handle(frame(0xA0, CMD_REFRESH, 0, range(AGENT_LOAD_ADDRESS, 0x1000, qz::crc16_xmodem(agent))));
        for (std::uint32_t off = 0; off < 0x1000; off += 1024) d.handle(answer(agent, off));
        d.handle(frame(0xA0, CMD_VERIFY_SRAM, 0));
        ASSERT_TRUE(d.agent_running());

        d.handle(frame(0xA0, CMD_REFRESH, 0, range(0x10000, 0x40000, 0)));
        Bytes erase;
        for (std::uint32_t v : {0x10000u, 0x40000u, 4096u}) qz::le::append_u32(erase, v);
        const Output erased = d.handle(frame(0xA0, CMD_ERASE, 0, erase));
        std::chrono::microseconds total{0};
        for (const Pause& p : erased.pauses) total += p.length;
        const std::vector<Frame> sent = frames_of(erased);
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(sent.front().cmd, CMD_ERASE) << "the erase answer goes out at once";
        EXPECT_EQ(sent.back().cmd, CMD_DATA);
        const Bytes code = qz::test::pattern_bytes(0x40000, 2);
        const Output programmed = d.handle(answer(code, 0));
        if (timing == FlashTiming::instant) {
            EXPECT_TRUE(erased.pauses.empty());
            EXPECT_TRUE(programmed.pauses.empty());
            continue;
        }
        EXPECT_EQ(total, ERASE_TIME * 64);  // 64 blocks of 4 KiB
        EXPECT_GT(erased.pauses.front().at, 0u);
        // Progress now and then, so that no wait of the host's runs out while it erases.
        for (std::size_t i = 1; i < erased.pauses.size(); ++i)
            EXPECT_LE(erased.pauses[i].length, std::chrono::milliseconds(1000));
        EXPECT_GE(sent.size(), erased.pauses.size() + 2);
        ASSERT_EQ(programmed.pauses.size(), 1u);
        EXPECT_EQ(programmed.pauses[0].at, 0u);
        EXPECT_EQ(programmed.pauses[0].length, PAGE_PROGRAM_TIME * 4);
    }
}
