#pragma once
// Entry points of the qzkit subcommand components: `add_parser_argument`
// declares a subcommand's options, `main` runs it on the parsed record.
// Names, aliases, help lines and versions are in the subcommand table
// (subcommands.cpp).
#include "toolkit/cli/command.h"

#include "toolkit/bin_process/bin_process.h"
#include "toolkit/cmd_info/cmd_info.h"
#include "toolkit/firmware/firmware_maker.h"
#include "toolkit/firmware/partition_table_read_tool.h"
#include "toolkit/id3_editor/id3_editor.h"
#include "toolkit/inspect/inspect.h"
#include "toolkit/merge_tool/merges.h"
