#pragma once
// Recognise-and-describe: the given decoders, tried in order.
#include <span>

#include "toolkit/inspect/decoder.h"

namespace qz::inspect {

// The description of `bytes` by the first of `decoders` whose probe says yes
// (qz::decoder_table() holds every kind qzkit writes). A file no decoder takes
// comes back as kind "unknown" with its size, first bytes and a failed
// "recognised" check; a decoder that gives up part-way leaves a failed
// "structure" check.
Description recognise(std::span<const std::uint8_t> bytes, std::span<const Decoder> decoders);

// The same with each decoder's outline where it has one (see Decoder::outline).
Description recognise_outline(std::span<const std::uint8_t> bytes, std::span<const Decoder> decoders);

}  // namespace qz::inspect
