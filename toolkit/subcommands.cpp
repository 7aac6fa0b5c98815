// The table of qzkit's subcommands, in the order usage and help list them:
// everything the front end needs to know of each. A component joins by adding
// its line here with its header (and its library in CMakeLists.txt).
#include "toolkit/cli/frontend.h"

#include "toolkit/bin_process/bin_process.h"
#include "toolkit/decoders.h"
#include "toolkit/cmd_info/cmd_info.h"
#include "toolkit/diff/diff.h"
#include "toolkit/firmware/firmware_maker.h"
#include "toolkit/firmware/partition_table_read_tool.h"
#include "toolkit/id3_editor/id3_editor.h"
#include "toolkit/inspect/inspect.h"
#include "toolkit/merge_tool/merges.h"

namespace qz::cli {
namespace {

// get-partition-table is declared with make-firmware's whole option set (every option,
// default, help text and file check), then the image it reads; it uses only the image.
void declare_get_partition_table(Command& parser, partition_table_read_tool::Options& options) {
    firmware_maker::add_parser_argument(parser, options.make_firmware);
    partition_table_read_tool::add_parser_argument(parser, options);
}

// inspect tries every decoder of the toolkit's table.
void declare_inspect(Command& parser, inspect::Options& options) {
    options.decoders = decoder_table();
    inspect::add_parser_argument(parser, options);
}

// diff recognises its two files by the same table.
void declare_diff(Command& parser, diff::Options& options) {
    options.decoders = decoder_table();
    diff::add_parser_argument(parser, options);
}

}  // namespace

const std::vector<Subcommand>& subcommand_table() {
    static const std::vector<Subcommand> table = {
        {"make-firmware", "mf", "make firmware image", "1.0",
         typed<firmware_maker::add_parser_argument, firmware_maker::main>},
        {"cmd-info", "ci", "make cmd info file", "1.6", typed<cmd_info::add_parser_argument, cmd_info::main>},
        {"ID3-editor", "ie", "edit ID3 tag of mp3 file", "1.6",
         typed<id3_editor::add_parser_argument, id3_editor::main>},
        {"bin-process", "bp", "binary file process", nullptr, nullptr,
         {
             {"c-array", "b2c", "convert a binary file to a C array", "1.0",
              typed<bin_process::c_array::add_parser_argument, bin_process::c_array::main>},
             {"hex", "", "convert binary files to hex listings", "1.0",
              typed<bin_process::hex::add_parser_argument, bin_process::hex::main>},
         }},
        {"merge-file", "merge", "merge files", nullptr, nullptr,
         {
             {"nn-file", "", "merge DNN model files", "1.0",
              typed<merge_tool::dnn_merge::add_parser_argument, merge_tool::dnn_merge::main>},
             {"asr-file", "", "merge ASR model files", "1.1",
              typed<merge_tool::asr_merge::add_parser_argument, merge_tool::asr_merge::main>},
             {"user-file", "", "merge user files", "1.0",
              typed<merge_tool::file_merge::add_parser_argument, merge_tool::file_merge::main>},
             {"group", "", "merge group directories", "1.0",
              typed<merge_tool::group_merge::add_parser_argument, merge_tool::group_merge::main>},
         }},
        {"get-partition-table", "gpt", "get partition table of firmware", "1.0",
         typed<declare_get_partition_table, partition_table_read_tool::main>},
        {"inspect", "in", "recognise, explain and check any file the toolkit writes", "1.0",
         typed<declare_inspect, inspect::main>},
        {"diff", "df", "compare two files of one kind: what changed, and is a device up to date", "1.0",
         typed<declare_diff, diff::main>},
    };
    return table;
}

}  // namespace qz::cli
