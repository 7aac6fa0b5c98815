// The frame decoder that watches the line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "flasher/frame.h"
#include "flasher/line_monitor.h"
#include "flasher/protocol.h"
#include "flasher/trace.h"

using namespace qz::flash;

namespace {

struct Recorder final : FrameDecoder::Sink {
    std::vector<std::string> events;
    void frame(const DecodedFrame& f) override {
        events.push_back(command_name(f.cmd) + (f.good ? " ok " : " BAD ") + std::to_string(f.payload.size()));
    }
    void skipped(std::span<const std::uint8_t> shown, std::size_t count) override {
        events.push_back("skipped " + std::to_string(count) + ": " + hex_bytes(shown, 8, count));
    }
};

std::vector<std::uint8_t> wire(std::uint8_t type, std::uint8_t cmd, std::uint8_t flag, std::vector<std::uint8_t> payload) {
    frame_t f = frame_build(type, cmd, flag, payload.data(), static_cast<std::uint16_t>(payload.size()));
    return frame_encode(f);
}

}  // namespace

TEST(FrameDecoder, FramesNoiseAndBadFramesInAnyPieces) {
    // The simulator's noise burst (a false start swallowing the real frame's
    // start), a copy with a broken CRC, then the frame; then a long data frame.
    std::vector<std::uint8_t> bytes = {0x11, 0xA5, 0x22, 0xA5, 0x0F, 0x03, 0x00};
    std::vector<std::uint8_t> good = wire(0xA2, 0x83, 0, {});
    std::vector<std::uint8_t> broken = good;
    broken[7] ^= 0x5A;
    bytes.insert(bytes.end(), broken.begin(), broken.end());
    bytes.insert(bytes.end(), good.begin(), good.end());
    std::vector<std::uint8_t> data = wire(0xA2, 0x08, 0, std::vector<std::uint8_t>(1028, 0x33));
    bytes.insert(bytes.end(), data.begin(), data.end());

    for (std::size_t piece : {std::size_t{1}, std::size_t{4}, std::size_t{7}, bytes.size()}) {
        FrameDecoder decoder(1028);
        Recorder r;
        for (std::size_t i = 0; i < bytes.size(); i += piece)
            decoder.feed(std::span<const std::uint8_t>(bytes).subspan(i, std::min(piece, bytes.size() - i)), r);
        EXPECT_EQ(r.events, (std::vector<std::string>{
                                "skipped 3: 11 A5 22",
                                "0x0F BAD 3",  // the false start: its end byte is wrong
                                "CMD_HANDSHAKE BAD 0",
                                "CMD_HANDSHAKE ok 0",
                                "CMD_DATA ok 1028",
                            }))
            << "pieces of " << piece;
        EXPECT_EQ(decoder.held(), 0u);
    }
    // A false start claiming more than follows hides the frame behind it
    // until the line is quiet, as for the receiver.
    {
        FrameDecoder decoder(1024);
        Recorder r;
        std::vector<std::uint8_t> hidden = {0x42, 0xA5, 0x0F, 0x00, 0x04};
        hidden.insert(hidden.end(), good.begin(), good.end());
        decoder.feed(hidden, r);
        EXPECT_TRUE(r.events.empty());
        decoder.quiet(r);
        EXPECT_EQ(r.events, (std::vector<std::string>{"skipped 5: 42 A5 0F 00 04", "CMD_HANDSHAKE ok 0"}));
        EXPECT_EQ(decoder.held(), 0u);
    }
    // What a receive gave up on is reported when it is dropped.
    FrameDecoder decoder(1024);
    Recorder r;
    decoder.feed(std::vector<std::uint8_t>{0xA5, 0x0F, 0x20, 0x00, 0x01}, r);
    EXPECT_TRUE(r.events.empty());
    decoder.drop(r);
    EXPECT_EQ(r.events, std::vector<std::string>{"skipped 5: A5 0F 20 00 01"});
}
