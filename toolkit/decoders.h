#pragma once
// The decoders of every kind of file qzkit writes, in the order inspect (and
// any command that recognises files) tries them. Defined at the top of the
// toolkit, so that the code which tries them depends on no component.
#include <span>

#include "toolkit/inspect/decoder.h"

namespace qz {

std::span<const inspect::Decoder> decoder_table();

}  // namespace qz
