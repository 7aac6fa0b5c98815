// Arbitrary bytes compared, both ways, with a valid file of the same kind
// (one of each kind is compiled in), through every output form of qzkit diff.
// Bytes of no kind, or of a kind none of the valid files has, must come back
// as a refusal to compare, never a crash.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "toolkit/decoders.h"
#include "toolkit/diff/diff_bytes.h"

const std::vector<std::span<const std::uint8_t>>& valid_files();

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qz::diff;
    const NamedBytes fuzzed{"fuzzed", std::span<const std::uint8_t>(data, size)};
    for (std::span<const std::uint8_t> bytes : valid_files()) {
        const NamedBytes valid{"valid", bytes};
        // Whether two files can be compared depends on their kinds alone, not
        // on the options or the order: a refusal ends this pair.
        try {
            for (const bool only_meta : {false, true}) {
                (void)diff_bytes(fuzzed, valid, qz::decoder_table(), {.json = false, .only_meta = only_meta});
                (void)diff_bytes(fuzzed, valid, qz::decoder_table(), {.json = true, .only_meta = only_meta});
                (void)diff_bytes(valid, fuzzed, qz::decoder_table(), {.json = false, .only_meta = only_meta});
            }
        } catch (const InputProblem&) {
        }
    }
    return 0;
}
