// Arbitrary bytes compared, both ways, with a valid file of the same kind
// (one of each kind is compiled in), through every output form of qzkit diff.
// Bytes of no kind, or of a kind none of the valid files has, must come back
// as a refusal to compare, never a crash.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "toolkit/decoders.h"
#include "toolkit/diff/diff.h"

const std::vector<std::span<const std::uint8_t>>& valid_files();

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qz::diff;
    Side fuzzed;
    try {
        fuzzed = side_of_bytes("fuzzed", std::span<const std::uint8_t>(data, size), qz::decoder_table());
    } catch (const InputProblem&) {
        return 0;  // JSON that describes no record
    }
    const std::string family = family_of(fuzzed.description.kind);
    for (std::span<const std::uint8_t> bytes : valid_files()) {
        const Side valid = side_of_bytes("valid", bytes, qz::decoder_table());
        if (family_of(valid.description.kind) != family && fuzzed.has_bytes) continue;
        for (const bool only_meta : {false, true}) {
            const Options options{false, only_meta, "a", "b", qz::decoder_table()};
            try {
                const Comparison one = compare(fuzzed, valid, {only_meta});
                (void)render_text(fuzzed, valid, one, options);
                (void)render_json(fuzzed, valid, one, options);
                const Comparison other = compare(valid, fuzzed, {only_meta});
                (void)render_text(valid, fuzzed, other, options);
            } catch (const InputProblem&) {
            }
        }
    }
    return 0;
}
