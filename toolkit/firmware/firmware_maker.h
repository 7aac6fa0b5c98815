#pragma once
// make-firmware: its options and entry points.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/input_file.h"
#include "common/output_sink.h"
#include "toolkit/cli/command.h"
#include "toolkit/firmware/firmware_image.h"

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
// Reads the ini file and the bootloader, prints the warnings, and builds the
// image into its file through build_image.
void main(Options& options);

// ---- the command on values, without file or console I/O ----------------------

// Opens a partition file named in an ini file (open_input_file for main; bytes
// in memory for tests and fuzzing). Throws InputError when it can't.
using PartitionOpener = std::function<std::shared_ptr<InputFile>(const std::string& path)>;

// Sets the options an ini file's bytes give; `ini_name` names it in messages.
// Every key is required; the first missing or bad one throws qz::Error.
void apply_ini(Options& options, std::span<const std::uint8_t> ini, const std::string& ini_name,
               const PartitionOpener& open);

// The warnings printed for the partition files not given, in image order.
std::vector<std::string> missing_partition_warnings(const Options& options);

// The layout --format names; throws qz::Error for any other name.
const firmware::Layout& layout_of(const Options& options);

// The toolkit's bootloader file for --chip-name (used without --boot-file);
// throws qz::Error for a chip name without one.
std::string bootloader_file_name(const Options& options);

// Where the image goes: <output-path>/<firmware-name>_<firmware-version>.bin.
std::filesystem::path image_path(const Options& options);

// Builds the image from `bootloader` and the partition files in `options`
// into `out`. Each partition file with a size is read once: CRC'd block by
// block as it is copied, the record rewritten with the CRCs at the end; one
// without (a pipe) is read whole first. Throws qz::Error with the message of
// the first failed check; what `out` holds then is no image.
void build_image(const Options& options, const InputFile& bootloader, OutputSink& out);

}  // namespace qz::firmware_maker
