#include "common/crc16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Bitwise reference of the same polynomial, to check the table against.
std::uint16_t crc_bitwise(const std::string& s) {
    std::uint16_t crc = 0;
    for (unsigned char c : s) {
        crc ^= static_cast<std::uint16_t>(c << 8);
        for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

TEST(Crc16Xmodem, CheckValueAndEmptyInput) {
    EXPECT_EQ(qz::crc16_xmodem("123456789", 9), 0x31C3);
    EXPECT_EQ(qz::crc16_xmodem("", 0), 0x0000);
}

TEST(Crc16Xmodem, RunningCrcEqualsOnePass) {
    std::string text = "The quick brown fox jumps over the lazy dog";
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        std::uint16_t first = qz::crc16_xmodem(text.data(), cut);
        EXPECT_EQ(qz::crc16_xmodem(text.data() + cut, text.size() - cut, first), crc_bitwise(text)) << cut;
    }
}

TEST(Crc16Xmodem, MatchesBitwiseReferenceOnEveryByte) {
    for (int b = 0; b < 256; ++b) {
        std::string s(1, static_cast<char>(b));
        s += "\xff\x00\x10";
        EXPECT_EQ(qz::crc16_xmodem(s.data(), s.size()), crc_bitwise(s)) << b;
    }
}

}  // namespace

namespace {

TEST(Crc16Xmodem, LongInputsAtEveryAlignmentMatchReference) {
    std::string data;
    std::uint32_t x = 12345;
    for (int i = 0; i < 1000; ++i) {
        x = x * 1103515245u + 12345u;
        data += static_cast<char>(x >> 16);
    }
    for (std::size_t start = 0; start < 9; ++start)
        for (std::size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 500u, 991u}) {
            std::string piece = data.substr(start, len);
            EXPECT_EQ(qz::crc16_xmodem(piece.data(), piece.size()), crc_bitwise(piece)) << start << "/" << len;
        }
}

}  // namespace
