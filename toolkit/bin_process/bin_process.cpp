// bin-process: the nested subcommands c-array (alias b2c) and hex.
#include <limits>
#include <string>

#include "toolkit/bin_process/bin2carray.h"
#include "toolkit/bin_process/bin2hex.h"
#include "toolkit/bin_process/same_file.h"
#include "toolkit/components.h"
#include "toolkit/error.h"

namespace qz::bin_process {
namespace {

std::string text_or_empty(const cli::OptionRecord& args, const std::string& key) {
    return args.has_value(key) ? args.text(key) : std::string();
}

void c_array_main(cli::OptionRecord& args) {
    const cli::InputFile& input = args.file("input");
    cli::Int columns = args.integer("column_number");
    if (columns < 0) throw Error("column number error: --column-number must not be negative.");
    std::uint64_t per_line = columns > std::numeric_limits<std::uint64_t>::max()
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : static_cast<std::uint64_t>(columns);
    std::string output = text_or_empty(args, "output_name");
    std::filesystem::path target = output.empty() ? c_array_default_output(input.path) : std::filesystem::path(output);
    refuse_output_over_input(input.handle.get(), input.path, target);
    write_c_array(input.handle.get(), input.path, target, args.text("type"), per_line);
}

void hex_main(cli::OptionRecord& args) {
    for (const HexJob& job : plan_hex_jobs(text_or_empty(args, "input"), text_or_empty(args, "output")))
        write_hex_listing(job.input, job.output);
}

}  // namespace

void add_parser_argument(cli::Command& parser) {
    cli::Command& c_array = parser.add_subcommand("c-array", "b2c", "convert a binary file to a C array");
    c_array.set_version("1.0");
    c_array.add_file("-i,--input", "binary input file")->required();
    c_array.add_decimal_integer("-c,--column-number", 16, "number of values per line\n(default:16)");
    c_array.add_text("-t,--type", std::string("unsigned char"), "type of c array\n(default:unsigned char)");
    c_array.add_text("-o,--output-name", std::nullopt, "output file\n(default: the input's name with .c)");
    c_array.set_handler(c_array_main);

    cli::Command& hex = parser.add_subcommand("hex", "", "convert binary files to hex listings");
    hex.set_version("1.0");
    hex.add_text("-i,--input", std::nullopt, "input file, or directory of .bin files\n(default: working directory)");
    hex.add_text("-o,--output", std::nullopt, "name of output file or directory");
    hex.set_handler(hex_main);
}

}  // namespace qz::bin_process
