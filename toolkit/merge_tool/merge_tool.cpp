// merge-file carries nested subcommands only; each binds its own handler.
#include "toolkit/components.h"
#include "toolkit/merge_tool/merges.h"

namespace qz::merge_tool {

void add_parser_argument(cli::Command& parser) {
    dnn_merge::add_parser_argument(parser.add_subcommand("nn-file", "", "merge DNN model files"));
    asr_merge::add_parser_argument(parser.add_subcommand("asr-file", "", "merge ASR model files"));
    file_merge::add_parser_argument(parser.add_subcommand("user-file", "", "merge user files"));
    group_merge::add_parser_argument(parser.add_subcommand("group", "", "merge group directories"));
}

}  // namespace qz::merge_tool
