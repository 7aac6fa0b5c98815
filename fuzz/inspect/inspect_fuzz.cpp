// Arbitrary bytes through the whole of qzkit inspect but the file reading:
// every probe, the decoder that takes the bytes, and every output form.
#include <cstddef>
#include <cstdint>
#include <span>

#include "toolkit/decoders.h"
#include "toolkit/inspect/inspect_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const qz::inspect::Decoder& d : qz::decoder_table()) (void)d.probe(bytes);
    // Every output form: the text with the flash picture, then the JSON.
    (void)qz::inspect::inspect_bytes("input", bytes, qz::decoder_table(), {.json = false, .picture = true});
    (void)qz::inspect::inspect_bytes("input", bytes, qz::decoder_table(), {.json = true, .picture = false});
    return 0;
}
