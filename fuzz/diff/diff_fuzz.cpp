// Arbitrary bytes compared, both ways, with a valid file of the same kind
// (one of each kind is compiled in), through both output forms of qzkit diff, with and without --only-meta.
// Bytes of no kind, or of a kind none of the valid files has, must come back
// as a refusal to compare, never a crash.
//
// Whether two files can be compared depends on their kinds alone, not on the
// options or the order. So the valid files are described once, the fuzzed
// bytes once a run, and the whole diff in every form runs only for the valid
// files whose comparison with them is not refused; one refused pair goes
// through the whole diff too, so that its refusal is seen there.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "toolkit/decoders.h"
#include "toolkit/diff/diff_bytes.h"

const std::vector<std::span<const std::uint8_t>>& valid_files();

namespace {

using namespace qz::diff;

void diff_every_way(const NamedBytes& fuzzed, const NamedBytes& valid) {
    // Each option's two values, each output form both ways round.
    (void)diff_bytes(fuzzed, valid, qz::decoder_table(), {.json = false, .only_meta = false});
    (void)diff_bytes(fuzzed, valid, qz::decoder_table(), {.json = true, .only_meta = true});
    (void)diff_bytes(valid, fuzzed, qz::decoder_table(), {.json = false, .only_meta = true});
    (void)diff_bytes(valid, fuzzed, qz::decoder_table(), {.json = true, .only_meta = false});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<Side> valid_sides = [] {
        std::vector<Side> sides;
        for (std::span<const std::uint8_t> bytes : valid_files())
            sides.push_back(side_of_bytes("valid", bytes, qz::decoder_table()));
        return sides;
    }();
    const NamedBytes fuzzed{"fuzzed", std::span<const std::uint8_t>(data, size)};
    std::optional<Side> side;
    try {
        side = side_of_bytes(fuzzed.name, fuzzed.bytes, qz::decoder_table());
    } catch (const InputProblem&) {
        // Bytes that can't even be described (JSON that isn't a record's
        // description) are refused with whatever they are compared.
    }
    std::optional<std::size_t> refused;
    for (std::size_t i = 0; i < valid_sides.size(); ++i) {
        const NamedBytes valid{"valid", valid_files()[i]};
        bool comparable = side.has_value();
        try {
            if (side) (void)compare(*side, valid_sides[i], {.only_meta = true});
        } catch (const InputProblem&) {
            comparable = false;
        }
        if (!comparable) {
            if (!refused) refused = i;
            continue;
        }
        // A pair that compares must compare in every form and both ways.
        try {
            diff_every_way(fuzzed, valid);
        } catch (const InputProblem&) {
            __builtin_trap();
        }
    }
    if (refused) {
        try {
            (void)diff_bytes(fuzzed, {"valid", valid_files()[*refused]}, qz::decoder_table(), {});
            __builtin_trap();  // refused by compare, so refused here
        } catch (const InputProblem&) {
        }
    }
    return 0;
}
