#include "toolkit/inspect/registry.h"

#include <exception>

#include "toolkit/cmd_info/cmd_file_decoder.h"
#include "toolkit/firmware/image_decoder.h"
#include "toolkit/id3_editor/prompt_decoder.h"
#include "toolkit/merge_tool/merge_decoder.h"

namespace qz::inspect {

const std::vector<Decoder>& decoders() {
    // Whole images first (they hold every other kind inside them), then the
    // kinds recognised by their head, then those recognised by their tail,
    // then the loosest probe.
    static const std::vector<Decoder> list = {
        firmware::IMAGE_DECODER,
        firmware::RECORD_DECODER,
        merge_tool::INDEXED_DECODER,
        merge_tool::GROUP_DECODER,
        merge_tool::ASR_MODEL_DECODER,
        cmd_info::CMD_FILE_DECODER,
        id3_editor::PROMPT_DECODER,
    };
    return list;
}

namespace {

Description recognise_with(std::span<const std::uint8_t> bytes, bool outline) {
    for (const Decoder& d : decoders()) {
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

Description recognise(std::span<const std::uint8_t> bytes) { return recognise_with(bytes, false); }

Description recognise_outline(std::span<const std::uint8_t> bytes) { return recognise_with(bytes, true); }

}  // namespace qz::inspect
