// The table of decoders, one line per kind with the header of the component
// that writes it (and its library in CMakeLists.txt).
#include "toolkit/decoders.h"

#include "toolkit/cmd_info/cmd_file_decoder.h"
#include "toolkit/firmware/image_decoder.h"
#include "toolkit/id3_editor/prompt_decoder.h"
#include "toolkit/merge_tool/merge_decoder.h"

namespace qz {

std::span<const inspect::Decoder> decoder_table() {
    // Whole images first (they hold every other kind inside them), then the
    // kinds recognised by their head, then those recognised by their tail,
    // then the loosest probe.
    static const inspect::Decoder table[] = {
        firmware::IMAGE_DECODER,
        firmware::RECORD_DECODER,
        merge_tool::INDEXED_DECODER,
        merge_tool::GROUP_DECODER,
        merge_tool::ASR_MODEL_DECODER,
        cmd_info::CMD_FILE_DECODER,
        id3_editor::PROMPT_DECODER,
    };
    return table;
}

}  // namespace qz
