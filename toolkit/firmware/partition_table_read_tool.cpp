// get-partition-table: prints the identification part of an image's
// partition table record: where layout v2 places it, or where layout v1 does
// when the bytes there are no layout-v2 record but a layout-v1 record is.
#include "toolkit/firmware/partition_table_read_tool.h"

#include <utf8.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/input_file.h"
#include "common/partition_table.h"
#include "common/error.h"

namespace qz::partition_table_read_tool {
namespace {

constexpr std::uint64_t RECORD_OFFSET = 8192;
constexpr std::uint64_t V1_RECORD_OFFSET = 24576;
constexpr std::uint8_t V1_FORMAT = 1;
constexpr std::uint8_t V2_FORMAT = 2;
constexpr std::size_t READ_LIMIT = 1000;
const std::string RULE(38, '=');

std::string name_field(const std::array<std::uint8_t, NAME_FIELD_SIZE>& field, const std::string& path,
                       const char* what) {
    std::string text = field_text(field);
    if (!utf8::is_valid(text.begin(), text.end()))
        throw Error(path + ": " + what + " of the partition table is not valid UTF-8");
    return text;
}

// The record at `offset`, or nothing when fewer than its 278 bytes are there.
std::optional<Partitions_info_t> record_at(const InputFile& image, std::uint64_t offset) {
    std::vector<std::uint8_t> buf(READ_LIMIT);
    std::size_t got = 0;
    try {
        got = image.read_at(offset, buf);
    } catch (const InputError&) {
        got = 0;  // unreadable counts as too short
    }
    if (got < PARTITIONS_INFO_SIZE) return std::nullopt;
    return decode_partitions_info(std::span<const std::uint8_t, PARTITIONS_INFO_SIZE>(buf.data(), PARTITIONS_INFO_SIZE));
}

}  // namespace

Partitions_info_t describe_partition_table(const InputFile& image, std::ostream& out) {
    const std::string& path = image.path();
    std::optional<Partitions_info_t> record = record_at(image, RECORD_OFFSET);
    if (!record) throw Error(path + ": too short to hold a partition table at offset 8192");
    // A layout-v1 image keeps its record behind a larger boot area.
    if (record->FirwareFormatVer != V2_FORMAT) {
        std::optional<Partitions_info_t> v1 = record_at(image, V1_RECORD_OFFSET);
        if (v1 && v1->FirwareFormatVer == V1_FORMAT) record = v1;
    }
    const Partitions_info_t info = *record;

    auto version = [](std::uint32_t v) {
        auto p = decode_version(v);
        return std::to_string(p.a) + " . " + std::to_string(p.b) + " . " + std::to_string(p.c);
    };
    out << RULE << "\n";
    out << "firmware:  " << path << "\n";
    out << "ManufacturerID:  " << info.ManufacturerID << "\n";
    out << "ProductID:  " << info.ProductID[0] << "\n";
    out.flush();
    const std::string hw_name = name_field(info.HWName, path, "HWName");
    out << "HWName:  " << hw_name << "\n";
    out << "HWVersion:  " << version(info.HWVersion) << "\n";
    out.flush();
    const std::string sw_name = name_field(info.SWName, path, "SWName");
    out << "SWName:  " << sw_name << "\n";
    out << "SWVersion:  " << version(info.SWVersion) << "\n";
    out << RULE << "\n";
    return info;
}

void add_parser_argument(cli::Command& parser, Options& options) {
    parser.add_text("image", options.image, "firmware image to read\n(default:Firmware_V456.bin)");
}

void main(Options& options) {
    // Without a name, the default image; a failure to open it says how to name one.
    const bool named = !options.image.empty();
    const std::string path = named ? options.image : DEFAULT_IMAGE;
    std::unique_ptr<InputFile> image;
    try {
        image = open_input_file(path);
    } catch (const InputError& e) {
        std::string message = "cannot open firmware image " + path + ": " + e.reason;
        if (!named)
            message += "\nno image was named, so " + path +
                       " in the current folder was read; name the image to read: qzkit gpt IMAGE";
        throw Error(message);
    }
    describe_partition_table(*image, std::cout);
}

}  // namespace qz::partition_table_read_tool
