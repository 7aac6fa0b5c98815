/*
 * Converts the partition table record between its packed bytes and Partitions_info_t, and answers
 * questions about it: its checksums, the room of an entry, the meaning of a status. Encoding and
 * decoding go field by field at fixed offsets, so the struct's padding and the host's byte order
 * play no part; a change to one side needs the same change in the other. Neither checks or
 * computes the checksum. A caller that builds a record encodes it, sums the bytes, stores the sum
 * in PartitionTableChecksum and encodes again, or patches the last two bytes.
 */
#include "partition_table.h"

#include <algorithm>
#include <charconv>

#include "le.h"

namespace qz {

// Writes exactly PARTITION_SIZE (17) bytes: four 32-bit words and the status byte at offset 16.
// The caller provides the space.
void encode_partition(const Partition_t& p, std::uint8_t* out) {
    le::put_u32(out + 0, p.version);
    le::put_u32(out + 4, p.address);
    le::put_u32(out + 8, p.size);
    le::put_u32(out + 12, p.crc);
    out[16] = p.status;
}

Partition_t decode_partition(const std::uint8_t* in) {
    Partition_t p;
    p.version = le::get_u32(in + 0);
    p.address = le::get_u32(in + 4);
    p.size = le::get_u32(in + 8);
    p.crc = le::get_u32(in + 12);
    p.status = in[16];
    return p;
}

// The fields follow each other without gaps: HWName fills 12..75, HWVersion starts at 76, SWName
// fills 80..143, ChipName 152..160, the format byte is 161 and Reserve 162..165. A field that
// changes size moves everything after it.
RecordBytes encode_partitions_info(const Partitions_info_t& info) {
    RecordBytes b{};
    std::uint8_t* p = b.data();
    le::put_u32(p + 0, info.ManufacturerID);
    le::put_u32(p + 4, info.ProductID[0]);
    le::put_u32(p + 8, info.ProductID[1]);
    std::copy(info.HWName.begin(), info.HWName.end(), p + OFFSET_HWNAME);
    le::put_u32(p + 76, info.HWVersion);
    std::copy(info.SWName.begin(), info.SWName.end(), p + OFFSET_SWNAME);
    le::put_u32(p + 144, info.SWVersion);
    le::put_u32(p + 148, info.BootLoaderVersion);
    std::copy(info.ChipName.begin(), info.ChipName.end(), p + OFFSET_CHIPNAME);
    p[161] = info.FirwareFormatVer;
    std::copy(info.Reserve.begin(), info.Reserve.end(), p + 162);
    // Six entries of 17 bytes take 102 bytes, so the loop ends at 166 + 102 = 268, where
    // ConsumerDataStartAddr begins.
    std::size_t offset = OFFSET_PARTITIONS;
    for (const Partition_t* part : info.partitions()) {
        encode_partition(*part, p + offset);
        offset += PARTITION_SIZE;
    }
    le::put_u32(p + 268, info.ConsumerDataStartAddr);
    le::put_u32(p + 272, info.ConsumerDataSize);
    le::put_u16(p + OFFSET_CHECKSUM, info.PartitionTableChecksum);
    return b;
}

// Accepts any content: names may lack a zero byte and statuses may be unknown. Judging the values
// is left to the caller.
Partitions_info_t decode_partitions_info(std::span<const std::uint8_t, PARTITIONS_INFO_SIZE> bytes) {
    const std::uint8_t* p = bytes.data();
    Partitions_info_t info;
    info.ManufacturerID = le::get_u32(p + 0);
    info.ProductID = {le::get_u32(p + 4), le::get_u32(p + 8)};
    std::copy_n(p + OFFSET_HWNAME, NAME_FIELD_SIZE, info.HWName.begin());
    info.HWVersion = le::get_u32(p + 76);
    std::copy_n(p + OFFSET_SWNAME, NAME_FIELD_SIZE, info.SWName.begin());
    info.SWVersion = le::get_u32(p + 144);
    info.BootLoaderVersion = le::get_u32(p + 148);
    std::copy_n(p + OFFSET_CHIPNAME, CHIP_NAME_FIELD_SIZE, info.ChipName.begin());
    info.FirwareFormatVer = p[161];
    std::copy_n(p + 162, 4, info.Reserve.begin());
    std::size_t offset = OFFSET_PARTITIONS;
    for (Partition_t* part : info.partitions()) {
        *part = decode_partition(p + offset);
        offset += PARTITION_SIZE;
    }
    info.ConsumerDataStartAddr = le::get_u32(p + 268);
    info.ConsumerDataSize = le::get_u32(p + 272);
    info.PartitionTableChecksum = le::get_u16(p + OFFSET_CHECKSUM);
    return info;
}

// Stops before the checksum field, so the stored value doesn't affect its own sum. The mask
// matters: 276 bytes of 0xFF add up to 70380, which becomes 4844.
std::uint16_t plain_checksum(std::span<const std::uint8_t, PARTITIONS_INFO_SIZE> bytes) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < OFFSET_CHECKSUM; ++i) sum += bytes[i];
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

std::uint16_t status_neutral_checksum(std::span<const std::uint8_t, PARTITIONS_INFO_SIZE> bytes) {
    // Offsets of the status bytes and the value each counts as.
    static constexpr struct {
        std::size_t offset;
        std::uint8_t counts_as;
    } kStatus[] = {{182, 0xF0}, {199, 0xFF}, {216, 0x00}, {233, 0x00}, {250, 0x00}, {267, 0x00}};
    // Swaps each real status byte for its fixed value, so a change of status leaves the sum as it
    // was: whether the byte at 182 is 0xF0 or 0xFC, it counts as 0xF0. The offsets are 166 + 16 =
    // 182 and then every 17 bytes. Unsigned arithmetic wraps, so a subtraction that dips below
    // zero still comes out right modulo 65536.
    unsigned sum = plain_checksum(bytes);
    for (const auto& s : kStatus) sum = sum - bytes[s.offset] + s.counts_as;
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

std::optional<std::uint32_t> encode_version(std::string_view text) {
    std::uint32_t parts[3];
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (pos > text.size()) return std::nullopt;
        std::size_t dot = text.find('.', pos);
        // The third part also ends at a dot, so "1.2.3.beta" is read as 1.2.3, while "1.2.3beta"
        // fails the digit test.
        std::string_view part = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        if (part.empty()) return std::nullopt;
        std::size_t start = 0;
        if (part[0] == '+' || part[0] == '-') start = 1;  // a sign is allowed; the range check decides
        bool negative = part[0] == '-';
        std::string_view digits = part.substr(start);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        unsigned long long value = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // A number too long for unsigned long long is reported through ec and refused here, before
        // the range check.
        if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
        // "-0" passes as 0, "-1" doesn't.
        if (value > 255 || (negative && value != 0)) return std::nullopt;
        parts[i] = static_cast<std::uint32_t>(value);
        if (i < 2) {
            if (dot == std::string_view::npos) return std::nullopt;
            pos = dot + 1;
        }
    }
    // "1.2.3" gives 65536 + 512 + 3 = 66051. With each part at most 255, the top byte of the
    // result is always 0.
    return parts[0] * 65536u + parts[1] * 256u + parts[2];
}

std::string_view status_meaning(std::uint8_t status) {
    switch (status) {
        case STATUS_USER_CODE: return "user code";
        case STATUS_USER_CODE_UPDATED: return "updated user code";
        case STATUS_DATA: return "data";
        case STATUS_EMPTY: return "empty";
        default: return "unknown";
    }
}

// Narrows the end down from the top of the 32-bit space to the nearest start above this entry.
// Sizes play no part, so an entry that overlaps its neighbour still gets only the room up to it.
// index must be below PARTITION_COUNT.
PartitionRoom partition_room(const Partitions_info_t& info, std::size_t index) {
    const auto parts = info.partitions();
    const std::uint64_t start = parts[index]->address;
    PartitionRoom room;
    std::uint64_t end = std::uint64_t{1} << 32;
    for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
        // An entry at the same address doesn't bound this one, so the room is never 0.
        if (i == index || is_empty(*parts[i]) || parts[i]->address <= start) continue;
        if (parts[i]->address < end) {
            end = parts[i]->address;
            room.next = i;
            room.bounded = true;
        }
    }
    // With <=, the NV area wins when it starts at the same address as the nearest entry. It counts
    // as a bound even when ConsumerDataSize is 0.
    if (info.ConsumerDataStartAddr > start && info.ConsumerDataStartAddr <= end) {
        end = info.ConsumerDataStartAddr;
        room.next = PARTITION_COUNT;
        room.bounded = true;
    }
    // For an entry at 0x4000 with the next one at 0x10000 this gives 0xC000.
    room.bytes = end - start;
    return room;
}

ChecksumForm checksum_form(std::span<const std::uint8_t, PARTITIONS_INFO_SIZE> bytes) {
    const Partitions_info_t info = decode_partitions_info(bytes);
    // Tested first, so a record whose two sums are equal counts as status-neutral. Past the next
    // line, the stored value is known to match the plain sum alone.
    if (info.PartitionTableChecksum == status_neutral_checksum(bytes)) return ChecksumForm::status_neutral;
    if (info.PartitionTableChecksum != plain_checksum(bytes)) return ChecksumForm::none;
    // Layout v2 as the image builder writes it: user_code2 empty, every other
    // entry empty or carrying the builder's status byte.
    bool builder = info.FirwareFormatVer == 2 && is_empty(info.user_code2);
    const auto parts = info.partitions();
    for (std::size_t i = 0; i < PARTITION_COUNT && builder; ++i) {
        // Index 1 is user_code2, already tested above.
        if (i == 1 || is_empty(*parts[i])) continue;
        // Entry 0 must have the user code status and the others the data status; the first
        // mismatch ends the loop.
        builder = parts[i]->status == (i == 0 ? STATUS_USER_CODE : STATUS_DATA);
    }
    return builder ? ChecksumForm::plain_builder : ChecksumForm::plain_other;
}

std::string field_text(std::span<const std::uint8_t> field) {
    auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return std::string(field.begin(), end);
}

}  // namespace qz
