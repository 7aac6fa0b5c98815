#pragma once
// What `qzkit inspect` asks of the decoder of one file format. Each decoder
// lives with the component that writes its format; inspect only tries them in
// order and renders what the first that fits says.
//
// probe(bytes): "is this mine?" from the structure alone, never from a
//   checksum, so a damaged file of a known kind is still recognised. Never
//   throws, never reads outside `bytes`.
// describe(bytes): the kind, the structure and every check. Bounds-checked:
//   a count or offset that points outside the file becomes a failed check,
//   never a read outside `bytes`. May throw only std::exception (inspect turns
//   it into a failed check).
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/description.h"

namespace qz::inspect {

// The flash as a picture sees it (firmware images and a device's flash).
struct FlashRegion {
    enum class Kind { boot, record, partition, nv };
    Kind kind = Kind::partition;
    std::string name;
    std::uint64_t start = 0;
    std::uint64_t size = 0;  // the space it occupies (a partition: up to what bounds it)
    std::uint64_t used = 0;  // bytes of content (a partition: its size field; boot: up to the last non-FF byte)
    bool overlap = false;    // overlaps another region
    bool bad = false;        // a check about it failed
};

struct FlashMap {
    std::uint64_t flash_size = 0;  // end of the NV area, else the image's size
    std::uint64_t image_size = 0;
    std::vector<FlashRegion> regions;  // in address order
};

struct Description {
    std::string kind;  // "firmware image (layout v2)", "command-information file (format 3)", ...
    describe::Section body;
    std::optional<FlashMap> map;
};

struct Decoder {
    const char* name;
    bool (*probe)(std::span<const std::uint8_t> bytes) noexcept;
    Description (*describe)(std::span<const std::uint8_t> bytes);
    // The same structure without the checks that read every byte (a CRC of
    // each partition, fill counts), for a comparison that compares the bytes
    // itself; nullptr where `describe` is cheap anyway.
    Description (*outline)(std::span<const std::uint8_t> bytes) = nullptr;
};

// A few helpers every decoder uses on raw bytes.

// Number of bytes in `bytes` that are not `value`, and the offset of the first one.
struct Mismatch {
    std::uint64_t count = 0;
    std::uint64_t first = 0;
};
Mismatch count_not(std::span<const std::uint8_t> bytes, std::uint8_t value);

// Up to `n` bytes as "01 02 0A ..." (for "first bytes" and short fields).
std::string hex_bytes(std::span<const std::uint8_t> bytes, std::size_t n = 16);

// Bounds-checked little-endian reads: a field that would lie outside the
// file throws OutOfBounds naming it, its offset and the file's size.
struct OutOfBounds : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const { return bytes_.size(); }
    bool has(std::uint64_t offset, std::uint64_t n) const { return offset <= bytes_.size() && n <= bytes_.size() - offset; }
    std::span<const std::uint8_t> slice(std::uint64_t offset, std::uint64_t n, const char* what) const {
        need(offset, n, what);
        return bytes_.subspan(offset, n);
    }
    std::uint8_t u8(std::uint64_t offset, const char* what) const { return slice(offset, 1, what)[0]; }
    std::uint16_t u16(std::uint64_t offset, const char* what) const {
        auto p = slice(offset, 2, what);
        return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    }
    std::uint32_t u32(std::uint64_t offset, const char* what) const {
        auto p = slice(offset, 4, what);
        return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
    std::int32_t i32(std::uint64_t offset, const char* what) const { return static_cast<std::int32_t>(u32(offset, what)); }
    void need(std::uint64_t offset, std::uint64_t n, const char* what) const;

private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace qz::inspect
