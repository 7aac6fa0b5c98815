/*
 * Checks the CRC-16 with polynomial 0x1021 against a bit-by-bit reference kept in the tests. The
 * first tests go through the public crc16_xmodem, with whole inputs and with a running CRC passed
 * from one call to the next. The later ones call each implementation behind it directly, so a
 * fault in one cannot hide behind the choice of another. Implementations that need special
 * instructions run only where the processor reports them.
 */
#include "common/crc16.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Bitwise reference of the same polynomial, to check the table against.
std::uint16_t crc_bitwise(const std::string& s) {
    std::uint16_t crc = 0;
    for (unsigned char c : s) {
        // The byte enters at the top of the register, so its highest bit is handled first.
        crc ^= static_cast<std::uint16_t>(c << 8);
        // One shift for each bit, with the polynomial xored in when a 1 leaves at the top: 0x8000
        // becomes 0x10000 ^ 0x1021 = 0x11021, which the cast cuts to 0x1021.
        for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

TEST(Crc16Xmodem, CheckValueAndEmptyInput) {
    // The published check value of CRC-16/XMODEM for these nine digits.
    EXPECT_EQ(qz::crc16_xmodem("123456789", 9), 0x31C3);
    EXPECT_EQ(qz::crc16_xmodem("", 0), 0x0000);
}

TEST(Crc16Xmodem, RunningCrcEqualsOnePass) {
    std::string text = "The quick brown fox jumps over the lazy dog";
    // Both ends are included: at cut 0 the first part is empty, at text.size() the second, and an
    // empty part must hand the running CRC on unchanged.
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
        // A linear congruential generator with a fixed start gives the same bytes on each run. The
        // byte is taken from bit 16 up because the low bits of such a generator repeat after short
        // periods.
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

namespace {

// Each implementation behind crc16_xmodem, checked on its own against the
// bitwise reference: random lengths (across the folding's 16- and 64-byte
// steps), every start alignment within a vector, and random running CRCs.
struct Implementation {
    const char* name;
    std::uint16_t (*crc)(std::span<const std::uint8_t>, std::uint16_t);
    // Must be checked before crc is called: without the instructions the call could not run.
    bool available;
};

// The same reference with a starting value, needed to check running CRCs. Both overloads must keep
// the same polynomial and bit order.
std::uint16_t crc_bitwise(const std::uint8_t* p, std::size_t n, std::uint16_t crc) {
    while (n--) {
        crc ^= static_cast<std::uint16_t>(*p++ << 8);
        for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

TEST(Crc16Xmodem, EveryImplementationMatchesReferenceOnRandomLengthsAndAlignments) {
    const Implementation implementations[] = {
        {"public entry", [](std::span<const std::uint8_t> d, std::uint16_t c) { return qz::crc16_xmodem(d, c); }, true},
        {"slicing-by-8", qz::crc16_detail::xmodem_slicing8, true},
        {"carry-less multiply", qz::crc16_detail::xmodem_clmul, qz::crc16_detail::clmul_supported()},
        {"512-bit carry-less multiply", qz::crc16_detail::xmodem_wide_clmul,
         qz::crc16_detail::wide_clmul_supported()},
    };
    std::mt19937 random(20261215);
    // Room for the longest piece at the last start: 15 + 65536 = 65551 bytes.
    std::vector<std::uint8_t> data(70000);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());

    // Many of these lie on or next to a multiple of 16 or 64, such as 63, 64 and 65, where a
    // folding loop takes one step more or leaves a tail.
    std::vector<std::size_t> lengths = {0,   1,   2,   15,  16,  17,  63,  64,   65,   127,  128,  129,  191,
                                        192, 255, 256, 257, 319, 320, 511, 512, 513, 1023, 4096, 4111, 65536};
    for (int i = 0; i < 200; ++i) lengths.push_back(random() % 3000);
    for (const auto& impl : implementations) {
        if (!impl.available) {
            // A message and not GTEST_SKIP, which would end the test before the remaining
            // implementations had their turn.
            std::printf("%s: not supported by this processor, not checked\n", impl.name);
            continue;
        }
        for (std::size_t len : lengths)
            for (std::size_t start : {0u, 1u, 3u, 7u, 8u, 13u, 15u}) {
                const std::uint16_t seed = static_cast<std::uint16_t>(random());
                const std::uint8_t* p = data.data() + start;
                ASSERT_EQ(impl.crc({p, len}, seed), crc_bitwise(p, len, seed))
                    << impl.name << " length " << len << " start " << start << " seed " << seed;
            }
    }
}

// Folding must hold up on the patterns most likely to cancel out: all zero,
// all ones, a single bit set anywhere in a long buffer.
TEST(Crc16Xmodem, FoldingMatchesReferenceOnSparseAndDenseBuffers) {
    if (!qz::crc16_detail::clmul_supported()) GTEST_SKIP() << "no carry-less multiply on this processor";
    const Implementation foldings[] = {
        {"carry-less multiply", qz::crc16_detail::xmodem_clmul, true},
        {"512-bit carry-less multiply", qz::crc16_detail::xmodem_wide_clmul,
         qz::crc16_detail::wide_clmul_supported()},
    };
    for (const auto& impl : foldings) {
        if (!impl.available) continue;
        for (std::uint8_t fill : {0x00, 0xFF}) {
            std::vector<std::uint8_t> data(1000, fill);
            EXPECT_EQ(impl.crc(data, 0), crc_bitwise(data.data(), data.size(), 0)) << impl.name << " " << int(fill);
            // From 0 an all-zero buffer gives 0 whatever its length, so bytes left out would go
            // unnoticed. From 0xFFFF the length does matter.
            EXPECT_EQ(impl.crc(data, 0xFFFF), crc_bitwise(data.data(), data.size(), 0xFFFF)) << impl.name;
        }
        std::vector<std::uint8_t> data(600, 0);
        // 7 and 8 have no common factor, so the steps reach every bit position within a byte: bit
        // 14, for example, is byte 1 with mask 0x80 >> 6 = 0x02.
        for (std::size_t bit = 0; bit < data.size() * 8; bit += 7) {
            data[bit / 8] = static_cast<std::uint8_t>(0x80 >> (bit % 8));
            ASSERT_EQ(impl.crc(data, 0), crc_bitwise(data.data(), data.size(), 0)) << impl.name << " bit " << bit;
            // Cleared again so that the next round has a single bit set.
            data[bit / 8] = 0;
        }
    }
}

}  // namespace
