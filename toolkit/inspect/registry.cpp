#include "toolkit/inspect/registry.h"

#include <exception>

namespace qz::inspect {

namespace {

Description recognise_with(std::span<const std::uint8_t> bytes, std::span<const Decoder> decoders, bool outline) {
    for (const Decoder& d : decoders) {
        if (!d.probe(bytes)) continue;
        try {
            return outline && d.outline ? d.outline(bytes) : d.describe(bytes);
        } catch (const std::exception& e) {
            Description out;
            out.kind = d.name;
            out.body.field("size", describe::Value::size(bytes.size()));
            out.body.check("structure", false, e.what());
            return out;
        }
    }
    Description out;
    out.kind = "unknown";
    out.body.field("size", describe::Value::size(bytes.size()));
    out.body.field("first bytes", describe::Value::of(bytes.empty() ? "(empty file)" : hex_bytes(bytes, 16)));
    out.body.check("recognised", false, "fits none of the kinds qzkit writes");
    return out;
}

}  // namespace

Description recognise(std::span<const std::uint8_t> bytes, std::span<const Decoder> decoders) {
    return recognise_with(bytes, decoders, false);
}

Description recognise_outline(std::span<const std::uint8_t> bytes, std::span<const Decoder> decoders) {
    return recognise_with(bytes, decoders, true);
}

}  // namespace qz::inspect
