#pragma once
// The firmware image: layouts v1 and v2, bootloader choice and the partition
// table record the builder writes. Pure: values in, record and layout out;
// files are read and written by firmware_maker.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/partition_table.h"
#include "toolkit/cli/integers.h"

namespace qz::firmware {

inline constexpr std::uint64_t PARTITION_UNIT = 4096;
inline constexpr std::uint8_t FILL = 0xFF;
inline constexpr std::uint64_t RECORD_AREA_SIZE = 8192;  // record, fill to 4096, 4096 more
// The builder doesn't look into the bootloader it copies, so every image
// states the same bootloader version: 0x00000100, read as 0.1.0.
inline constexpr std::uint32_t BOOTLOADER_VERSION = 256;
// The record's four reserved bytes, as erased flash.
inline constexpr std::array<std::uint8_t, 4> RESERVED_BYTES = {FILL, FILL, FILL, FILL};

struct Layout {
    const char* name;             // "v1", "v2"
    std::uint8_t format_number;   // FirwareFormatVer
    std::uint64_t boot_area_size;
    int record_copies;
    std::uint64_t first_partition_address;
    bool user_code_twice;
};

// The layout named by a --format value, or none for an unknown name.
const Layout* find_layout(const std::string& format);

// Bootloader resource file name for a chip name, or the message that stops the command.
struct BootloaderChoice {
    std::string file_name;  // e.g. "qz742x_bootloader.bin"
    std::string error;      // "chip name error!" or "please add bootloader file."
};
BootloaderChoice choose_bootloader(const std::string& chip_name);

// One partition file as the record sees it.
struct PartitionFile {
    bool present = false;
    std::uint64_t length = 0;
    std::uint16_t crc = 0;
    std::string path;  // as the user named it, for messages
};

// The five partition inputs, in record order of their first entries.
enum PartitionIndex { USER_CODE = 0, ASR = 1, DNN = 2, VOICE = 3, USER_FILE = 4, PARTITION_INPUTS = 5 };

// Option values that go into the record. Integer options arrive as text
// where the ini file may have supplied them (converted here, in check order).
struct RecordSettings {
    std::string factory_id;  // decimal integer text
    std::string brand_id;
    std::string board_name;
    std::string hardware_version;
    std::string firmware_name;
    std::string firmware_version;
    std::string chip_name;
    std::array<cli::Int, PARTITION_INPUTS> versions{};
    std::array<cli::Int, PARTITION_INPUTS> sizes{};  // <= 0: the file's rounded length
    cli::Int nvdata_size = 32768;
    cli::Int rom_size = 8388608;
};

// The built record and where each partition goes.
struct ImagePlan {
    Partitions_info_t record;
    RecordBytes bytes{};
    // Reserved space of each partition input, in bytes (user code counted once).
    std::array<std::uint64_t, PARTITION_INPUTS> reserved{};
};

// Builds the record; throws qz::Error with the message of the first failed check.
// An overflow's message is the fixed line, then a line with the sizes and the
// option that sets the room.
ImagePlan plan_image(const Layout& layout, const RecordSettings& settings,
                     const std::array<PartitionFile, PARTITION_INPUTS>& files);

// Rounds up to the partition unit.
inline std::uint64_t round_up(std::uint64_t n) { return (n + PARTITION_UNIT - 1) / PARTITION_UNIT * PARTITION_UNIT; }

std::string to_string(cli::Int value);

}  // namespace qz::firmware
