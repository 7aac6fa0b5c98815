// bin-process: the entry points of its nested subcommands c-array (alias b2c) and hex.
#include "toolkit/bin_process/bin_process.h"

#include <CLI/CLI.hpp>

#include <limits>
#include <string>

#include "common/path_text.h"
#include "toolkit/bin_process/bin2carray.h"
#include "toolkit/bin_process/bin2hex.h"
#include "toolkit/bin_process/same_file.h"
#include "common/error.h"

namespace qz::bin_process {

// The options are bound by reference and filled in during parsing, so `options` must outlive the
// parse. An option that isn't given leaves the default from Options in place.
void c_array::add_parser_argument(cli::Command& parser, Options& options) {
    parser.add_file("-i,--input", options.input, "binary input file")->required();
    parser.add_decimal_integer("-c,--column-number", options.column_number, "number of values per line\n(default:16)");
    parser.add_text("-t,--type", options.type, "type of c array\n(default:unsigned char)");
    parser.add_text("-o,--output-name", options.output_name, "output file\n(default: the input's name with .c)");
}

// A number beyond 64 bits is held at the largest 64-bit value instead of wrapping to a small one;
// in practice all values then share one line.
std::uint64_t c_array::values_per_line(cli::Int columns) {
    if (columns < 0) throw Error("column number error: --column-number must not be negative.");
    return columns > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                                : static_cast<std::uint64_t>(columns);
}

void c_array::convert(const InputFile& input, const std::string& type, cli::Int column_number, OutputSink& out) {
    write_c_array(input, out, type, values_per_line(column_number));
}

void c_array::main(Options& options) {
    // The pointer is set while parsing, and the option is required, so it must not be empty when
    // this runs.
    const InputFile& input = *options.input;
    values_per_line(options.column_number);  // a bad number is reported before the paths are looked at
    std::filesystem::path target =
        options.output_name.empty() ? c_array_default_output(utf8_path(input.path())) : utf8_path(options.output_name);
    // Has to come before the output is opened, while the input can still be protected.
    refuse_output_over_input(input, target);
    FileOutput out(target);
    out.open();
    convert(input, options.type, options.column_number, out);
    // Reached only when the whole conversion has succeeded; an exception from convert skips it.
    out.commit();
}

void hex::add_parser_argument(cli::Command& parser, Options& options) {
    parser.add_text("-i,--input", options.input, "input file, or directory of .bin files\n(default: working directory)");
    parser.add_text("-o,--output", options.output, "name of output file or directory");
}

void hex::convert(const InputFile& input, OutputSink& out) { write_hex_listing(input, out); }

void hex::main(Options& options) {
    // The whole plan is made before the loop body first runs, so a refused path stops the command
    // before any output is opened. Each job then opens, converts and commits on its own: if a
    // later one fails, those before it have already been committed.
    for (const HexJob& job : plan_hex_jobs(options.input, options.output)) {
        std::unique_ptr<InputFile> in = open_input_file(job.input);
        FileOutput out(job.output);
        out.open();
        convert(*in, out);
        out.commit();
    }
}

}  // namespace qz::bin_process
