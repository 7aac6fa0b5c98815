// make-firmware: builds a complete flash image from a bootloader and up to
// five partition files, in layout v1 or v2.
#include <ini.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <sys/stat.h>

#include "common/atomic_output.h"
#include "common/crc16.h"
#include "toolkit/components.h"
#include "toolkit/error.h"
#include "toolkit/firmware/firmware_image.h"
#include "toolkit/resources.h"

namespace qz::firmware_maker {
namespace {

using cli::Int;
using cli::InputFile;
using cli::OptionRecord;
using firmware::PartitionIndex;

constexpr std::size_t COPY_BLOCK = 32768;

// The partition file options, in image order, with their warnings.
struct PartitionOption {
    const char* file_key;
    const char* version_key;
    const char* size_key;
    const char* warning;
};
constexpr PartitionOption kPartitions[firmware::PARTITION_INPUTS] = {
    {"user_code", "user_code_version", "user_code_size", "warnning: no user-code file."},
    {"asr_file", "asr_version", "asr_size", "warnning: no asr-file file."},
    {"nn_file", "nn_version", "nn_size", "warnning: no nn-file file."},
    {"voice_file", "voice_version", "voice_size", "warnning: no voice-file file."},
    {"user_file", "user_file_version", "user_file_size", "warnning: no user-file file."},
};

// ---- ini file ---------------------------------------------------------------

enum class IniConversion { Format, Text, Join3, Path, Sized, Decimal, DecimalText, Megabytes };

struct IniKey {
    const char* section;
    std::array<const char*, 3> keys;  // one key, or three joined with "."
    const char* option;
    IniConversion conversion;
};

// Processed in this order; the first bad entry stops the command.
const IniKey kIniKeys[] = {
    {"TOOLS", {"chipid"}, "format", IniConversion::Format},
    {"PACKAGE", {"FacterID"}, "factory_id", IniConversion::DecimalText},
    {"PACKAGE", {"ProductID"}, "brand_id", IniConversion::DecimalText},
    {"PACKAGE", {"hard_name"}, "board_name", IniConversion::Text},
    {"PACKAGE", {"hard_version_A", "hard_version_B", "hard_version_C"}, "hardware_version", IniConversion::Join3},
    {"PACKAGE", {"soft_name"}, "firmware_name", IniConversion::Text},
    {"PACKAGE", {"soft_version_1", "soft_version_2", "soft_version_3"}, "firmware_version", IniConversion::Join3},
    {"PACKAGE", {"user_path"}, "user_code", IniConversion::Path},
    {"PACKAGE", {"user_size"}, "user_code_size", IniConversion::Sized},
    {"PACKAGE", {"user_version"}, "user_code_version", IniConversion::Decimal},
    {"PACKAGE", {"asr_path"}, "asr_file", IniConversion::Path},
    {"PACKAGE", {"command_size"}, "asr_size", IniConversion::Sized},
    {"PACKAGE", {"command_version"}, "asr_version", IniConversion::Decimal},
    {"PACKAGE", {"dnn_path"}, "nn_file", IniConversion::Path},
    {"PACKAGE", {"module_size"}, "nn_size", IniConversion::Sized},
    {"PACKAGE", {"module_version"}, "nn_version", IniConversion::Decimal},
    {"PACKAGE", {"voice_path"}, "voice_file", IniConversion::Path},
    {"PACKAGE", {"voice_size"}, "voice_size", IniConversion::Sized},
    {"PACKAGE", {"voice_version"}, "voice_version", IniConversion::Decimal},
    {"PACKAGE", {"user_file_path"}, "user_file", IniConversion::Path},
    {"PACKAGE", {"user_file_size"}, "user_file_size", IniConversion::Sized},
    {"PACKAGE", {"user_file_version"}, "user_file_version", IniConversion::Decimal},
    {"PACKAGE", {"NV_size"}, "nvdata_size", IniConversion::Sized},
    {"PACKAGE", {"flash_size"}, "rom_size", IniConversion::Megabytes},
};

// section (exact) -> lower-cased key -> value (trimmed); the last duplicate wins.
using IniData = std::map<std::string, std::map<std::string, std::string>>;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

int ini_handler(void* user, const char* section, const char* name, const char* value) {
    auto& data = *static_cast<IniData*>(user);
    data[section][lower(name)] = value ? value : "";
    return 1;
}

IniData read_ini(const std::string& path) {
    // Long values must not be cut; comments only at the start of a line.
    ini_use_stack = false;
    ini_allow_realloc = true;
    ini_initial_alloc = 4096;
    ini_max_line = 1 << 20;
    ini_allow_inline_comments = false;
    ini_allow_multiline = false;

    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) throw Error("cannot read ini-file: " + path);
    IniData data;
    int rc = ini_parse(path.c_str(), ini_handler, &data);
    if (rc == -1) throw Error("cannot read ini-file: " + path);
    if (rc == -2) throw Error("ini-file " + path + ": out of memory");
    if (rc > 0) throw Error("ini-file " + path + ": malformed line " + std::to_string(rc));
    return data;
}

void apply_ini(OptionRecord& args, const std::string& path) {
    const IniData data = read_ini(path);
    for (const IniKey& k : kIniKeys) {
        auto value_of = [&](const char* key) -> const std::string& {
            auto sec = data.find(k.section);
            if (sec == data.end()) throw Error("ini-file " + path + ": missing section [" + k.section + "]");
            auto it = sec->second.find(lower(key));
            if (it == sec->second.end())
                throw Error("ini-file " + path + ": missing key " + key + " in section [" + k.section + "]");
            return it->second;
        };
        auto bad_value = [&](const std::string& v) {
            return Error("ini-file " + path + ": [" + k.section + "] " + k.keys[0] + ": invalid value '" + v + "'");
        };
        const std::string& first = value_of(k.keys[0]);
        switch (k.conversion) {
        case IniConversion::Format:
            if (first == "QZ742X") args.set(k.option, std::string("v1"));
            else if (first == "QZ746X" || first == "QZ742X_LITE") args.set(k.option, std::string("v2"));
            break;
        case IniConversion::Text:
        case IniConversion::DecimalText:
            args.set(k.option, first);
            break;
        case IniConversion::Join3:
            args.set(k.option, first + "." + value_of(k.keys[1]) + "." + value_of(k.keys[2]));
            break;
        case IniConversion::Path: {
            auto file = cli::open_input_file(first);
            if (!file)
                throw Error("ini-file " + path + ": [" + k.section + "] " + k.keys[0] + ": cannot open '" + first +
                            "': " + std::strerror(errno));
            args.set(k.option, *file);
            break;
        }
        case IniConversion::Sized:
        case IniConversion::Megabytes: {
            auto v = cli::parse_sized_integer(first);
            if (!v) throw bad_value(first);
            args.set(k.option, k.conversion == IniConversion::Megabytes ? *v * 1048576 : *v);
            break;
        }
        case IniConversion::Decimal: {
            auto v = cli::parse_decimal_integer(first);
            if (!v) throw bad_value(first);
            args.set(k.option, *v);
            break;
        }
        }
    }
}

// ---- reading the partition files ---------------------------------------------

// Length and CRC of an opened file, read from its first byte.
firmware::PartitionFile measure(const InputFile& file) {
    std::FILE* f = file.handle.get();
    if (std::fseek(f, 0, SEEK_SET) != 0) throw Error("cannot read " + file.path + ": " + std::strerror(errno));
    std::vector<std::uint8_t> block(COPY_BLOCK);
    firmware::PartitionFile info;
    info.present = true;
    std::size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), f)) > 0) {
        info.crc = crc16_xmodem(std::span<const std::uint8_t>(block.data(), n), info.crc);
        info.length += n;
    }
    if (std::ferror(f)) throw Error("cannot read " + file.path + ": " + std::strerror(errno));
    return info;
}

// Copies a whole file into the output; returns the bytes copied.
std::uint64_t copy_file(std::FILE* f, const std::string& path, AtomicOutput& out) {
    return out.copy_from(fileno(f), 0, std::numeric_limits<std::uint64_t>::max(), path);
}

const InputFile* partition_file(const OptionRecord& args, int index) {
    const auto& v = args.get(kPartitions[index].file_key);
    return std::get_if<InputFile>(&v);
}

std::string integer_text(const OptionRecord& args, const std::string& key) {
    const auto& v = args.get(key);
    if (const auto* text = std::get_if<std::string>(&v)) return *text;
    return firmware::to_string(std::get<Int>(v));
}

// ---- building the image ------------------------------------------------------

void build_image(const OptionRecord& args) {
    const std::string format = args.text("format");
    const firmware::Layout* layout = firmware::find_layout(format);
    if (!layout) throw Error("unknown firmware format '" + format + "' (use v1 or v2)");

    const std::filesystem::path output =
        std::filesystem::path(args.text("output_path")) /
        (args.text("firmware_name") + "_" + args.text("firmware_version") + ".bin");
    AtomicOutput out(output);

    // Bootloader.
    std::string boot_path;
    if (args.has_value("boot_file") && !args.text("boot_file").empty()) {
        boot_path = args.text("boot_file");
    } else {
        auto choice = firmware::choose_bootloader(args.text("chip_name"));
        if (!choice.error.empty()) throw Error(choice.error);
        boot_path = (resource_dir() / choice.file_name).string();
    }
    auto boot = cli::open_input_file(boot_path);
    if (!boot) throw Error("cannot open bootloader file " + boot_path + ": " + std::strerror(errno));
    std::uint64_t boot_size = copy_file(boot->handle.get(), boot_path, out);
    if (boot_size > layout->boot_area_size) throw Error("bootloader is too large!");
    out.fill(firmware::FILL, layout->boot_area_size - boot_size);

    // Partition table record.
    std::array<firmware::PartitionFile, firmware::PARTITION_INPUTS> files{};
    firmware::RecordSettings settings;
    settings.factory_id = integer_text(args, "factory_id");
    settings.brand_id = integer_text(args, "brand_id");
    settings.board_name = args.text("board_name");
    settings.hardware_version = args.text("hardware_version");
    settings.firmware_name = args.text("firmware_name");
    settings.firmware_version = args.text("firmware_version");
    settings.chip_name = args.text("chip_name");
    for (int i = 0; i < firmware::PARTITION_INPUTS; ++i) {
        if (const InputFile* f = partition_file(args, i)) files[i] = measure(*f);
        settings.versions[i] = args.integer(kPartitions[i].version_key);
        settings.sizes[i] = args.integer(kPartitions[i].size_key);
    }
    settings.nvdata_size = args.integer("nvdata_size");
    settings.rom_size = args.integer("rom_size");
    const firmware::ImagePlan plan = firmware::plan_image(*layout, settings, files);

    for (int copy = 0; copy < layout->record_copies; ++copy) {
        out.write(plan.bytes);
        out.fill(firmware::FILL, firmware::RECORD_AREA_SIZE - plan.bytes.size());
    }

    // Partitions: each filled to its reserved space, but the last (user file).
    auto write_partition = [&](int index, bool fill_to_reserved) {
        std::uint64_t written = 0;
        if (const InputFile* f = partition_file(args, index)) written = copy_file(f->handle.get(), f->path, out);
        if (written != files[index].length)
            throw Error("partition file " + partition_file(args, index)->path + " changed while building the image");
        if (fill_to_reserved) out.fill(firmware::FILL, plan.reserved[index] - written);
    };
    write_partition(firmware::USER_CODE, true);
    if (layout->user_code_twice) write_partition(firmware::USER_CODE, true);
    write_partition(firmware::ASR, true);
    write_partition(firmware::DNN, true);
    write_partition(firmware::VOICE, true);
    write_partition(firmware::USER_FILE, false);
    out.commit();
}

}  // namespace

void add_parser_argument(cli::Command& parser) {
    parser.add_text("-f,--format", "v1", "version of firmware format(v1 or v2).");
    parser.add_decimal_integer("--factory-id", 100, "factory id.\n(default:100)");
    parser.add_decimal_integer("--brand-id", 100, "brand id\n(default:100)");
    parser.add_text("--board-name", "DEMO_Board", "name of hardware board\n(default:DEMO_Board)");
    parser.add_text("--hardware-version", "2.0.0", "version of hardware board\n(default:2.0.0)");
    parser.add_text("--firmware-name", "Firmware", "name of firmware\n(default:Firmware)");
    parser.add_text("--firmware-version", "2.0.0", "version of firmware\n(default:2.0.0)");
    parser.add_file("--user-code", "path of user code file.");
    parser.add_decimal_integer("--user-code-version", 100, "version of user code.");
    parser.add_sized_integer("--user-code-size", -1, "max size of user-code partition.\n(default:user code real size)");
    parser.add_file("--asr-file", "path of asr file.");
    parser.add_decimal_integer("--asr-version", 100, "version of asr.");
    parser.add_sized_integer("--asr-size", -1, "max size of asr partition.\n(default:asr real size)");
    parser.add_file("--nn-file", "path of nn file.");
    parser.add_decimal_integer("--nn-version", 100, "version of nn.");
    parser.add_sized_integer("--nn-size", -1, "max size of nn partition.\n(default:nn real size)");
    parser.add_file("--voice-file", "path of voice file.");
    parser.add_decimal_integer("--voice-version", 100, "version of voice.");
    parser.add_sized_integer("--voice-size", -1, "max size of voice partition.\n(default:voice real size)");
    parser.add_file("--user-file", "path of user private file.");
    parser.add_decimal_integer("--user-file-version", 100, "version of user file.");
    parser.add_sized_integer("--user-file-size", -1,
                             "max size of user-file partition.\n(default:user-file real size)");
    parser.add_text("--boot-file", std::nullopt, "path of bootloader file.");
    parser.add_sized_integer("--nvdata-size", 32768, "size of nv data area, a multiple of 4KB.\n(default:32K)");
    parser.add_sized_integer("--rom-size", 8388608, "max size of firmware.\n(default:8M)");
    parser.add_text("--output-path", ".", "path of output directory.");
    parser.add_text("--chip-name", "QZ742*", "chip name.");
    parser.add_text("--ini-file", std::nullopt, "path of config file.");
}

void main(cli::OptionRecord& args) {
    if (args.has_value("ini_file") && !args.text("ini_file").empty()) apply_ini(args, args.text("ini_file"));
    for (int i = 0; i < firmware::PARTITION_INPUTS; ++i)
        if (!partition_file(args, i)) std::cout << kPartitions[i].warning << "\n";
    std::cout.flush();
    build_image(args);
}

}  // namespace qz::firmware_maker
