#pragma once
// SHA-256 (FIPS 180-4) over bytes, fed in pieces of any size.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qz {

class Sha256 {
public:
    Sha256();
    void update(std::span<const std::uint8_t> data);
    // The digest of everything fed; the object is spent afterwards.
    std::array<std::uint8_t, 32> finish();

private:
    void block(const std::uint8_t* p);
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pending_size_ = 0;
    std::uint64_t total_ = 0;
};

// The digest of `data` as 64 lower-case hex digits, as sha256sum prints it.
std::string sha256_hex(std::span<const std::uint8_t> data);

}  // namespace qz
