// The --trace file's lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "flasher/protocol.h"
#include "flasher/trace.h"
#include "support/temp_dir.h"

using namespace qz::flash;
using qz::test::TempDir;

// Sends an event, frames and skipped bytes through two writers sharing one trace file, then reads
// the file back and checks its lines. The first writer has an empty prefix and cuts long payloads;
// the second prefixes its line and writes the payload whole. The first is flushed before the
// second writes, which fixes the order of the lines.
TEST(Trace, OneLinePerEventWithPayloadCut) {
    TempDir dir;
    std::string error;
    auto file = TraceFile::create((dir / "trace.txt").string(), error);
    ASSERT_TRUE(file) << error;
    std::vector<std::uint8_t> payload(100);
    // Every byte equals its index, so a line's end shows where it was cut: 3E 3F means 64 of the
    // 100 bytes were written, 62 63 means all of them.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
    {
        TraceWriter cut(*file, "", false);
        cut.event(0, "open /dev/ttyUSB0 at 115200 baud");
        cut.frame(12.5, Direction::sent, DecodedFrame{0xA0, CMD_SET_BAUDRATE, 1, std::span(payload).first(4), true});
        cut.frame(13.25, Direction::received, DecodedFrame{0xA2, CMD_DATA, 0, payload, false});
        cut.skipped(14, Direction::received, std::span(payload).first(3), 3);
        cut.flush();  // each writer hands its lines over in pieces
        TraceWriter whole(*file, "COM4  ", true);
        whole.frame(15, Direction::received, DecodedFrame{0xA2, CMD_DATA, 0, payload, true});
    }
    file->flush();
    const std::string text = qz::test::read_text(dir / "trace.txt");
    std::vector<std::string> lines;
    // Collects newline-terminated lines; text after the last newline would not be counted.
    for (std::size_t s = 0, e; (e = text.find('\n', s)) != std::string::npos; s = e + 1) lines.push_back(text.substr(s, e - s));
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_EQ(lines[0], "      0.000  -  open /dev/ttyUSB0 at 115200 baud");
    EXPECT_EQ(lines[1], "     12.500  >  A0/1  CMD_SET_BAUDRATE  len 4  crc ok  00 01 02 03");
    EXPECT_THAT(lines[2], ::testing::StartsWith("     13.250  <  A2/0  CMD_DATA  len 100  crc BAD  00 01 02"));
    EXPECT_THAT(lines[2], ::testing::EndsWith(" 3E 3F ... (100 bytes)"));
    EXPECT_EQ(lines[3], "     14.000  <  skipped 3 bytes  00 01 02");
    EXPECT_THAT(lines[4], ::testing::StartsWith("COM4       15.000  <  A2/0  CMD_DATA  len 100  crc ok  00 01"));
    EXPECT_THAT(lines[4], ::testing::EndsWith(" 62 63"));
}
