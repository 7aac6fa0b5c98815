// make-firmware: builds a complete flash image from a bootloader and up to
// five partition files, in layout v1 or v2.
#include "toolkit/firmware/firmware_maker.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>

#include "common/atomic_output.h"
#include "common/crc16.h"
#include "common/error.h"
#include "toolkit/firmware/firmware_image.h"
#include "toolkit/firmware/ini_text.h"
#include "toolkit/resources.h"

namespace qz::firmware_maker {
namespace {

using cli::Int;
using firmware::PartitionIndex;

constexpr std::size_t COPY_BLOCK = 131072;  // the copy and CRC buffer: 32 pages, in the L2 cache

using FileOption = std::shared_ptr<InputFile> Options::*;
using IntegerOption = Int Options::*;
using TextOption = std::string Options::*;

// The partition file options, in image order, with their warnings.
struct PartitionOption {
    // Pointers to members of Options, so one row serves whichever Options object is at hand
    // through the .* operator.
    FileOption file;
    IntegerOption version;
    IntegerOption size;
    const char* warning;
};
// Rows are indexed by PartitionIndex, as are the arrays handed to plan_image(); a row out of order
// would give one partition another's file, version or size.
constexpr PartitionOption kPartitions[firmware::PARTITION_INPUTS] = {
    {&Options::user_code, &Options::user_code_version, &Options::user_code_size, "warnning: no user-code file."},
    {&Options::asr_file, &Options::asr_version, &Options::asr_size, "warnning: no asr-file file."},
    {&Options::nn_file, &Options::nn_version, &Options::nn_size, "warnning: no nn-file file."},
    {&Options::voice_file, &Options::voice_version, &Options::voice_size, "warnning: no voice-file file."},
    {&Options::user_file, &Options::user_file_version, &Options::user_file_size, "warnning: no user-file file."},
};

// ---- ini file ---------------------------------------------------------------

// How an ini value becomes an option value. Format, Text and Join3 set a text
// option, Path a file option, the others an integer option.
enum class IniConversion { Format, Text, Join3, Path, Sized, Decimal, Megabytes };

// One row of the ini table. The type of the option passed in picks the constructor, which sets one
// of the three member pointers and leaves the other two null; the conversion says which of them
// apply_ini() will use.
struct IniKey {
    const char* section;
    // Unused places are null. The second and third are read for Join3 alone.
    std::array<const char*, 3> keys;  // one key, or three joined with "."
    IniConversion conversion;
    TextOption text = nullptr;
    FileOption file = nullptr;
    IntegerOption integer = nullptr;

    constexpr IniKey(const char* s, std::array<const char*, 3> k, IniConversion c, TextOption o)
        : section(s), keys(k), conversion(c), text(o) {}
    constexpr IniKey(const char* s, std::array<const char*, 3> k, IniConversion c, FileOption o)
        : section(s), keys(k), conversion(c), file(o) {}
    constexpr IniKey(const char* s, std::array<const char*, 3> k, IniConversion c, IntegerOption o)
        : section(s), keys(k), conversion(c), integer(o) {}

    // Whether the option holds the kind of value the conversion makes.
    constexpr bool fits() const {
        // There is no default case, so a compiler that warns about unhandled enum values can point
        // here when a conversion is added. The return after the switch covers values outside the
        // enum.
        switch (conversion) {
        case IniConversion::Format:
        case IniConversion::Text:
        case IniConversion::Join3:
            return text != nullptr;
        case IniConversion::Path:
            return file != nullptr;
        case IniConversion::Sized:
        case IniConversion::Decimal:
        case IniConversion::Megabytes:
            return integer != nullptr;
        }
        return false;
    }
};

// Processed in this order; the first bad entry stops the command. The factory
// and brand ids stay text as written (checked when the record is built).
constexpr IniKey kIniKeys[] = {
    {"TOOLS", {"chipid"}, IniConversion::Format, &Options::format},
    {"PACKAGE", {"FacterID"}, IniConversion::Text, &Options::factory_id},
    {"PACKAGE", {"ProductID"}, IniConversion::Text, &Options::brand_id},
    {"PACKAGE", {"hard_name"}, IniConversion::Text, &Options::board_name},
    {"PACKAGE", {"hard_version_A", "hard_version_B", "hard_version_C"}, IniConversion::Join3, &Options::hardware_version},
    {"PACKAGE", {"soft_name"}, IniConversion::Text, &Options::firmware_name},
    {"PACKAGE", {"soft_version_1", "soft_version_2", "soft_version_3"}, IniConversion::Join3, &Options::firmware_version},
    {"PACKAGE", {"user_path"}, IniConversion::Path, &Options::user_code},
    {"PACKAGE", {"user_size"}, IniConversion::Sized, &Options::user_code_size},
    {"PACKAGE", {"user_version"}, IniConversion::Decimal, &Options::user_code_version},
    {"PACKAGE", {"asr_path"}, IniConversion::Path, &Options::asr_file},
    {"PACKAGE", {"command_size"}, IniConversion::Sized, &Options::asr_size},
    {"PACKAGE", {"command_version"}, IniConversion::Decimal, &Options::asr_version},
    {"PACKAGE", {"dnn_path"}, IniConversion::Path, &Options::nn_file},
    {"PACKAGE", {"module_size"}, IniConversion::Sized, &Options::nn_size},
    {"PACKAGE", {"module_version"}, IniConversion::Decimal, &Options::nn_version},
    {"PACKAGE", {"voice_path"}, IniConversion::Path, &Options::voice_file},
    {"PACKAGE", {"voice_size"}, IniConversion::Sized, &Options::voice_size},
    {"PACKAGE", {"voice_version"}, IniConversion::Decimal, &Options::voice_version},
    {"PACKAGE", {"user_file_path"}, IniConversion::Path, &Options::user_file},
    {"PACKAGE", {"user_file_size"}, IniConversion::Sized, &Options::user_file_size},
    {"PACKAGE", {"user_file_version"}, IniConversion::Decimal, &Options::user_file_version},
    {"PACKAGE", {"NV_size"}, IniConversion::Sized, &Options::nvdata_size},
    {"PACKAGE", {"flash_size"}, IniConversion::Megabytes, &Options::rom_size},
};
// Checked at compile time because apply_ini() uses the pointer without a null test: a Path row
// holding a text option would otherwise go through a null member pointer at run time.
static_assert(std::ranges::all_of(kIniKeys, [](const IniKey& k) { return k.fits(); }),
              "an ini key converts to another kind of value than its option holds");

// section (exact) -> lower-cased key -> value (trimmed); the last duplicate wins.
using IniData = std::map<std::string, std::map<std::string, std::string>>;

std::string lower(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char above 127 can be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Collects the entries into nested maps, with path used for messages. A section enters the map
// when its first key is reported, so one that reports no keys is later treated as missing.
IniData parse_ini_bytes(std::span<const std::uint8_t> bytes, const std::string& path) {
    IniData data;
    const int error = firmware::parse_ini(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        [&](const std::string& section, const std::string& name, const std::string& value) {
            data[section][lower(name)] = value;
        });
    // A positive result is the number of the malformed line; other results are accepted.
    if (error > 0) throw Error("ini-file " + path + ": malformed line " + std::to_string(error));
    return data;
}

}  // namespace

// Overwrites options with the values of the ini file, row by row through kIniKeys. A missing
// section or key is an error, so the file has to name the paths of the five partitions too.
// Options change as the rows are handled: when a later row throws, the earlier ones have already
// been set. The caller supplies the opener, which keeps file access out of this function.
void apply_ini(Options& options, std::span<const std::uint8_t> ini, const std::string& path,
               const PartitionOpener& open) {
    const IniData data = parse_ini_bytes(ini, path);
    for (const IniKey& k : kIniKeys) {
        // Returns a reference into data, which outlives the loop. The key is lowered as the stored
        // names were, so FacterID is found as facterid, while the section must match exactly.
        auto value_of = [&](const char* key) -> const std::string& {
            auto sec = data.find(k.section);
            if (sec == data.end()) throw Error("ini-file " + path + ": missing section [" + k.section + "]");
            auto it = sec->second.find(lower(key));
            if (it == sec->second.end())
                throw Error("ini-file " + path + ": missing key " + key + " in section [" + k.section + "]");
            return it->second;
        };
        // Builds the error and leaves the throw to the caller, so the control flow stays visible
        // in the cases below.
        auto bad_value = [&](const std::string& v) {
            return Error("ini-file " + path + ": [" + k.section + "] " + k.keys[0] + ": invalid value '" + v + "'");
        };
        const std::string& first = value_of(k.keys[0]);
        switch (k.conversion) {
        case IniConversion::Format:
            // Another chip id is not an error here: the format keeps the value it had before.
            if (first == "QZ742X") options.*k.text = "v1";
            else if (first == "QZ746X" || first == "QZ742X_LITE") options.*k.text = "v2";
            break;
        case IniConversion::Text:
            options.*k.text = first;
            break;
        case IniConversion::Join3:
            // The parts 2, 0 and 1 become 2.0.1. They aren't checked here; plan_image() refuses a
            // version that encode_version() can't take.
            options.*k.text = first + "." + value_of(k.keys[1]) + "." + value_of(k.keys[2]);
            break;
        case IniConversion::Path: {
            try {
                options.*k.file = open(first);
            } catch (const InputError& e) {
                // The opener's error is rethrown with the ini section and key, so the user can see
                // which entry named the file.
                throw Error("ini-file " + path + ": [" + k.section + "] " + k.keys[0] + ": cannot open '" + first +
                            "': " + e.reason);
            }
            break;
        }
        case IniConversion::Sized:
        case IniConversion::Megabytes: {
            auto v = cli::parse_sized_integer(first);
            if (!v) throw bad_value(first);
            // Sized and Megabytes share the parser and differ in the factor: a parsed 8 stays 8
            // bytes for the one and becomes 8388608 for the other.
            options.*k.integer = k.conversion == IniConversion::Megabytes ? *v * 1048576 : *v;
            break;
        }
        case IniConversion::Decimal: {
            // Accepts negative and large numbers that parse; field_u32() checks the range when the
            // record entry of a present file is made.
            auto v = cli::parse_decimal_integer(first);
            if (!v) throw bad_value(first);
            options.*k.integer = *v;
            break;
        }
        }
    }
}

namespace {

// ---- reading the partition files ---------------------------------------------

// Copies a whole file into the output through one small buffer, its CRC
// taken on the way: each block is read once, summed while it is in the cache
// and written. That costs little more than the kernel's own file-to-file copy,
// which reads and writes every byte too; a CRC pass before such a copy reads
// every byte twice.
firmware::PartitionFile copy_measuring(const InputFile& file, OutputSink& out, std::span<std::uint8_t> block) {
    firmware::PartitionFile info;
    info.present = true;
    info.path = file.path();
    std::size_t n;
    // info.length is both the count so far and the next read offset. A short read is fine, since
    // the loop ends only when nothing more is read.
    while ((n = file.read_at(info.length, block)) > 0) {
        // The CRC of the blocks before goes in as the starting value, so the result covers the
        // whole file however the reads were split. It starts from 0, the default in PartitionFile.
        info.crc = crc16_xmodem(block.first(n), info.crc);
        out.write(block.first(n));
        info.length += n;
    }
    return info;
}

// The whole of a file that has no size to go by (a pipe), read in order.
std::vector<std::uint8_t> read_all(const InputFile& file, std::span<std::uint8_t> block) {
    // The vector's size doubles as the read offset, so the bytes must be appended in full before
    // the next read.
    std::vector<std::uint8_t> bytes;
    std::size_t n;
    while ((n = file.read_at(bytes.size(), block)) > 0) bytes.insert(bytes.end(), block.begin(), block.begin() + n);
    return bytes;
}

// Copies a whole file into the output, file to file in the kernel where it
// can (else read and written: another file system, a pipe, memory); returns
// the bytes copied.
std::uint64_t copy_file(const InputFile& file, OutputSink& out) {
    // The largest length stands for everything up to the end of the file.
    return out.copy(file, 0, std::numeric_limits<std::uint64_t>::max());
}

// A borrowed pointer, null when the option wasn't given; the shared pointer in options keeps
// ownership.
InputFile* partition_file(const Options& options, int index) { return (options.*kPartitions[index].file).get(); }

// Needs an index whose file is present, because it dereferences the pointer for the path.
[[noreturn]] void changed_while_building(const Options& options, int index) {
    throw Error("partition file " + partition_file(options, index)->path() + " changed while building the image");
}

}  // namespace

// ---- building the image ------------------------------------------------------

std::vector<std::string> missing_partition_warnings(const Options& options) {
    std::vector<std::string> warnings;
    for (int i = 0; i < firmware::PARTITION_INPUTS; ++i)
        if (!partition_file(options, i)) warnings.emplace_back(kPartitions[i].warning);
    return warnings;
}

// The reference points into the static layout table, so it stays valid for the whole run.
const firmware::Layout& layout_of(const Options& options) {
    const firmware::Layout* layout = firmware::find_layout(options.format);
    if (!layout) throw Error("unknown firmware format '" + options.format + "' (use v1 or v2)");
    return *layout;
}

std::string bootloader_file_name(const Options& options) {
    auto choice = firmware::choose_bootloader(options.chip_name);
    if (!choice.error.empty()) throw Error(choice.error);
    return choice.file_name;
}

// The name Firmware and the version 2.0.0 give Firmware_2.0.0.bin in the output directory.
std::filesystem::path image_path(const Options& options) {
    return utf8_path(options.output_path) / utf8_path(options.firmware_name + "_" + options.firmware_version + ".bin");
}

// Writes the image front to back: boot area, record copies, partitions. The record is planned
// twice. The first plan needs the file lengths alone and runs the size checks before partition
// data is written; the second adds the CRCs found while copying and replaces the record in place.
// The sink therefore has to support rewriting earlier bytes.
void build_image(const Options& options, const InputFile& boot, OutputSink& out) {
    const firmware::Layout* layout = &layout_of(options);

    // Bootloader.
    std::uint64_t boot_size = copy_file(boot, out);
    // Must come before the fill below: both numbers are unsigned, so a larger bootloader would
    // wrap the difference to a huge count. With v2 a bootloader of 5000 bytes is followed by 3192
    // fill bytes.
    if (boot_size > layout->boot_area_size)
        throw Error("bootloader is too large!\nthe bootloader " + boot.path() + " is " + std::to_string(boot_size) +
                    " bytes; the boot area of layout " + layout->name + " holds " +
                    std::to_string(layout->boot_area_size));
    out.fill(firmware::FILL, layout->boot_area_size - boot_size);

    // Partition table record.
    std::array<firmware::PartitionFile, firmware::PARTITION_INPUTS> files{};
    // The values are passed on unchecked; plan_image() converts them and reports the first bad
    // one.
    firmware::RecordSettings settings;
    settings.factory_id = options.factory_id;
    settings.brand_id = options.brand_id;
    settings.board_name = options.board_name;
    settings.hardware_version = options.hardware_version;
    settings.firmware_name = options.firmware_name;
    settings.firmware_version = options.firmware_version;
    settings.chip_name = options.chip_name;
    for (int i = 0; i < firmware::PARTITION_INPUTS; ++i) {
        settings.versions[i] = options.*kPartitions[i].version;
        settings.sizes[i] = options.*kPartitions[i].size;
    }
    settings.nvdata_size = options.nvdata_size;
    settings.rom_size = options.rom_size;

    // A regular file is read once, as it is written: its size plans the
    // record, each block is CRC'd while it is in the cache, and the record is
    // written again with the CRCs at the end. Anything else (a pipe) has no
    // size to plan with, so it is read into memory first.
    auto block = std::make_unique_for_overwrite<std::uint8_t[]>(COPY_BLOCK);
    const std::span<std::uint8_t> buffer(block.get(), COPY_BLOCK);
    // Contents of the inputs without a size, kept until they are written. The entries of regular
    // files stay empty.
    std::array<std::vector<std::uint8_t>, firmware::PARTITION_INPUTS> held{};
    for (int i = 0; i < firmware::PARTITION_INPUTS; ++i) {
        InputFile* f = partition_file(options, i);
        if (!f) continue;
        files[i].present = true;
        files[i].path = f->path();
        if (f->sized()) {
            // The CRC stays 0 in the first plan and is set by write_partition().
            files[i].length = f->size();
        } else {
            held[i] = read_all(*f, buffer);
            files[i].length = held[i].size();
            files[i].crc = crc16_xmodem(held[i]);
        }
    }
    // Remembered for the rewrite at the end, when the sink has grown past the record.
    const std::uint64_t record_at = out.size();
    firmware::ImagePlan plan = firmware::plan_image(*layout, settings, files);
    for (int copy = 0; copy < layout->record_copies; ++copy) {
        out.write(plan.bytes);
        // Each copy takes 8192 bytes with its fill. plan_image() counts on this: the partition
        // addresses it puts in the record start right after the last copy.
        out.fill(firmware::FILL, firmware::RECORD_AREA_SIZE - plan.bytes.size());
    }

    // Partitions: each filled to its reserved space, but the last (user file).
    auto write_partition = [&](int index, bool fill_to_reserved) {
        InputFile* f = partition_file(options, index);
        if (f && f->sized()) {
            const firmware::PartitionFile read = copy_measuring(*f, out, buffer);
            // The record's addresses and the fill were worked out from the planned length, so a
            // file that grew or shrank meanwhile would no longer match them.
            if (read.length != files[index].length) changed_while_building(options, index);
            files[index].crc = read.crc;
        } else if (f) {
            out.write(held[index]);
        }
        // The difference can't go below zero, because plan_image() reserves at least the rounded
        // length or throws. A 5000-byte file in 8192 reserved bytes gets 3192 fill bytes.
        if (fill_to_reserved) out.fill(firmware::FILL, plan.reserved[index] - files[index].length);
    };
    // This order must match the order of the reserve() calls in plan_image(), or the recorded
    // addresses would point at other partitions.
    write_partition(firmware::USER_CODE, true);
    if (layout->user_code_twice) write_partition(firmware::USER_CODE, true);
    write_partition(firmware::ASR, true);
    write_partition(firmware::DNN, true);
    write_partition(firmware::VOICE, true);
    // Left unfilled, so with a user file the image ends at that file's last byte.
    write_partition(firmware::USER_FILE, false);
    // Lengths and settings are the same as in the first plan, so the addresses and reserved sizes
    // come out the same; the new CRCs change the entries they belong to and the table checksum.
    plan = firmware::plan_image(*layout, settings, files);
    for (int copy = 0; copy < layout->record_copies; ++copy)
        out.rewrite(record_at + static_cast<std::uint64_t>(copy) * firmware::RECORD_AREA_SIZE, plan.bytes);
}

// Sizes are registered as sized integers and versions as decimal ones, the same split as in
// kIniKeys. The two ids are text members, and their range is checked in plan_image(). The defaults
// in the help texts are plain words, so a changed default has to be changed here as well.
void add_parser_argument(cli::Command& parser, Options& options) {
    parser.add_text("-f,--format", options.format, "version of firmware format(v1 or v2).");
    parser.add_decimal_integer("--factory-id", options.factory_id, "factory id.\n(default:100)");
    parser.add_decimal_integer("--brand-id", options.brand_id, "brand id\n(default:100)");
    parser.add_text("--board-name", options.board_name, "name of hardware board\n(default:DEMO_Board)");
    parser.add_text("--hardware-version", options.hardware_version, "version of hardware board\n(default:2.0.0)");
    parser.add_text("--firmware-name", options.firmware_name, "name of firmware\n(default:Firmware)");
    parser.add_text("--firmware-version", options.firmware_version, "version of firmware\n(default:2.0.0)");
    parser.add_file("--user-code", options.user_code, "path of user code file.");
    parser.add_decimal_integer("--user-code-version", options.user_code_version, "version of user code.");
    parser.add_sized_integer("--user-code-size", options.user_code_size, "max size of user-code partition.\n(default:user code real size)");
    parser.add_file("--asr-file", options.asr_file, "path of asr file.");
    parser.add_decimal_integer("--asr-version", options.asr_version, "version of asr.");
    parser.add_sized_integer("--asr-size", options.asr_size, "max size of asr partition.\n(default:asr real size)");
    parser.add_file("--nn-file", options.nn_file, "path of nn file.");
    parser.add_decimal_integer("--nn-version", options.nn_version, "version of nn.");
    parser.add_sized_integer("--nn-size", options.nn_size, "max size of nn partition.\n(default:nn real size)");
    parser.add_file("--voice-file", options.voice_file, "path of voice file.");
    parser.add_decimal_integer("--voice-version", options.voice_version, "version of voice.");
    parser.add_sized_integer("--voice-size", options.voice_size, "max size of voice partition.\n(default:voice real size)");
    parser.add_file("--user-file", options.user_file, "path of user private file.");
    parser.add_decimal_integer("--user-file-version", options.user_file_version, "version of user file.");
    parser.add_sized_integer("--user-file-size", options.user_file_size,
                             "max size of user-file partition.\n(default:user-file real size)");
    parser.add_text("--boot-file", options.boot_file, "path of bootloader file.");
    parser.add_sized_integer("--nvdata-size", options.nvdata_size, "size of nv data area, a multiple of 4KB.\n(default:32K)");
    parser.add_sized_integer("--rom-size", options.rom_size, "max size of firmware.\n(default:8M)");
    parser.add_text("--output-path", options.output_path, "path of output directory.");
    parser.add_text("--chip-name", options.chip_name, "chip name.");
    parser.add_text("--ini-file", options.ini_file, "path of config file.");
}

// Runs the command. The ini file comes first because it can replace the format, the names that
// make up the output path and the partition files; its values win over those already in options.
void main(Options& options) {
    if (!options.ini_file.empty()) {
        std::unique_ptr<InputFile> ini;
        try {
            ini = open_input_file(options.ini_file);
        } catch (const InputError&) {
            throw Error("cannot read ini-file: " + options.ini_file);
        }
        // The opener returns a unique pointer's file as a shared one, the type the partition
        // options hold.
        apply_ini(options, ini->contents(), options.ini_file,
                  [](const std::string& path) -> std::shared_ptr<InputFile> { return open_input_file(path); });
    }
    for (const std::string& warning : missing_partition_warnings(options)) std::cout << warning << "\n";
    // Flushed so that the warnings are out before a later error message, which goes to standard
    // error.
    std::cout.flush();

    // The checks in the order the command has always made them: the layout,
    // the output, the bootloader.
    layout_of(options);
    FileOutput out(image_path(options));
    out.open();
    // A given bootloader file skips the choice by chip name, so a chip name that
    // choose_bootloader() doesn't know can still be used with it.
    const std::string boot_path =
        options.boot_file.empty() ? (resource_dir() / bootloader_file_name(options)).string() : options.boot_file;
    std::unique_ptr<InputFile> boot;
    try {
        boot = open_input_file(boot_path);
    } catch (const InputError& e) {
        throw Error("cannot open bootloader file " + boot_path + ": " + e.reason);
    }
    build_image(options, *boot, out);
    // Reached only when the whole image was built; an exception from build_image() leaves before
    // the commit.
    out.commit();
}

}  // namespace qz::firmware_maker
