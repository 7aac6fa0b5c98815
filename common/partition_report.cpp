/*
 * Turns the raw bytes of a partition table record into a section of named fields, a table of
 * entries and a list of checks. describe_partition_record decodes the bytes for the fields but
 * gives the checksum functions the bytes themselves, which they sum as stored. Problems met while
 * the entry rows are built are gathered as text and become checks after the loop. A bad value ends
 * up as a failed check and doesn't cut the description short. The NV area takes part in the
 * overlap search as one more extent, with index PARTITION_COUNT.
 */
#include "common/partition_report.h"

#include <algorithm>
#include <cstdio>

namespace qz {

using describe::Value;

std::string_view checksum_form_text(ChecksumForm form) {
    switch (form) {
        case ChecksumForm::status_neutral: return "status-neutral";
        case ChecksumForm::plain_builder: return "plain (as the image builder writes it)";
        case ChecksumForm::plain_other: return "plain";
        case ChecksumForm::none: return "none";
    }
    // Reached only by a value that is none of the enumerators, since the switch has no default.
    return "none";
}

std::string room_bound_text(const PartitionRoom& room) {
    // bounded has to be tested first: next is PARTITION_COUNT by default too, so an unbounded room
    // would otherwise read as "NV area".
    if (!room.bounded) return "-";
    if (room.next == PARTITION_COUNT) return "NV area";
    return std::string(PARTITION_NAMES[room.next]);
}

// Collects the extents that hold bytes, then compares each pair once. The NV area is added last,
// so in a pair it is always the second index, and the first is the lower one in record order.
std::vector<std::pair<std::size_t, std::size_t>> overlapping_entries(const Partitions_info_t& info) {
    struct Extent {
        std::size_t index;
        std::uint64_t start, end;
    };
    std::vector<Extent> extents;
    const auto parts = info.partitions();
    for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
        // An empty entry has 0xFFFFFFFF as address and size, which is no real extent, and an entry
        // of size 0 covers no byte that could overlap.
        if (is_empty(*parts[i]) || parts[i]->size == 0) continue;
        // The end is computed in 64 bits: address 0xFFFFF000 with size 0x2000 ends at 0x100001000,
        // where 32 bits would wrap to 0x1000 and hide overlaps.
        extents.push_back({i, parts[i]->address, std::uint64_t{parts[i]->address} + parts[i]->size});
    }
    if (info.ConsumerDataSize > 0)
        extents.push_back({PARTITION_COUNT, info.ConsumerDataStartAddr,
                           std::uint64_t{info.ConsumerDataStartAddr} + info.ConsumerDataSize});
    std::vector<std::pair<std::size_t, std::size_t>> out;
    // Extents are half-open, so neighbours that only touch don't overlap: for 0x4000..0x5000 and
    // 0x5000..0x6000 the test 0x5000 < 0x5000 fails.
    for (std::size_t a = 0; a < extents.size(); ++a)
        for (std::size_t b = a + 1; b < extents.size(); ++b)
            if (extents[a].start < extents[b].end && extents[b].start < extents[a].end)
                out.emplace_back(extents[a].index, extents[b].index);
    return out;
}

std::string printable_field(std::span<const std::uint8_t> field) {
    std::string out;
    for (std::uint8_t b : field) {
        if (b == 0) break;
        // Only ASCII control bytes are escaped. Bytes from 0x80 up go through unchanged, so text
        // in a multi-byte encoding survives.
        if (b < 0x20 || b == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", b);
            out += buf;
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

namespace {

// Writes 0x00010203 as "1.2.3". decode_version drops the top byte, so a nonzero one is added in
// brackets; otherwise two different stored values would look the same.
std::string version_text(std::uint32_t v) {
    const VersionParts p = decode_version(v);
    std::string s = std::to_string(p.a) + "." + std::to_string(p.b) + "." + std::to_string(p.c);
    if (v >> 24) s += " (top byte " + describe::hex_text(v >> 24, 2) + ")";
    return s;
}

std::string entry_name(std::size_t index) {
    return index == PARTITION_COUNT ? std::string("NV area") : std::string(PARTITION_NAMES[index]);
}

}  // namespace

describe::Section describe_partition_record(std::span<const std::uint8_t, PARTITIONS_INFO_SIZE> bytes,
                                            std::string name) {
    const Partitions_info_t info = decode_partitions_info(bytes);
    describe::Section s;
    s.name = std::move(name);

    // The first word is the low half: {5, 1} gives 0x100000005, or 4294967301.
    const std::uint64_t product = (std::uint64_t{info.ProductID[1]} << 32) | info.ProductID[0];
    s.field("ManufacturerID", Value::num(info.ManufacturerID));
    // Value::num is given a signed 64-bit number here, so an ID above its maximum is passed as
    // decimal text and not turned negative.
    s.field("ProductID", product <= 0x7FFFFFFFFFFFFFFFull ? Value::num(static_cast<std::int64_t>(product))
                                                          : Value::of(std::to_string(product)));
    s.field("HWName", Value::of(printable_field(info.HWName)));
    s.field("HWVersion", Value::of(version_text(info.HWVersion)));
    s.field("SWName", Value::of(printable_field(info.SWName)));
    s.field("SWVersion", Value::of(version_text(info.SWVersion)));
    s.field("BootLoaderVersion", Value::of(version_text(info.BootLoaderVersion)));
    s.field("ChipName", Value::of(printable_field(info.ChipName)));
    s.field("FirwareFormatVer", Value::num(info.FirwareFormatVer));
    s.field("ConsumerDataStartAddr", Value::hex(info.ConsumerDataStartAddr));
    s.field("ConsumerDataSize", Value::size(info.ConsumerDataSize));
    const std::uint16_t plain = plain_checksum(bytes);
    const std::uint16_t neutral = status_neutral_checksum(bytes);
    const ChecksumForm form = checksum_form(bytes);
    s.field("PartitionTableChecksum", Value::hex(info.PartitionTableChecksum, 4));
    s.field("plain checksum", Value::hex(plain, 4));
    s.field("status-neutral checksum", Value::hex(neutral, 4));
    s.field("checksum form", Value::of(checksum_form_text(form)));

    describe::Table& t =
        s.table("entries", {"name", "version", "address", "size", "end", "room", "next", "crc", "status", "meaning"});
    const auto parts = info.partitions();
    // These flags start out true and are cleared by the first bad entry, while the detail strings
    // go on collecting all bad entries, separated by "; ".
    bool crc_fields_ok = true, status_ok = true;
    std::string crc_detail, status_detail;
    for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
        const Partition_t& p = *parts[i];
        const std::string meaning(status_meaning(p.status));
        // An empty entry gets dashes and skips the checks below. Its crc of 0xFFFFFFFF would
        // otherwise fail the test of the high 16 bits.
        if (is_empty(p)) {
            t.row({Value::of(PARTITION_NAMES[i]), Value::of("-"), Value::of("-"), Value::of("-"), Value::of("-"),
                   Value::of("-"), Value::of("-"), Value::of("-"), Value::hex(p.status, 2), Value::of(meaning)});
            continue;
        }
        const PartitionRoom room = partition_room(info, i);
        t.row({Value::of(PARTITION_NAMES[i]), Value::num(p.version), Value::hex(p.address),
               Value::size(p.size), Value::hex(std::uint64_t{p.address} + p.size), Value::size(room.bytes),
               Value::of(room_bound_text(room)), Value::hex(p.crc, 4), Value::hex(p.status, 2), Value::of(meaning)});
        // The field is 32 bits wide but its value must fit in 16: 0x00011234 is reported,
        // 0x00001234 is not.
        if (p.crc >> 16) {
            crc_fields_ok = false;
            crc_detail += (crc_detail.empty() ? "" : "; ") + std::string(PARTITION_NAMES[i]) + " holds " +
                          describe::hex_text(p.crc) + ", whose high 16 bits are not 0";
        }
        // Compares with the text status_meaning returns for values it doesn't know, so changing
        // that word there means changing it here.
        if (meaning == "unknown") {
            status_ok = false;
            status_detail += (status_detail.empty() ? "" : "; ") + std::string(PARTITION_NAMES[i]) +
                             " has status " + describe::hex_text(p.status, 2) + ", a value not in use";
        }
    }

    // Large enough for both messages: the longer one stays under 100 characters, as each sum is a
    // 16-bit value printed with four digits.
    char detail[160];
    switch (form) {
        case ChecksumForm::none:
            std::snprintf(detail, sizeof detail, "stored 0x%04X matches neither the plain sum 0x%04X nor the status-neutral sum 0x%04X",
                          info.PartitionTableChecksum, plain, neutral);
            break;
        // Covers the three matching forms. The two plain ones share the word "plain" here; the
        // "checksum form" field above tells them apart.
        default:
            std::snprintf(detail, sizeof detail, "stored 0x%04X matches the %s sum", info.PartitionTableChecksum,
                          form == ChecksumForm::status_neutral ? "status-neutral" : "plain");
    }
    s.check("checksum", form != ChecksumForm::none, detail);
    s.check("format", info.FirwareFormatVer == 1 || info.FirwareFormatVer == 2,
            "FirwareFormatVer is " + std::to_string(info.FirwareFormatVer) +
                (info.FirwareFormatVer == 1 || info.FirwareFormatVer == 2 ? "" : ", not 1 or 2"));
    const bool reserve_ok = std::all_of(info.Reserve.begin(), info.Reserve.end(), [](auto b) { return b == 0xFF; });
    s.check("reserve", reserve_ok, reserve_ok ? "FF FF FF FF" : "Reserve is not FF FF FF FF");
    // The zero may be anywhere in the nine bytes. Without one, code that reads the field as a C
    // string would run on into the next field.
    const bool chip_ok = std::find(info.ChipName.begin(), info.ChipName.end(), 0) != info.ChipName.end();
    s.check("chip name", chip_ok, chip_ok ? "ends with a zero byte" : "ChipName has no terminating zero byte");
    s.check("crc fields", crc_fields_ok, crc_fields_ok ? "high 16 bits are 0" : crc_detail);
    s.check("status", status_ok, status_ok ? "every entry's status is in use" : status_detail);
    const auto overlaps = overlapping_entries(info);
    std::string overlap_detail;
    for (const auto& [a, b] : overlaps)
        overlap_detail += (overlap_detail.empty() ? "" : "; ") + entry_name(a) + " overlaps " + entry_name(b);
    s.check("overlap", overlaps.empty(), overlaps.empty() ? "no entries overlap" : overlap_detail);
    // In 64 bits, so that an area running past the 32-bit space shows up as such. One that ends
    // exactly at 0x100000000 passes, as its last byte is 0xFFFFFFFF. A size of 0 passes the
    // multiple-of-4096 test.
    const std::uint64_t nv_end = std::uint64_t{info.ConsumerDataStartAddr} + info.ConsumerDataSize;
    s.check("nv area", nv_end <= (std::uint64_t{1} << 32) && info.ConsumerDataSize % 4096 == 0,
            "ends at " + describe::hex_text(nv_end) +
                (info.ConsumerDataSize % 4096 ? ", size not a multiple of 4096" : "") +
                (nv_end > (std::uint64_t{1} << 32) ? ", beyond the 32-bit address space" : ""));
    return s;
}

}  // namespace qz
