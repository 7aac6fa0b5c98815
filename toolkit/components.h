#pragma once
// Entry points of the qzkit subcommand components: `add_parser_argument`
// declares a subcommand's options, `main` runs it on the parsed record.
// Names, aliases, help lines and versions are in the subcommand table
// (subcommands.cpp).
#include "toolkit/cli/command.h"

namespace qz::firmware_maker {
void add_parser_argument(cli::Command& parser);
void main(cli::OptionRecord& args);
}  // namespace qz::firmware_maker

// Declares the image path only (see its line in the table).
namespace qz::partition_table_read_tool {
void add_parser_argument(cli::Command& parser);
void main(cli::OptionRecord& args);
}  // namespace qz::partition_table_read_tool

namespace qz::cmd_info {
void add_parser_argument(cli::Command& parser);
void main(cli::OptionRecord& args);
}  // namespace qz::cmd_info

namespace qz::id3_editor {
void add_parser_argument(cli::Command& parser);
void main(cli::OptionRecord& args);
}  // namespace qz::id3_editor

namespace qz::bin_process::c_array {
void add_parser_argument(cli::Command& parser);
void main(cli::OptionRecord& args);
}  // namespace qz::bin_process::c_array

namespace qz::bin_process::hex {
void add_parser_argument(cli::Command& parser);
void main(cli::OptionRecord& args);
}  // namespace qz::bin_process::hex

namespace qz::merge_tool::dnn_merge {
void add_parser_argument(cli::Command& parser);
void main(cli::OptionRecord& args);
}  // namespace qz::merge_tool::dnn_merge

namespace qz::merge_tool::asr_merge {
void add_parser_argument(cli::Command& parser);
void main(cli::OptionRecord& args);
}  // namespace qz::merge_tool::asr_merge

namespace qz::merge_tool::file_merge {
void add_parser_argument(cli::Command& parser);
void main(cli::OptionRecord& args);
}  // namespace qz::merge_tool::file_merge

namespace qz::merge_tool::group_merge {
void add_parser_argument(cli::Command& parser);
void main(cli::OptionRecord& args);
}  // namespace qz::merge_tool::group_merge

// Recognises and checks any file the toolkit writes.
namespace qz::inspect {
void add_parser_argument(cli::Command& parser);
void main(cli::OptionRecord& args);
}  // namespace qz::inspect
