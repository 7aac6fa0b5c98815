// qzkit diff: what changed between two files of one kind that the toolkit
// writes (or a device's flash, or a device's record as qzflash prints it).
// Reads its inputs and never writes them.
#include "toolkit/diff/diff.h"

#include <CLI/CLI.hpp>

#include <iostream>

#include "common/error.h"
#include "common/input_file.h"
#include "toolkit/diff/diff_bytes.h"

namespace qz::diff {

void add_parser_argument(cli::Command& parser, Options& options) {
    parser.add_flag("--json", options.json, "print the comparison as one JSON object (docs/diff.md)");
    parser.add_flag("--only-meta", options.only_meta,
                    "compare only the structure (tables, sizes, versions, ids), not contents, CRCs or checksums");
    CLI::Option* a = parser.app().add_option("a", options.a, "the first file (the old one)");
    a->required()->type_name("A")->check(CLI::ExistingFile);
    CLI::Option* b = parser.app().add_option(
        "b", options.b, "the second file (the new one), or a record's JSON as qzflash --read-table --json prints it");
    b->required()->type_name("B")->check(CLI::ExistingFile);
}

void main(Options& options) {
    std::unique_ptr<InputFile> file_a, file_b;
    DiffReport r;
    try {
        file_a = open_input_file(options.a);
        const std::span<const std::uint8_t> bytes_a = file_a->contents();
        file_b = open_input_file(options.b);
        const std::span<const std::uint8_t> bytes_b = file_b->contents();
        r = diff_bytes({options.a, bytes_a}, {options.b, bytes_b}, options.decoders,
                       {.json = options.json, .only_meta = options.only_meta});
    } catch (const InputError& e) {
        std::cerr << e.what() << "\n";
        throw ExitRequest{2};
    } catch (const InputProblem& e) {
        std::cerr << e.what() << "\n";
        throw ExitRequest{2};
    }
    std::cout << r.output;
    std::cout.flush();
    if (!r.same) throw ExitRequest{1};
}

}  // namespace qz::diff
