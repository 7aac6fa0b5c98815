#pragma once
// Putting one block of content into the device's SRAM or flash: announce,
// erase (flash), serve the device's data requests, verify.
#include <cstdint>
#include <cstdio>
#include <span>

#include "flasher/byte_channel.h"
#include "flasher/console.h"

namespace qz::flash {

inline constexpr int TARGET_SRAM = 0;
inline constexpr int TARGET_FLASH = 1;

// Content served to the device, read at any offset.
class ContentSource {
public:
    virtual ~ContentSource() = default;
    // Copies up to `size` bytes from `offset` into `out`; returns how many.
    virtual std::size_t read_at(std::uint64_t offset, std::uint8_t* out, std::size_t size) = 0;
};

class MemorySource final : public ContentSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t read_at(std::uint64_t offset, std::uint8_t* out, std::size_t size) override;

private:
    std::span<const std::uint8_t> bytes_;
};

// An open file; a null file supplies nothing.
class FileSource final : public ContentSource {
public:
    explicit FileSource(std::FILE* file) : file_(file) {}
    std::size_t read_at(std::uint64_t offset, std::uint8_t* out, std::size_t size) override;

private:
    std::FILE* file_;
};

// `length` rounded up to a multiple of 4096 (0 stays 0).
std::uint32_t rounded_size(std::uint32_t length);

// The "%.2f" progress value of a piece at `offset` of content of `length` bytes.
double transfer_progress(std::uint32_t offset, std::uint32_t length);

// 0 done; 1 announcement not answered; 2 erase not answered; 3 data phase
// failed; 4 verification failed.
int partition_update(ByteChannel& channel, Console& console, int target, std::uint32_t address,
                     ContentSource& source, std::uint32_t length);

// 0 the device ended the data phase; 1 no request, or the last one served
// again three times without answer; 2 no memory; 4 an unexpected frame.
int partition_transfer(ByteChannel& channel, Console& console, ContentSource& source, std::uint32_t length,
                       std::uint16_t& crc);

}  // namespace qz::flash
