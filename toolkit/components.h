#pragma once
// Entry points of the qzkit subcommand components.
#include "toolkit/cli/command.h"

namespace qz::firmware_maker {
void add_parser_argument(cli::Command& parser);
void main(cli::OptionRecord& args);
}  // namespace qz::firmware_maker

// Declared with make-firmware's options plus an optional image path.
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

// Nested subcommands only (c-array, hex).
namespace qz::bin_process {
void add_parser_argument(cli::Command& parser);
}  // namespace qz::bin_process

// Nested subcommands only (nn-file, asr-file, user-file, group).
namespace qz::merge_tool {
void add_parser_argument(cli::Command& parser);
}  // namespace qz::merge_tool

// Recognises and checks any file the toolkit writes.
namespace qz::inspect {
void add_parser_argument(cli::Command& parser);
void main(cli::OptionRecord& args);
}  // namespace qz::inspect
