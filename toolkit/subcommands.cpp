// The table of qzkit's subcommands, in the order usage and help list them.
// A component joins by adding its line here (and its library in CMakeLists.txt).
#include "toolkit/cli/frontend.h"
#include "toolkit/components.h"

namespace qz::cli {

const std::vector<Subcommand>& subcommand_table() {
    static const std::vector<Subcommand> table = {
        {"make-firmware", "mf", "make firmware image", firmware_maker::add_parser_argument, firmware_maker::main},
        {"cmd-info", "ci", "make cmd info file", cmd_info::add_parser_argument, cmd_info::main},
        {"ID3-editor", "ie", "edit ID3 tag of mp3 file", id3_editor::add_parser_argument, id3_editor::main},
        {"bin-process", "bp", "binary file process", bin_process::add_parser_argument, nullptr},
        {"merge-file", "merge", "merge files", merge_tool::add_parser_argument, nullptr},
        {"get-partition-table", "gpt", "get partition table of firmware", partition_table_read_tool::add_parser_argument,
         partition_table_read_tool::main},
        {"inspect", "in", "recognise, explain and check any file the toolkit writes", inspect::add_parser_argument,
         inspect::main},
    };
    return table;
}

}  // namespace qz::cli
