// bin-process: the entry points of its nested subcommands c-array (alias b2c) and hex.
#include <limits>
#include <string>

#include "toolkit/bin_process/bin2carray.h"
#include "toolkit/bin_process/bin2hex.h"
#include "toolkit/bin_process/same_file.h"
#include "toolkit/components.h"
#include "toolkit/error.h"

namespace qz::bin_process {

void c_array::add_parser_argument(cli::Command& parser) {
    parser.add_file("-i,--input", "binary input file")->required();
    parser.add_decimal_integer("-c,--column-number", 16, "number of values per line\n(default:16)");
    parser.add_text("-t,--type", std::string("unsigned char"), "type of c array\n(default:unsigned char)");
    parser.add_text("-o,--output-name", std::nullopt, "output file\n(default: the input's name with .c)");
}

void c_array::main(cli::OptionRecord& args) {
    const cli::InputFile& input = args.file("input");
    cli::Int columns = args.integer("column_number");
    if (columns < 0) throw Error("column number error: --column-number must not be negative.");
    std::uint64_t per_line = columns > std::numeric_limits<std::uint64_t>::max()
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : static_cast<std::uint64_t>(columns);
    std::string output = args.text_or_empty("output_name");
    std::filesystem::path target = output.empty() ? c_array_default_output(input.path) : std::filesystem::path(output);
    refuse_output_over_input(input.handle.get(), input.path, target);
    write_c_array(input.handle.get(), input.path, target, args.text("type"), per_line);
}

void hex::add_parser_argument(cli::Command& parser) {
    parser.add_text("-i,--input", std::nullopt, "input file, or directory of .bin files\n(default: working directory)");
    parser.add_text("-o,--output", std::nullopt, "name of output file or directory");
}

void hex::main(cli::OptionRecord& args) {
    for (const HexJob& job : plan_hex_jobs(args.text_or_empty("input"), args.text_or_empty("output")))
        write_hex_listing(job.input, job.output);
}

}  // namespace qz::bin_process
