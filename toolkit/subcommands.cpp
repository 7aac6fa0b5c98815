// The table of qzkit's subcommands, in the order usage and help list them.
// A component joins by adding its line here (and its library in CMakeLists.txt).
#include "toolkit/cli/frontend.h"
#include "toolkit/components.h"

namespace qz::cli {

const std::vector<Subcommand>& subcommand_table() {
    static const std::vector<Subcommand> table = {
#ifdef QZ_HAVE_FIRMWARE_MAKER
        {"make-firmware", "mf", "make firmware image", firmware_maker::add_parser_argument, firmware_maker::main},
#endif
#ifdef QZ_HAVE_CMD_INFO
        {"cmd-info", "ci", "make cmd info file", cmd_info::add_parser_argument, cmd_info::main},
#endif
#ifdef QZ_HAVE_ID3_EDITOR
        {"ID3-editor", "ie", "edit ID3 tag of mp3 file", id3_editor::add_parser_argument, id3_editor::main},
#endif
#ifdef QZ_HAVE_BIN_PROCESS
        {"bin-process", "bp", "binary file process", bin_process::add_parser_argument, nullptr},
#endif
#ifdef QZ_HAVE_MERGE_TOOL
        {"merge-file", "merge", "merge files", merge_tool::add_parser_argument, nullptr},
#endif
#ifdef QZ_HAVE_FIRMWARE_MAKER
        {"get-partition-table", "gpt", "get partition table of firmware", partition_table_read_tool::add_parser_argument,
         partition_table_read_tool::main},
#endif
    };
    return table;
}

}  // namespace qz::cli
