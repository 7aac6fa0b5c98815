#pragma once
// cmd-info: its options and entry points.
#include <string>
#include <vector>

#include "toolkit/cli/command.h"

namespace qz::cmd_info {

struct Options {
    std::vector<cli::Int> format_version;  // required: one value
    std::string input;                     // -i; empty: none named
    std::string input_file;                // the positional workbook; used when -i names none
    bool no_cmd_id_duplicate_check = false;
    bool correct_semantic_id = false;
    // Accepted and not used: the output is named after the input, and no
    // format reads an ASR directory.
    std::string output_name;
    std::string asr_dir;
};
void add_parser_argument(cli::Command& parser, Options& options);
void main(Options& options);

}  // namespace qz::cmd_info
