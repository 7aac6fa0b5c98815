#pragma once
// Putting one block of content into the device's SRAM or flash: announce,
// erase (flash), serve the device's data requests, verify.
#include <cstdint>
#include <span>

#include "flasher/byte_channel.h"
#include "flasher/console.h"
#include "flasher/frame.h"

namespace qz::flash {

// Where a transfer puts its content: the device's SRAM (the upgrade agent),
// or its flash, which is erased first.
enum class Target { sram, flash };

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

// `length` rounded up to a multiple of 4096 (0 stays 0).
std::uint32_t rounded_size(std::uint32_t length);

// CRC-16/XMODEM of the first `length` bytes of `source` followed by 0xFF up to
// `padded_to` bytes (no fill when `padded_to` <= `length`), read in pieces of
// 4096 bytes. Bytes the source does not supply count as 0xFF.
std::uint16_t content_crc(ContentSource& source, std::uint32_t length, std::uint32_t padded_to);

// The "%.2f" progress value of a piece at `offset` of content of `length` bytes.
double transfer_progress(std::uint32_t offset, std::uint32_t length);

// Result of a whole transfer. The values are the protocol's result codes.
enum class UpdateResult : int {
    done = 0,
    not_announced = 1,  // no answer to the announcement
    not_erased = 2,     // no answer, or a wrong one, to the erase (flash only)
    data_failed = 3,    // the data phase failed
    not_verified = 4,   // the verification failed
};

// The stage a failed transfer ended in: "announcement", "erase", "data
// phase", "verification" ("" for done).
const char* transfer_stage_name(UpdateResult result);

// Result of the data phase.
enum class DataResult : int {
    done = 0,        // the device ended the data phase
    silent = 1,      // no request came, or the last one was served again three times in vain
    no_memory = 2,   // no memory for an answer
    unexpected = 4,  // a frame with an unexpected command
};

// A lost port or an interruption ends a transfer at once with a failure;
// the caller tells those apart by the channel and the interrupt flag.
UpdateResult partition_update(ByteChannel& channel, Console& console, Target target, std::uint32_t address,
                              ContentSource& source, std::uint32_t length);

// `first`: a frame already received that opens the data phase.
DataResult partition_transfer(ByteChannel& channel, Console& console, ContentSource& source, std::uint32_t length,
                              std::uint16_t& crc, Received first = {});

}  // namespace qz::flash
