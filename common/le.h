/*
 * Converts 16-, 32- and 64-bit unsigned integers to and from bytes, lowest byte first, by
 * shifting, so the result doesn't depend on the host's byte order or the buffer's alignment. The
 * get and put forms work through a bare pointer and check no length: the caller must supply 2, 4
 * or 8 accessible bytes. The append forms grow a vector instead.
 */
#pragma once
// Little-endian reading and writing of fixed-width integers on byte buffers.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qz::le {

inline std::uint16_t get_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get_u32(const std::uint8_t* p) {
    // Each byte is widened before its shift: a bare byte promotes to signed int, and p[3] << 24
    // would reach the sign bit from 0x80 up.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t get_u64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(get_u32(p)) | (static_cast<std::uint64_t>(get_u32(p + 4)) << 32);
}

inline void put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_u32(std::uint8_t* p, std::uint32_t v) {
    // The cast keeps the low 8 bits of each shifted value: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_u64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Appending forms, for building a buffer front to back.
inline void append_u8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }
inline void append_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void append_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace qz::le
