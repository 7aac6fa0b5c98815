/*
 * Turns option values and file measurements into the partition table record and the space for each
 * partition input. plan_image() drives the helpers: it converts and checks the values, walks the
 * partitions in flash order with one running address, places the NV area at the end of the rom,
 * then encodes the record with its checksum. An entry takes the running address before its
 * partition's space is added, so the order of those calls fixes the layout. The first failed check
 * throws.
 */
#include "toolkit/firmware/firmware_image.h"

#include <algorithm>
#include <limits>

#include "toolkit/error.h"

namespace qz::firmware {
namespace {

// The first partition address must equal the boot area plus 8192 bytes per record copy, because
// the image is written front to back: 24576 + 2 * 8192 = 40960 for v1, and 8192 + 8192 = 16384 for
// v2.
constexpr Layout kLayouts[] = {
    {"v1", 1, 24576, 2, 40960, true},
    {"v2", 2, 8192, 1, 16384, false},
};

struct PartitionMessages {
    const char* file;  // what the file is, in messages
    const char* version_option;
    const char* size_option;
    const char* ini_size_key;
    const char* overflow;
    const char* alignment;
};

constexpr PartitionMessages kMessages[PARTITION_INPUTS] = {
    {"user-code file", "user-code-version", "user-code-size", "user_size", "user-code partition overflow!",
     "user-code-size must align to 4KB!"},
    {"asr file", "asr-version", "asr-size", "command_size", "asr partition overflow!", "asr-size must align to 4KB!"},
    {"nn file", "nn-version", "nn-size", "module_size", "nn partition overflow!", "nn_size must align to 4KB!"},
    {"voice file", "voice-version", "voice-size", "voice_size", "voice partition overflow!",
     "voice_size must align to 4KB!"},
    {"user file", "user-file-version", "user-file-size", "user_file_size", "user_file partition overflow!",
     "user_file_size must align to 4KB!"},
};

// "user-code partition overflow!" and what did not fit into what.
std::string overflow_message(int index, const PartitionFile& file, std::uint64_t rounded, cli::Int room) {
    const PartitionMessages& m = kMessages[index];
    return std::string(m.overflow) + "\nthe " + m.file + " " + file.path + " is " + std::to_string(file.length) +
           " bytes (" + std::to_string(rounded) + " in 4 KiB units); the partition's room is " + to_string(room) +
           " bytes, set by --" + m.size_option + " (" + m.ini_size_key + " in an ini file)";
}

constexpr cli::Int kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr cli::Int kU64Max = std::numeric_limits<std::uint64_t>::max();

cli::Int unsigned_value(const std::string& text, cli::Int max, const std::string& what) {
    auto v = cli::parse_decimal_integer(text);
    if (!v) throw Error(what + " is not a decimal integer: " + text);
    // Compared before the caller narrows the value, so a brand id of 18446744073709551616 is
    // refused rather than wrapped to 0.
    if (*v < 0 || *v > max) throw Error(what + " is out of range: " + text);
    return *v;
}

// The limit must not exceed N, since the copy doesn't check the field's end. Zero-filling first
// pads a shorter name; a name as long as the field has no zero after it.
template <std::size_t N>
void put_name(std::array<std::uint8_t, N>& field, const std::string& text, std::size_t limit, const char* message) {
    if (text.size() > limit) throw Error(message);
    field.fill(0);
    std::copy(text.begin(), text.end(), field.begin());
}

std::uint32_t version_value(const std::string& text, const std::string& what) {
    auto v = encode_version(text);
    if (!v) throw Error(what + " must be a.b.c with numbers from 0 to 255: " + text);
    return *v;
}

std::uint32_t field_u32(cli::Int value, const std::string& what) {
    if (value < 0 || value > kU32Max) throw Error(what + " does not fit in 32 bits: " + to_string(value));
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string to_string(cli::Int value) { return cli::decimal_text(value); }

const Layout* find_layout(const std::string& format) {
    for (const Layout& l : kLayouts)
        if (format == l.name) return &l;
    return nullptr;
}

BootloaderChoice choose_bootloader(const std::string& chip_name) {
    // The length test guarantees two characters for substr(3, 2) below: QZ742X gives 42.
    if (chip_name.compare(0, 3, "QZ7") != 0 || chip_name.size() < 5) return {"", "chip name error!"};
    const std::string family = chip_name.substr(3, 2);
    if (family == "42") return {"qz742x_bootloader.bin", ""};
    if (family == "46") return {"qz746x_bootloader.bin", ""};
    if (family == "58") {
        static constexpr struct {
            const char* chip;
            const char* file;
        } k58[] = {{"QZ758X", "qz758x_bootloader.bin"},
                   {"QZ758XV5", "qz758x_bootloader_V5.bin"},
                   {"QZ758XV7", "qz758x_bootloader_V7.bin"}};
        // This family is matched by the full name, so QZ758X and QZ758XV5 get different files and
        // an unlisted suffix gets the message below.
        for (const auto& e : k58)
            if (chip_name == e.chip) return {e.file, ""};
        return {"", "please add bootloader file."};
    }
    return {"", "chip name error!"};
}

ImagePlan plan_image(const Layout& layout, const RecordSettings& s,
                     const std::array<PartitionFile, PARTITION_INPUTS>& files) {
    ImagePlan plan;
    Partitions_info_t& r = plan.record;

    r.ManufacturerID = static_cast<std::uint32_t>(unsigned_value(s.factory_id, kU32Max, "factory id"));
    auto brand = static_cast<std::uint64_t>(unsigned_value(s.brand_id, kU64Max, "brand id"));
    // Low word first: a brand id of 4294967298 is stored as {2, 1}.
    r.ProductID = {static_cast<std::uint32_t>(brand), static_cast<std::uint32_t>(brand >> 32)};
    put_name(r.HWName, s.board_name, NAME_FIELD_SIZE, "board name is too long!");
    r.HWVersion = version_value(s.hardware_version, "hardware version");
    put_name(r.SWName, s.firmware_name, NAME_FIELD_SIZE, "firmware name is too long!");
    r.SWVersion = version_value(s.firmware_version, "firmware version");
    r.BootLoaderVersion = BOOTLOADER_VERSION;
    put_name(r.ChipName, s.chip_name, CHIP_NAME_FIELD_SIZE - 1, "chip name is too long!");
    r.FirwareFormatVer = layout.format_number;
    r.Reserve = RESERVED_BYTES;

    std::uint64_t address = layout.first_partition_address;
    // Captures address by reference and reads it when called, so it has to run before reserve()
    // for the same partition.
    auto make_entry = [&](int index, std::uint8_t status) {
        const PartitionFile& f = files[index];
        if (!f.present) return Partition_t::empty();
        Partition_t p;
        p.version = field_u32(s.versions[index], kMessages[index].version_option);
        p.address = field_u32(static_cast<cli::Int>(address), "address of the partition after --" +
                                                                  std::string(kMessages[index].size_option));
        p.size = field_u32(static_cast<cli::Int>(f.length), "partition file length");
        p.crc = f.crc;
        p.status = status;
        return p;
    };
    // Moves the running address past the partition. Without a positive size the space is the
    // rounded file length, 8192 for 5000 bytes; with one it is that size, even if the file is
    // absent. The rounded length is compared, so a 5000-byte file doesn't fit a size of 5000.
    auto reserve = [&](int index) {
        const cli::Int size = s.sizes[index];
        const std::uint64_t rounded = files[index].present ? round_up(files[index].length) : 0;
        std::uint64_t space = rounded;
        if (size > 0) {
            if (static_cast<cli::Int>(rounded) > size) throw Error(overflow_message(index, files[index], rounded, size));
            if (size % static_cast<cli::Int>(PARTITION_UNIT) != 0) throw Error(kMessages[index].alignment);
            if (size > kU64Max / 2) throw Error(std::string(kMessages[index].size_option) + " is too large: " + to_string(size));
            space = static_cast<std::uint64_t>(size);
        }
        plan.reserved[index] = space;
        address += space;
    };

    r.user_code1 = make_entry(USER_CODE, STATUS_USER_CODE);
    reserve(USER_CODE);
    if (layout.user_code_twice) {
        // The address has already moved past the first copy. In v1 a 5000-byte user code without a
        // set size is entered at 40960 and 49152, and the next partition starts at 57344.
        r.user_code2 = make_entry(USER_CODE, STATUS_USER_CODE);
        address += plan.reserved[USER_CODE];
    } else {
        r.user_code2 = Partition_t::empty();
    }
    r.asr_cmd_model = make_entry(ASR, STATUS_DATA);
    reserve(ASR);
    r.dnn_model = make_entry(DNN, STATUS_DATA);
    reserve(DNN);
    r.voice = make_entry(VOICE, STATUS_DATA);
    reserve(VOICE);
    r.user_file = make_entry(USER_FILE, STATUS_DATA);
    reserve(USER_FILE);

    if (s.nvdata_size % static_cast<cli::Int>(PARTITION_UNIT) != 0) throw Error("nvdata-size must align to 4KB!");
    // The NV area takes the last bytes of the rom: 8388608 - 32768 puts it at 8355840. A negative
    // multiple of 4096 gets past the test above and is stopped by field_u32() below.
    const cli::Int start = s.rom_size - s.nvdata_size;
    if (start < 0) throw Error("rom size " + to_string(s.rom_size) + " is smaller than nvdata size " + to_string(s.nvdata_size));
    r.ConsumerDataStartAddr = field_u32(start, "NV data start address");
    r.ConsumerDataSize = field_u32(s.nvdata_size, "nvdata-size");

    plan.bytes = encode_partitions_info(r);
    // The checksum is taken from an encoding made before its field is set, so the record has to be
    // encoded again to carry it. Record fields must be complete before this point.
    r.PartitionTableChecksum = plain_checksum(plan.bytes);
    plan.bytes = encode_partitions_info(r);

    // Ending exactly at the NV area is allowed. The user file counts with its reserved space here,
    // although the image isn't filled up to it.
    if (s.nvdata_size + static_cast<cli::Int>(address) > s.rom_size)
        throw Error("rom size overflow!\nthe partitions end at " + std::to_string(address) + " bytes and the NV area takes " +
                    to_string(s.nvdata_size) + ": " + to_string(s.nvdata_size + static_cast<cli::Int>(address)) +
                    " bytes, more than the rom size of " + to_string(s.rom_size) +
                    " bytes (--rom-size; flash_size in an ini file, in MiB)");
    return plan;
}

}  // namespace qz::firmware
