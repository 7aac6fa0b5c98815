#pragma once
// make-firmware: its options and entry points.
#include <memory>
#include <optional>
#include <string>

#include "common/input_file.h"
#include "toolkit/cli/command.h"

namespace qz::firmware_maker {

// Every option may also come from the --ini-file, which overrides the command line.
struct Options {
    std::string format = "v1";
    // Decimal integers kept as text: the command line's plain form or the ini
    // file's value as written; checked when the record is built.
    std::string factory_id = "100";
    std::string brand_id = "100";
    std::string board_name = "DEMO_Board";
    std::string hardware_version = "2.0.0";
    std::string firmware_name = "Firmware";
    std::string firmware_version = "2.0.0";
    // The partition files (null: not given); a size <= 0 means the file's own length.
    std::shared_ptr<InputFile> user_code;
    cli::Int user_code_version = 100;
    cli::Int user_code_size = -1;
    std::shared_ptr<InputFile> asr_file;
    cli::Int asr_version = 100;
    cli::Int asr_size = -1;
    std::shared_ptr<InputFile> nn_file;
    cli::Int nn_version = 100;
    cli::Int nn_size = -1;
    std::shared_ptr<InputFile> voice_file;
    cli::Int voice_version = 100;
    cli::Int voice_size = -1;
    std::shared_ptr<InputFile> user_file;
    cli::Int user_file_version = 100;
    cli::Int user_file_size = -1;
    std::string boot_file;  // empty: the toolkit's bootloader for the chip name
    cli::Int nvdata_size = 32768;
    cli::Int rom_size = 8388608;
    std::string output_path = ".";
    std::string chip_name = "QZ742*";
    std::string ini_file;  // empty: none
};

void add_parser_argument(cli::Command& parser, Options& options);
void main(Options& options);

}  // namespace qz::firmware_maker
