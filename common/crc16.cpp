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

// The multipliers that move an accumulator `bits` further down the message,
// worked out while compiling.
template <unsigned bits>
__attribute__((target("pclmul,ssse3"))) inline __m128i fold_constants_128() {
    constexpr auto high = static_cast<long long>(x_power_mod(bits + 64));
    constexpr auto low = static_cast<long long>(x_power_mod(bits));
    return _mm_set_epi64x(high, low);
}
// Loads 16 bytes in polynomial order: byte 0 on top.
__attribute__((target("pclmul,ssse3"))) inline __m128i load(const std::uint8_t* at, __m128i reverse) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), reverse);
}

// The end of either folding: what is left in 16-byte steps, then the table
// finishes the accumulator (the CRC of a 16-byte value A is A x^16 mod P,
// exactly what is wanted) and the last few bytes.
__attribute__((target("pclmul,ssse3"))) std::uint16_t finish_fold(__m128i acc, const std::uint8_t* p,
                                                                    std::size_t n) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i k128 = fold_constants_128<128>();
    for (; n >= 16; p += 16, n -= 16) acc = _mm_xor_si128(fold(acc, k128), load(p, reverse));
    alignas(16) std::uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), _mm_shuffle_epi8(acc, reverse));
    const std::uint16_t crc = crc16_detail::xmodem_slicing8(last, 0);
    return crc16_detail::xmodem_slicing8(std::span<const std::uint8_t>(p, n), crc);
}

__attribute__((target("pclmul,ssse3"))) std::uint16_t clmul_fold(const std::uint8_t* p, std::size_t n,
                                                                   std::uint16_t crc) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i k512 = fold_constants_128<512>();
    const __m128i k128 = fold_constants_128<128>();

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
    return finish_fold(acc, p, n);
}

// The same folding on 512-bit registers: each holds four 16-byte blocks, and
// four registers take 256 bytes a step. The blocks of one register are
// folded into one at the end, in message order, by the 128-bit fold above.
#define QZ_CRC16_WIDE_TARGET __attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul,ssse3")))
QZ_CRC16_WIDE_TARGET inline __m512i fold_wide(__m512i acc, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(acc, k, 0x00), _mm512_clmulepi64_epi128(acc, k, 0x11));
}
QZ_CRC16_WIDE_TARGET inline __m512i load_wide(const std::uint8_t* at, __m512i reverse) {
    return _mm512_shuffle_epi8(_mm512_loadu_si512(at), reverse);
}
template <unsigned bits>
QZ_CRC16_WIDE_TARGET inline __m512i fold_constants() {
    constexpr auto high = static_cast<long long>(x_power_mod(bits + 64));
    constexpr auto low = static_cast<long long>(x_power_mod(bits));
    return _mm512_set4_epi64(high, low, high, low);
}
// The 16-byte block `i` (0 to 3, in message order) of a register.
QZ_CRC16_WIDE_TARGET inline __m128i block_of(__m512i acc, int i) {
    switch (i) {
        case 0: return _mm512_maskz_extracti32x4_epi32(0xF, acc, 0);
        case 1: return _mm512_maskz_extracti32x4_epi32(0xF, acc, 1);
        case 2: return _mm512_maskz_extracti32x4_epi32(0xF, acc, 2);
        default: return _mm512_maskz_extracti32x4_epi32(0xF, acc, 3);
    }
}
// At least 256 bytes.
QZ_CRC16_WIDE_TARGET std::uint16_t wide_fold(const std::uint8_t* p, std::size_t n, std::uint16_t crc) {
    const __m512i reverse = _mm512_set4_epi32(0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F);
    const __m512i k2048 = fold_constants<2048>();
    const __m512i k512 = fold_constants<512>();
    const __m128i k128 = fold_constants_128<128>();
    __m512i a0 = _mm512_xor_si512(
        load_wide(p, reverse), _mm512_set_epi64(0, 0, 0, 0, 0, 0, static_cast<long long>(std::uint64_t{crc} << 48), 0));
    __m512i a1 = load_wide(p + 64, reverse);
    __m512i a2 = load_wide(p + 128, reverse);
    __m512i a3 = load_wide(p + 192, reverse);
    p += 256;
    n -= 256;
    for (; n >= 256; p += 256, n -= 256) {
        a0 = _mm512_xor_si512(fold_wide(a0, k2048), load_wide(p, reverse));
        a1 = _mm512_xor_si512(fold_wide(a1, k2048), load_wide(p + 64, reverse));
        a2 = _mm512_xor_si512(fold_wide(a2, k2048), load_wide(p + 128, reverse));
        a3 = _mm512_xor_si512(fold_wide(a3, k2048), load_wide(p + 192, reverse));
    }
    __m512i acc = _mm512_xor_si512(fold_wide(a0, k512), a1);
    acc = _mm512_xor_si512(fold_wide(acc, k512), a2);
    acc = _mm512_xor_si512(fold_wide(acc, k512), a3);
    for (; n >= 64; p += 64, n -= 64) acc = _mm512_xor_si512(fold_wide(acc, k512), load_wide(p, reverse));
    __m128i last = block_of(acc, 0);
    for (int i = 1; i < 4; ++i) last = _mm_xor_si128(fold(last, k128), block_of(acc, i));
    return finish_fold(last, p, n);
}

bool detect_clmul() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    return (ecx & bit_PCLMUL) && (ecx & bit_SSSE3);
}

const bool kHaveClmul = detect_clmul();

// 512-bit carry-less multiply and byte shuffles, and a system that keeps the
// 512-bit registers across task switches.
bool detect_wide() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!kHaveClmul || !__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE)) return false;
    unsigned xcr0 = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    if ((xcr0 & 0xE6) != 0xE6) return false;  // SSE, AVX, opmask and both halves of the 512-bit state
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & bit_AVX512F) && (ebx & bit_AVX512BW) && (ecx & bit_VPCLMULQDQ);
}
const bool kHaveWide = detect_wide();

#endif

// Below this the table is as quick as setting up the folding.
constexpr std::size_t kFoldFrom = 128;
constexpr std::size_t kWideFrom = 512;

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

bool wide_clmul_supported() {
#ifdef QZ_CRC16_CLMUL
    return kHaveWide;
#else
    return false;
#endif
}

std::uint16_t xmodem_wide_clmul(std::span<const std::uint8_t> data, std::uint16_t crc) {
#ifdef QZ_CRC16_CLMUL
    if (data.size() >= 256) return wide_fold(data.data(), data.size(), crc);
#endif
    return xmodem_clmul(data, crc);
}

}  // namespace crc16_detail

std::uint16_t crc16_xmodem(std::span<const std::uint8_t> data, std::uint16_t crc) {
#ifdef QZ_CRC16_CLMUL
    if (data.size() >= kWideFrom && kHaveWide) return wide_fold(data.data(), data.size(), crc);
    if (data.size() >= kFoldFrom && kHaveClmul) return clmul_fold(data.data(), data.size(), crc);
#endif
    return crc16_detail::xmodem_slicing8(data, crc);
}

}  // namespace qz
