#include "crc16.h"

#include <array>

namespace qz {
namespace {

// kTables[0] is the classic byte table; kTables[k][i] is the CRC of byte i
// followed by k zero bytes, so eight bytes can be folded in at once.
constexpr std::array<std::array<std::uint16_t, 256>, 8> make_tables() {
    std::array<std::array<std::uint16_t, 256>, 8> t{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        t[0][i] = crc;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i)
            t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
    return t;
}

constexpr auto kTables = make_tables();

}  // namespace

std::uint16_t crc16_xmodem(std::span<const std::uint8_t> data, std::uint16_t crc) {
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    while (n >= 8) {
        crc = static_cast<std::uint16_t>(kTables[7][((crc >> 8) ^ p[0]) & 0xFF] ^ kTables[6][(crc ^ p[1]) & 0xFF] ^
                                         kTables[5][p[2]] ^ kTables[4][p[3]] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^
                                         kTables[1][p[6]] ^ kTables[0][p[7]]);
        p += 8;
        n -= 8;
    }
    while (n--) crc = static_cast<std::uint16_t>((crc << 8) ^ kTables[0][((crc >> 8) ^ *p++) & 0xFF]);
    return crc;
}

}  // namespace qz
