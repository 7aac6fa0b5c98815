#pragma once
// Recognise-and-describe: the decoders of every kind, tried in order.
#include <span>
#include <vector>

#include "toolkit/inspect/decoder.h"

namespace qz::inspect {

// In the order they are tried; the first whose probe says yes describes the file.
const std::vector<Decoder>& decoders();

// The description of `bytes`. A file no decoder takes comes back as kind
// "unknown" with its size, first bytes and a failed "recognised" check; a
// decoder that gives up part-way leaves a failed "structure" check.
Description recognise(std::span<const std::uint8_t> bytes);

// The same with each decoder's outline where it has one (see Decoder::outline).
Description recognise_outline(std::span<const std::uint8_t> bytes);

}  // namespace qz::inspect
