#pragma once
// Reading a firmware image (layouts v1 and v2) or a device's whole flash back:
// the decoder `qzkit inspect` uses for what make-firmware writes and what the
// device simulator saves.
#include "toolkit/inspect/decoder.h"

namespace qz::firmware {

// Layout v1 has records at 0x6000 and 0x8000, layout v2 (and a device's
// flash) one at 0x2000. An image is recognised when a record sits where its
// layout puts it: FirwareFormatVer naming that layout, Reserve FF FF FF FF.
bool probe_image(std::span<const std::uint8_t> bytes) noexcept;

// Layout, bootloader area, every record copy, each partition's CRC recomputed
// from the image, room and fill, overlaps, entries outside the image, the NV
// area; with the flash map for a picture.
inspect::Description describe_image(std::span<const std::uint8_t> bytes);
// The same without each partition's CRC, fill and NV-area counts (nothing that reads every byte).
inspect::Description outline_image(std::span<const std::uint8_t> bytes);

// A partition table record on its own (a file of exactly 278 bytes).
bool probe_record(std::span<const std::uint8_t> bytes) noexcept;
inspect::Description describe_record(std::span<const std::uint8_t> bytes);

inline constexpr inspect::Decoder IMAGE_DECODER{"firmware image", probe_image, describe_image, outline_image};
inline constexpr inspect::Decoder RECORD_DECODER{"partition table record", probe_record, describe_record};

}  // namespace qz::firmware
