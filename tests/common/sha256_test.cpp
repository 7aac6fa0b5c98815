// SHA-256 against digests printed by sha256sum, whole and fed in pieces that
// cross the 55/56/64-byte padding edges.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "common/sha256.h"

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::string hex(const std::array<std::uint8_t, 32>& digest) {
    std::string text;
    // Two hex digits and the terminating zero that snprintf writes.
    char two[3];
    for (std::uint8_t b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

}  // namespace

TEST(Sha256, KnownDigests) {
    // 119 is 64 + 55: the second block ends in 55 bytes, the longest tail that still leaves room
    // for the 0x80 byte and the 8-byte length.
    std::vector<std::uint8_t> counting(119);
    std::iota(counting.begin(), counting.end(), 0);
    const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
        {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {bytes_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the block it ends in.
        {bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {counting, "da18797ed7c3a777f0847f429724a2d8cd5138e6ed2895c3fa1a6d39d18f7ec6"},
        {std::vector<std::uint8_t>(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // Each input is hashed in one call and then again piecewise, so a fault in carrying bytes over
    // between updates shows even where the whole digest is right.
    for (const auto& [data, digest] : cases) {
        EXPECT_EQ(qz::sha256_hex(data), digest) << data.size() << " bytes";
        for (std::size_t piece : {1u, 7u, 55u, 56u, 63u, 64u, 65u}) {
            qz::Sha256 h;
            // The last piece is cut to what remains. For the empty input the loop doesn't run, so
            // finish is called without any update.
            for (std::size_t i = 0; i < data.size(); i += piece)
                h.update(std::span<const std::uint8_t>(data).subspan(i, std::min(piece, data.size() - i)));
            EXPECT_EQ(hex(h.finish()), digest) << data.size() << " bytes in pieces of " << piece;
        }
    }
}
