// Arbitrary bytes through the whole of qzkit inspect but the file reading:
// every probe, the decoder that takes the bytes, and every output form.
#include <cstddef>
#include <cstdint>
#include <span>

#include "toolkit/decoders.h"
#include "toolkit/inspect/registry.h"
#include "toolkit/inspect/render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const qz::inspect::Decoder& d : qz::decoder_table()) (void)d.probe(bytes);
    const qz::inspect::Description d = qz::inspect::recognise(bytes, qz::decoder_table());
    (void)qz::describe::render_text(d.body);
    (void)qz::inspect::to_json("input", size, d);
    if (d.map) {
        (void)qz::inspect::text_map(*d.map);
        (void)qz::inspect::render_svg(*d.map, "input");
    }
    return 0;
}
