#include "crc16.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#define QZ_CRC16_CLMUL 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace qz {
namespace {

constexpr std::uint16_t kPoly = 0x1021;

// kTables[0] is the classic byte table; kTables[k][i] is the CRC of byte i
// followed by k zero bytes, so eight bytes can be folded in at once.
constexpr std::array<std::array<std::uint16_t, 256>, 8> make_tables() {
    std::array<std::array<std::uint16_t, 256>, 8> t{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ kPoly : crc << 1);
        t[0][i] = crc;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i)
            t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
    return t;
}

constexpr auto kTables = make_tables();

#ifdef QZ_CRC16_CLMUL

// x^n modulo the polynomial (the x^16 term implied), as the 16 low bits.
constexpr std::uint64_t x_power_mod(unsigned n) {
    std::uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000) r ^= 0x10000u | kPoly;
    }
    return r;
}

// The message is read as one polynomial, first byte's top bit highest. A
// 128-bit accumulator A = H x^64 + L stands for everything read so far modulo
// the polynomial; moving it d bits further down the message multiplies it by
// x^d, which is H (x^(d+64) mod P) + L (x^d mod P): two carry-less products
// of at most 79 bits, so the accumulator never grows past 128 bits. Four
// accumulators 64 bytes apart keep the multiplier busy; they are folded into
// one at the end, and the table finishes the last 16 bytes and the tail
// (the CRC of a 16-byte value A is A x^16 mod P, exactly what is wanted).
__attribute__((target("pclmul,ssse3"))) inline __m128i fold(__m128i acc, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11));
}

// Loads 16 bytes in polynomial order: byte 0 on top.
__attribute__((target("pclmul,ssse3"))) inline __m128i load(const std::uint8_t* at, __m128i reverse) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), reverse);
}

__attribute__((target("pclmul,ssse3"))) std::uint16_t clmul_fold(const std::uint8_t* p, std::size_t n,
                                                                   std::uint16_t crc) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i k512 =
        _mm_set_epi64x(static_cast<long long>(x_power_mod(512 + 64)), static_cast<long long>(x_power_mod(512)));
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(x_power_mod(128 + 64)), static_cast<long long>(x_power_mod(128)));

    // A running CRC enters as an XOR over the first two message bytes.
    __m128i a0 = _mm_xor_si128(load(p, reverse), _mm_set_epi64x(static_cast<long long>(std::uint64_t{crc} << 48), 0));
    __m128i a1 = load(p + 16, reverse);
    __m128i a2 = load(p + 32, reverse);
    __m128i a3 = load(p + 48, reverse);
    p += 64;
    n -= 64;
    for (; n >= 64; p += 64, n -= 64) {
        a0 = _mm_xor_si128(fold(a0, k512), load(p, reverse));
        a1 = _mm_xor_si128(fold(a1, k512), load(p + 16, reverse));
        a2 = _mm_xor_si128(fold(a2, k512), load(p + 32, reverse));
        a3 = _mm_xor_si128(fold(a3, k512), load(p + 48, reverse));
    }
    __m128i acc = _mm_xor_si128(fold(a0, k128), a1);
    acc = _mm_xor_si128(fold(acc, k128), a2);
    acc = _mm_xor_si128(fold(acc, k128), a3);
    for (; n >= 16; p += 16, n -= 16) acc = _mm_xor_si128(fold(acc, k128), load(p, reverse));

    alignas(16) std::uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), _mm_shuffle_epi8(acc, reverse));
    crc = crc16_detail::xmodem_slicing8(last, 0);
    return crc16_detail::xmodem_slicing8(std::span<const std::uint8_t>(p, n), crc);
}

bool detect_clmul() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    return (ecx & bit_PCLMUL) && (ecx & bit_SSSE3);
}

const bool kHaveClmul = detect_clmul();

#endif

// Below this the table is as quick as setting up the folding.
constexpr std::size_t kFoldFrom = 128;

}  // namespace

namespace crc16_detail {

std::uint16_t xmodem_slicing8(std::span<const std::uint8_t> data, std::uint16_t crc) {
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

bool clmul_supported() {
#ifdef QZ_CRC16_CLMUL
    return kHaveClmul;
#else
    return false;
#endif
}

std::uint16_t xmodem_clmul(std::span<const std::uint8_t> data, std::uint16_t crc) {
#ifdef QZ_CRC16_CLMUL
    if (data.size() >= 64) return clmul_fold(data.data(), data.size(), crc);
#endif
    return xmodem_slicing8(data, crc);
}

}  // namespace crc16_detail

std::uint16_t crc16_xmodem(std::span<const std::uint8_t> data, std::uint16_t crc) {
#ifdef QZ_CRC16_CLMUL
    if (data.size() >= kFoldFrom && kHaveClmul) return clmul_fold(data.data(), data.size(), crc);
#endif
    return crc16_detail::xmodem_slicing8(data, crc);
}

}  // namespace qz
