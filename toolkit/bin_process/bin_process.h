#pragma once
// bin-process: its nested subcommands c-array (alias b2c) and hex, their
// options and entry points.
#include <memory>
#include <string>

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
}  // namespace c_array

namespace hex {
struct Options {
    std::string input;   // empty: the working directory
    std::string output;  // empty: beside each input
};
void add_parser_argument(cli::Command& parser, Options& options);
void main(Options& options);
}  // namespace hex

}  // namespace qz::bin_process
