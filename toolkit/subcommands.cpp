// The table of qzkit's subcommands, in the order usage and help list them:
// everything the front end needs to know of each. A component joins by adding
// its line here (and its library in CMakeLists.txt).
#include "toolkit/cli/frontend.h"
#include "toolkit/components.h"

namespace qz::cli {

const std::vector<Subcommand>& subcommand_table() {
    static const std::vector<Subcommand> table = {
        {"make-firmware", "mf", "make firmware image", "1.0", firmware_maker::add_parser_argument,
         firmware_maker::main},
        {"cmd-info", "ci", "make cmd info file", "1.6", cmd_info::add_parser_argument, cmd_info::main},
        {"ID3-editor", "ie", "edit ID3 tag of mp3 file", "1.6", id3_editor::add_parser_argument, id3_editor::main},
        {"bin-process", "bp", "binary file process", nullptr, nullptr, nullptr,
         {
             {"c-array", "b2c", "convert a binary file to a C array", "1.0", bin_process::c_array::add_parser_argument,
              bin_process::c_array::main},
             {"hex", "", "convert binary files to hex listings", "1.0", bin_process::hex::add_parser_argument,
              bin_process::hex::main},
         }},
        {"merge-file", "merge", "merge files", nullptr, nullptr, nullptr,
         {
             {"nn-file", "", "merge DNN model files", "1.0", merge_tool::dnn_merge::add_parser_argument,
              merge_tool::dnn_merge::main},
             {"asr-file", "", "merge ASR model files", "1.1", merge_tool::asr_merge::add_parser_argument,
              merge_tool::asr_merge::main},
             {"user-file", "", "merge user files", "1.0", merge_tool::file_merge::add_parser_argument,
              merge_tool::file_merge::main},
             {"group", "", "merge group directories", "1.0", merge_tool::group_merge::add_parser_argument,
              merge_tool::group_merge::main},
         }},
        // get-partition-table is declared with make-firmware's whole option set (every option,
        // default, help text and file check), then the image it reads; it uses only the image.
        {"get-partition-table", "gpt", "get partition table of firmware", "1.0",
         [](Command& parser) {
             firmware_maker::add_parser_argument(parser);
             partition_table_read_tool::add_parser_argument(parser);
         },
         partition_table_read_tool::main},
        {"inspect", "in", "recognise, explain and check any file the toolkit writes", "1.0",
         inspect::add_parser_argument, inspect::main},
    };
    return table;
}

}  // namespace qz::cli
