#pragma once
// CRC-16/XMODEM: polynomial 0x1021, initial value 0, not reflected, no final XOR.
#include <cstddef>
#include <cstdint>
#include <span>

namespace qz {

// Continues `crc` over `data`; start with 0 for a fresh CRC.
std::uint16_t crc16_xmodem(std::span<const std::uint8_t> data, std::uint16_t crc = 0);

inline std::uint16_t crc16_xmodem(const void* data, std::size_t size, std::uint16_t crc = 0) {
    return crc16_xmodem(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size), crc);
}

}  // namespace qz
