/*
 * Compares the file identities of input and output and throws when they match, so a conversion
 * can't overwrite what it reads.
 */
#include "toolkit/bin_process/same_file.h"

#include <optional>

#include "common/error.h"

namespace qz::bin_process {
namespace {

void refuse_same(const std::optional<FileIdentity>& in, const std::string& input, const std::filesystem::path& output) {
    // Without an identity for the input there is nothing to compare, and the output is accepted.
    if (!in) return;
    auto out = file_identity(output);
    if (out && *out == *in)
        throw Error("output " + output.string() + " is the input file " + input + " itself; nothing written");
}

}  // namespace

void refuse_output_over_input(const std::filesystem::path& input, const std::filesystem::path& output) {
    refuse_same(file_identity(input), input.string(), output);
}

void refuse_output_over_input(const InputFile& input, const std::filesystem::path& output) {
    refuse_same(input.identity(), input.path(), output);
}

}  // namespace qz::bin_process
