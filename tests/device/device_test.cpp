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
