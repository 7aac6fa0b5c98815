#pragma once
// bin-process: its nested subcommands c-array (alias b2c) and hex, their
// options and entry points.
#include <cstdint>
#include <memory>
#include <string>

#include "common/input_file.h"
#include "common/output_sink.h"
#include "toolkit/cli/command.h"

namespace qz::bin_process {

namespace c_array {
struct Options {
    std::shared_ptr<InputFile> input;  // required
    cli::Int column_number = 16;
    std::string type = "unsigned char";
    std::string output_name;  // empty: the input's name with .c
};
void add_parser_argument(cli::Command& parser, Options& options);
void main(Options& options);
// The values per line a --column-number asks for; throws qz::Error for a negative one.
std::uint64_t values_per_line(cli::Int column_number);
// The C source for the bytes of `input`, its array named after input.path(),
// into `out`. Throws qz::Error for a negative column number.
void convert(const InputFile& input, const std::string& type, cli::Int column_number, OutputSink& out);
}  // namespace c_array

namespace hex {
struct Options {
    std::string input;   // empty: the working directory
    std::string output;  // empty: beside each input
};
void add_parser_argument(cli::Command& parser, Options& options);
void main(Options& options);
// The listing of the bytes of `input` into `out`: one line per byte.
void convert(const InputFile& input, OutputSink& out);
}  // namespace hex

}  // namespace qz::bin_process
