#pragma once
// CRC-16/XMODEM: polynomial 0x1021, initial value 0, not reflected, no final XOR.
#include <cstddef>
#include <cstdint>
#include <span>

namespace qz {

// Continues `crc` over `data`; start with 0 for a fresh CRC. Runs at close to
// memory speed: carry-less-multiply folding where the processor has it (on
// 512-bit registers where it has those), eight bytes per table step elsewhere.
std::uint16_t crc16_xmodem(std::span<const std::uint8_t> data, std::uint16_t crc = 0);

inline std::uint16_t crc16_xmodem(const void* data, std::size_t size, std::uint16_t crc = 0) {
    return crc16_xmodem(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size), crc);
}

// The implementations crc16_xmodem chooses from, open to tests so that each
// can be checked on its own whatever the processor running them.
namespace crc16_detail {

// Eight bytes per step through eight 256-entry tables.
std::uint16_t xmodem_slicing8(std::span<const std::uint8_t> data, std::uint16_t crc);

// True if this processor has carry-less multiply and byte shuffles.
bool clmul_supported();

// 64 bytes per step by carry-less-multiply folding; call only when
// clmul_supported(). Any length.
std::uint16_t xmodem_clmul(std::span<const std::uint8_t> data, std::uint16_t crc);

// True if it also has them on 512-bit registers (and the system keeps those).
bool wide_clmul_supported();

// 256 bytes per step by the same folding on 512-bit registers; call only
// when wide_clmul_supported(). Any length.
std::uint16_t xmodem_wide_clmul(std::span<const std::uint8_t> data, std::uint16_t crc);

}  // namespace crc16_detail
}  // namespace qz
