#include <cstdio>
#include <cstring>

#include "toolkit/inspect/decoder.h"

namespace qz::inspect {

Mismatch count_not(std::span<const std::uint8_t> bytes, std::uint8_t value) {
    Mismatch m;
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    const std::uint64_t pattern = 0x0101010101010101ull * value;
    std::size_t i = 0;
    auto note = [&](std::size_t at) {
        if (m.count++ == 0) m.first = at;
    };
    // Whole words first: almost all of a fill compares equal eight bytes at a time.
    for (; i + 32 <= n; i += 32) {
        std::uint64_t w[4];
        std::memcpy(w, p + i, sizeof w);
        if (((w[0] ^ pattern) | (w[1] ^ pattern) | (w[2] ^ pattern) | (w[3] ^ pattern)) == 0) continue;
        for (std::size_t k = 0; k < 32; ++k)
            if (p[i + k] != value) note(i + k);
    }
    for (; i < n; ++i)
        if (p[i] != value) note(i);
    return m;
}

std::string hex_bytes(std::span<const std::uint8_t> bytes, std::size_t n) {
    std::string out;
    const std::size_t shown = bytes.size() < n ? bytes.size() : n;
    for (std::size_t i = 0; i < shown; ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        if (i) out += ' ';
        out += buf;
    }
    if (bytes.size() > shown) out += " ...";
    return out;
}

}  // namespace qz::inspect

namespace qz::inspect {

void Reader::need(std::uint64_t offset, std::uint64_t n, const char* what) const {
    if (has(offset, n)) return;
    throw OutOfBounds(std::string(what) + " (" + std::to_string(n) + " bytes at offset " + std::to_string(offset) +
                      ") lies outside the file of " + std::to_string(bytes_.size()) + " bytes");
}

}  // namespace qz::inspect
